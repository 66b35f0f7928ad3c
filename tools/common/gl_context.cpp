// EGL surfaceless platform, desktop OpenGL API, 4.1 core profile, no surface.
#include "tools/common/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace fxhost {
namespace {

// Finds name only as a whole word of a space-separated list. A plain substring search would also
// accept a longer extension that begins with the same text, so both neighbours of each hit are
// checked and a partial hit moves the search on by n characters. A null list, which eglQueryString
// returns when it fails, counts as having no extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[n] == '\0' || p[n] == ' ';
    if (startOk && endOk) return true;
  }
  return false;
}

// eglGetError also resets the thread's error code, so this has to run straight after the failing
// call and before any other EGL call.
std::string EglFailure(const char* what) {
  char text[128];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%x)", what,
                static_cast<unsigned>(eglGetError()));
  return text;
}

}  // namespace

EglContext::~EglContext() { Destroy(); }

bool EglContext::Create(std::string* error) {
  Destroy();
  // Callers build the message as the argument, so EglFailure reads the error code before Destroy
  // makes EGL calls of its own. error must not be null.
  auto fail = [&](std::string why) {
    *error = std::move(why);
    Destroy();
    return false;
  };
  // Client extensions are queried without a display because they tell which platforms a display
  // can be requested for. The entry point is looked up only after this check, since
  // eglGetProcAddress may return a non-null pointer for a function that is not supported.
  const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(clientExts, "EGL_MESA_platform_surfaceless"))
    return fail("EGL has no surfaceless platform (EGL_MESA_platform_surfaceless); install Mesa's EGL");
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return fail("eglGetPlatformDisplayEXT is missing");
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                          nullptr);
  if (display == EGL_NO_DISPLAY) return fail(EglFailure("eglGetPlatformDisplayEXT(surfaceless)"));
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) return fail(EglFailure("eglInitialize"));
  // Stored only once initialised: on an earlier failure display_ is still null and Destroy has
  // nothing to undo.
  display_ = display;
  const char* exts = eglQueryString(display, EGL_EXTENSIONS);
  if (!HasExtension(exts, "EGL_KHR_surfaceless_context"))
    return fail("EGL_KHR_surfaceless_context is missing");
  if (!eglBindAPI(EGL_OPENGL_API)) return fail(EglFailure("eglBindAPI(EGL_OPENGL_API)"));
  EGLConfig config = nullptr;
  // The surface type is given as 0 because EGL's default asks for window support, which would rule
  // out configs that are usable here.
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                  EGL_NONE};
  EGLint count = 0;
  // eglChooseConfig can succeed and still match nothing, hence the test of count. A driver that
  // can create contexts without a config gets a null one instead.
  if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) {
    if (!HasExtension(exts, "EGL_KHR_no_config_context"))
      return fail(EglFailure("eglChooseConfig(OpenGL)"));
    config = nullptr;  // EGL_NO_CONFIG_KHR
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                   EGL_CONTEXT_MINOR_VERSION, 1,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE,
                                   EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
  if (context == EGL_NO_CONTEXT) return fail(EglFailure("eglCreateContext(OpenGL 4.1 core)"));
  // Stored before the context is made current, so that a failure from here on lets Destroy delete
  // it.
  context_ = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return fail(EglFailure("eglMakeCurrent(no surface)"));
  GLint glMajor = 0;
  GLint glMinor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &glMajor);
  glGetIntegerv(GL_MINOR_VERSION, &glMinor);
  // A driver may return a later compatible version than the one requested: 4.0 is turned down, 4.1
  // and 4.5 pass.
  if (glMajor < 4 || (glMajor == 4 && glMinor < 1))
    return fail("context is OpenGL " + std::to_string(glMajor) + "." + std::to_string(glMinor) +
                ", need 4.1");
  return true;
}

