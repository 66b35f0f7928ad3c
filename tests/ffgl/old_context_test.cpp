// Instantiating on a context older than OpenGL 4.1 fails with one clear line. Run once per
// version with Mesa's MESA_GL_VERSION_OVERRIDE set (FX_OLD_GL_VERSION names the same version):
// the process makes its own context, as a host with an old context would.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/ffgl/host_driver.h"

namespace {

TEST(OldContext, InstantiateFailsWithOneClearLine) {
  const char* want = std::getenv("FX_OLD_GL_VERSION");
  ASSERT_NE(want, nullptr) << "FX_OLD_GL_VERSION is not set";
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  ASSERT_NE(getDisplay, nullptr);
  EGLDisplay display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
  const int major = want[0] - '0', minor = want[2] - '0';
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor,
                            EGL_NONE};
  EGLContext context = eglCreateContext(display, nullptr, EGL_NO_CONTEXT, attribs);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_EQ(version.rfind(want, 0), 0u) << version;

  hosttest::Module module;
  std::string error;
  ASSERT_TRUE(module.Load(FX_MODULE_PATH, &error)) << error;
  hosttest::Log().clear();
  EXPECT_EQ(module.Instantiate(64, 36), nullptr);
  EXPECT_EQ(hosttest::Log(),
            std::vector<std::string>{"needs OpenGL 4.1 core, context is " + std::string(want)});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  module.Unload();

  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
}

}  // namespace
