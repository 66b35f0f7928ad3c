// Every OpenGL function the module calls, as X(name, pointer type). This list is the module's
// whole view of GL: module code sees no prototypes (gl.h), so a call to a function missing here
// does not compile, on any platform. Add a function here when module code starts to call it;
// keep the list within the 4.1 core profile and in alphabetical order.
#pragma once

#define FX_GL_FUNCTIONS(X)                                       \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                     \
  X(glAttachShader, PFNGLATTACHSHADERPROC)                       \
  X(glBindBuffer, PFNGLBINDBUFFERPROC)                           \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                 \
  X(glBindSampler, PFNGLBINDSAMPLERPROC)                         \
  X(glBindTexture, PFNGLBINDTEXTUREPROC)                         \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                 \
  X(glBlendEquation, PFNGLBLENDEQUATIONPROC)                     \
  X(glBlendFunc, PFNGLBLENDFUNCPROC)                             \
  X(glBufferData, PFNGLBUFFERDATAPROC)                           \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)   \
  X(glClear, PFNGLCLEARPROC)                                     \
  X(glClearColor, PFNGLCLEARCOLORPROC)                           \
  X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC)                   \
  X(glColorMask, PFNGLCOLORMASKPROC)                             \
  X(glCompileShader, PFNGLCOMPILESHADERPROC)                     \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                     \
  X(glCreateShader, PFNGLCREATESHADERPROC)                       \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                     \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)           \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                     \
  X(glDeleteShader, PFNGLDELETESHADERPROC)                       \
  X(glDeleteSync, PFNGLDELETESYNCPROC)                           \
  X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                   \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)           \
  X(glDisable, PFNGLDISABLEPROC)                                 \
  X(glDrawArrays, PFNGLDRAWARRAYSPROC)                           \
  X(glDrawBuffers, PFNGLDRAWBUFFERSPROC)                         \
  X(glFenceSync, PFNGLFENCESYNCPROC)                             \
  X(glFlush, PFNGLFLUSHPROC)                                     \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)       \
  X(glGenBuffers, PFNGLGENBUFFERSPROC)                           \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                 \
  X(glGenTextures, PFNGLGENTEXTURESPROC)                         \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                 \
  X(glGetAttachedShaders, PFNGLGETATTACHEDSHADERSPROC)           \
  X(glGetError, PFNGLGETERRORPROC)                               \
  X(glGetFramebufferAttachmentParameteriv, PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC) \
  X(glGetIntegerv, PFNGLGETINTEGERVPROC)                         \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)             \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                       \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)               \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC)                         \
  X(glGetShaderSource, PFNGLGETSHADERSOURCEPROC)                 \
  X(glGetString, PFNGLGETSTRINGPROC)                             \
  X(glGetStringi, PFNGLGETSTRINGIPROC)                           \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)           \
  X(glIsProgram, PFNGLISPROGRAMPROC)                             \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC)                         \
  X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)                   \
  X(glPixelStorei, PFNGLPIXELSTOREIPROC)                         \
  X(glPolygonMode, PFNGLPOLYGONMODEPROC)                         \
  X(glReadPixels, PFNGLREADPIXELSPROC)                           \
  X(glShaderSource, PFNGLSHADERSOURCEPROC)                       \
  X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                           \
  X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                     \
  X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                     \
  X(glUniform1f, PFNGLUNIFORM1FPROC)                             \
  X(glUniform1fv, PFNGLUNIFORM1FVPROC)                           \
  X(glUniform1i, PFNGLUNIFORM1IPROC)                             \
  X(glUniform2f, PFNGLUNIFORM2FPROC)                             \
  X(glUniform3f, PFNGLUNIFORM3FPROC)                             \
  X(glUniform4f, PFNGLUNIFORM4FPROC)                             \
  X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                         \
  X(glUseProgram, PFNGLUSEPROGRAMPROC)                           \
  X(glViewport, PFNGLVIEWPORTPROC)

// Functions above the 4.1 core profile, called only where the context has them (the caller checks
// the version or extension first). Resolved like the list above, but one that is missing leaves
// its entry null instead of failing the load. Not used on macOS, whose GL stops at 4.1.
#define FX_GL_OPTIONAL_FUNCTIONS(X) X(glClipControl, PFNGLCLIPCONTROLPROC)