// Needs a non-null error. When the context is already current on this thread, the EGL switch is
// skipped.
bool EglContext::MakeCurrent(std::string* error) {
  if (context_ == nullptr) {
    *error = "no context";
    return false;
  }
  if (eglGetCurrentContext() == context_) return true;
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    *error = EglFailure("eglMakeCurrent(no surface)");
    return false;
  }
  return true;
}

// Keeps the display and the context, so MakeCurrent can bind it again, on this thread or another.
void EglContext::Release() {
  if (display_ != nullptr) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Unbinds before deleting, because EGL puts off the destruction of a context that is still
// current. The nulled members make a second call do nothing and let Create start afresh.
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

// The strings come from whatever context is current, so this one must be current on the calling
// thread.
std::string EglContext::Describe() const {
  if (context_ == nullptr) return std::string();
  auto str = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
  };
  return "OpenGL " + str(GL_VERSION) + ", " + str(GL_RENDERER);
}

namespace {

struct Shared {
  EglContext context;
  std::string error;  // why creation failed; creation is tried once
};

// Lives for the whole process: the driver is torn down by process exit, not by us.
Shared& SharedContext() {
  // Never deleted, so the EglContext destructor does not run during process exit. Concurrent first
  // callers wait in call_once until Create has finished, but Create makes the context current only
  // on the thread that ran it; the others bind it through MakeCurrent.
  static Shared* shared = new Shared;
  static std::once_flag once;
  std::call_once(once, [] { shared->context.Create(&shared->error); });
  return *shared;
}

}  // namespace

bool MakeGlCurrent(std::string* error) {
  Shared& s = SharedContext();
  // EglContext::MakeCurrent writes its reason unconditionally, while error may be null here, so
  // the reason goes to a local string first.
  std::string why;
  if (s.context.valid() && s.context.MakeCurrent(&why)) return true;
  // A valid context means that binding it failed just now; otherwise the stored reason from the
  // single creation attempt is repeated on every call.
  if (error != nullptr) *error = s.context.valid() ? why : s.error;
  return false;
}

// Goes through SharedContext, so a first call here creates the context before releasing it.
void ReleaseGlCurrent() { SharedContext().context.Release(); }

std::string GlDescription() {
  auto str = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
  };
  return str(GL_VENDOR) + " | " + str(GL_RENDERER) + " | " + str(GL_VERSION);
}

std::vector<uint8_t> ReadPixels(GLuint fbo, int x, int y, int w, int h) {
  // Widened before multiplying, so that a large rectangle does not overflow int; 2 x 3 pixels take
  // 24 bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4u);
  GLint previous = 0;
  GLint alignment = 4;
  GLint packBuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  // The read buffer belongs to the framebuffer object, so this choice stays with fbo after the old
  // binding returns.
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  // Rows must be tightly packed to fit the vector: at an alignment of 8, a row of 3 pixels (12
  // bytes) would be padded to 16.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  return pixels;
}

std::vector<uint8_t> ReadTexture(GLuint tex, int w, int h) {
  GLint previous = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  std::vector<uint8_t> pixels = ReadPixels(fbo, 0, 0, w, h);
  // ReadPixels puts back the temporary framebuffer it found bound, so the caller's binding is
  // restored here, before the delete; deleting a bound framebuffer would reset the binding to 0.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fbo);
  return pixels;
}

// Works on the active texture unit and saves only that unit's 2D binding. Null pixels allocate the
// texture with undefined contents.
GLuint MakeRgba8Texture(int w, int h, const uint8_t* pixels, GLuint* fbo) {
  GLint previousTex = 0;
  GLint previousFbo = 0;
  GLint alignment = 4;
  GLint unpackBuffer = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTex);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFbo);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // An unpack buffer left bound would turn pixels into an offset into it.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
  // Only level 0 exists, and GL's default minifying filter uses mipmaps, which would leave the
  // texture incomplete when sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTex));
  if (fbo != nullptr) {
    glGenFramebuffers(1, fbo);
    // Only the draw binding is touched, so the read framebuffer needs no saving.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousFbo));
  }
  return tex;
}

}  // namespace fxhost
