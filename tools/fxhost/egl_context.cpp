// EglContext: EGL_PLATFORM_SURFACELESS_MESA display, desktop OpenGL API, 4.1 core profile.
#include "egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

// Finds a whole word in a space-separated list. A bare strstr would also accept a longer name:
// EGL_KHR_surfaceless inside EGL_KHR_surfaceless_context is rejected here because an underscore
// follows. The name must not be empty, since the search advances by its length. A null list counts
// as having no extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    bool startOk = p == list || p[-1] == ' ';
    bool endOk = p[n] == '\0' || p[n] == ' ';
    if (startOk && endOk) return true;
  }
  return false;
}

// eglGetError reports the latest EGL call and resets the code, so this must run right after the
// failing call and before Destroy makes further EGL calls.
std::string EglError(const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%x)", what, eglGetError());
  return text;
}

}  // namespace

EglContext::~EglContext() { Destroy(); }

bool EglContext::Create(std::string* error) {
  // Without a display this asks for the client extensions. An EGL that cannot answer returns null,
  // which HasExtension takes as "not there".
  const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExts, "EGL_MESA_platform_surfaceless")) {
    *error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
    return false;
  }
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    *error = "EGL has no eglGetPlatformDisplayEXT";
    return false;
  }
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                          nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    *error = EglError("eglInitialize of the surfaceless display");
    return false;
  }
  // Stored only once initialised. Before this point Destroy has nothing to do; after it, each
  // failing step calls Destroy.
  display_ = display;
  // EGL creates OpenGL ES contexts unless told otherwise, so the API is bound before
  // eglCreateContext.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *error = EglError("eglBindAPI(EGL_OPENGL_API)");
    Destroy();
    return false;
  }
  const char* exts = eglQueryString(display, EGL_EXTENSIONS);
  if (!HasExtension(exts, "EGL_KHR_surfaceless_context")) {
    *error = "EGL display has no EGL_KHR_surfaceless_context";
    Destroy();
    return false;
  }
  EGLConfig config = nullptr;  // EGL_NO_CONFIG_KHR
  // The surface type is named because its default asks for window support, which a surfaceless
  // display need not offer.
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                  EGL_OPENGL_BIT, EGL_NONE};
  EGLint found = 0;
  // eglChooseConfig can succeed with zero matches, hence the check of the count. No match is
  // acceptable if the display can create a context without a config.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &found) || found < 1) {
    if (!HasExtension(exts, "EGL_KHR_no_config_context")) {
      *error = "EGL display has no OpenGL config";
      Destroy();
      return false;
    }
    config = nullptr;
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) {
    *error = EglError("eglCreateContext for OpenGL 4.1 core");
    Destroy();
    return false;
  }
  context_ = context;
  // Binding without surfaces relies on the EGL_KHR_surfaceless_context extension checked above.
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    *error = EglError("eglMakeCurrent without surface");
    Destroy();
    return false;
  }
  return true;
}

// The context is released before it is destroyed, because EGL keeps a context alive while it is
// current. Release affects the calling thread, so this belongs on the thread that ran Create.
// Clearing both handles makes a second call, such as the one from the destructor, return at once.
void EglContext::Destroy() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  // The display stays initialised until the process ends: eglTerminate would unload the driver,
  // whose few remaining allocations LeakSanitizer then reports as leaks it cannot even name.
  eglReleaseThread();
  context_ = nullptr;
  display_ = nullptr;
}

// glGetString needs the context to be current. The text is empty before Create succeeds and after
// Destroy, and a string the driver does not give shows as "?".
std::string EglContext::Describe() const {
  if (context_ == nullptr) return std::string();
  auto str = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
  };
  return "OpenGL " + str(GL_VERSION) + ", " + str(GL_RENDERER);
}

}  // namespace fxhost
