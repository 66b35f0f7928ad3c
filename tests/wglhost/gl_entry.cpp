// The GL functions above 1.1 that the host side calls (this host and the state check it shares
// with the Linux tools), defined under their own names: opengl32.dll exports only GL 1.1, so each
// resolves the driver's function through wglGetProcAddress on its first call, with the context
// current. Main thread only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace {

// Through void (*)(), the generic function pointer, to the function's own type.
using GenericFn = void (*)();

GenericFn Resolve(const char* name) {
  const auto p = reinterpret_cast<GenericFn>(wglGetProcAddress(name));
  if (p == nullptr) {
    std::fprintf(stderr, "wgl_host: no GL function '%s'\n", name);
    std::exit(4);
  }
  return p;
}

}  // namespace

#define FX_ENTRY(ret, name, params, args)                                      \
  extern "C" ret APIENTRY name params {                                        \
    static const auto fn = reinterpret_cast<decltype(&name)>(Resolve(#name));  \
    return fn args;                                                            \
  }

FX_ENTRY(void, glActiveTexture, (GLenum texture), (texture))
FX_ENTRY(void, glBindFramebuffer, (GLenum target, GLuint fb), (target, fb))
FX_ENTRY(GLenum, glCheckFramebufferStatus, (GLenum target), (target))
FX_ENTRY(void, glDeleteFramebuffers, (GLsizei n, const GLuint* fbs), (n, fbs))
FX_ENTRY(void, glFramebufferTexture2D,
         (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),
         (target, attachment, textarget, texture, level))
FX_ENTRY(void, glGenFramebuffers, (GLsizei n, GLuint* fbs), (n, fbs))
FX_ENTRY(GLboolean, glIsBuffer, (GLuint name), (name))
FX_ENTRY(GLboolean, glIsFramebuffer, (GLuint name), (name))
FX_ENTRY(GLboolean, glIsProgram, (GLuint name), (name))
FX_ENTRY(GLboolean, glIsShader, (GLuint name), (name))
FX_ENTRY(GLboolean, glIsVertexArray, (GLuint name), (name))
