// Current-context query per platform, resolved at run time on Linux.
#include "fx/gl/context.h"

#include <cstdio>

#include "fx/gl/gl.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <OpenGL/OpenGL.h>
#else
#include <dlfcn.h>
#endif

namespace fx {
namespace {

#if !defined(_WIN32) && !defined(__APPLE__)
using GetCurrentContextFn = void* (*)();

// The host made its context through EGL or GLX, so that library is loaded already; RTLD_NOLOAD
// finds it also when the host opened it privately, and never loads it. The reference NOLOAD takes
// is dropped again at once: the host's own reference keeps the library for as long as any of its
// contexts exists.
GetCurrentContextFn Resolve(const char* symbol, const char* const* libraries) {
  void* found = dlsym(RTLD_DEFAULT, symbol);
  for (const char* const* lib = libraries; found == nullptr && *lib != nullptr; ++lib) {
    void* handle = dlopen(*lib, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    found = dlsym(handle, symbol);
    dlclose(handle);
  }
  return reinterpret_cast<GetCurrentContextFn>(found);
}

struct ContextQueries {
  GetCurrentContextFn egl;
  GetCurrentContextFn glx;
};

const ContextQueries& Queries() {
  static const char* const kEgl[] = {"libEGL.so.1", "libEGL.so", nullptr};
  static const char* const kGlx[] = {"libGLX.so.0", "libGL.so.1", "libGL.so", nullptr};
  // Resolved once per module load, safely against concurrent first calls.
  static const ContextQueries queries{Resolve("eglGetCurrentContext", kEgl),
                                      Resolve("glXGetCurrentContext", kGlx)};
  return queries;
}
#endif

}  // namespace

const void* CurrentContext() {
#if defined(_WIN32)
  return wglGetCurrentContext();
#elif defined(__APPLE__)
  return CGLGetCurrentContext();
#else
  const ContextQueries& q = Queries();
  const void* context = q.egl != nullptr ? q.egl() : nullptr;
  if (context == nullptr && q.glx != nullptr) context = q.glx();
  return context;
#endif
}

bool ContextVersion(int* major, int* minor) {
  *major = 0;
  *minor = 0;
  const GLubyte* version = glGetString(GL_VERSION);
  if (version == nullptr) return false;
  int a = 0, b = 0;
  if (std::sscanf(reinterpret_cast<const char*>(version), "%d.%d", &a, &b) != 2) return false;
  *major = a;
  *minor = b;
  return true;
}

}  // namespace fx
