// The one place that includes OpenGL.
//
// macOS: the OpenGL framework's own prototypes. Elsewhere the module calls GL only through the
// entry-point table fx::gl (gl_functions.h lists it): on Windows the system library exports
// nothing above 1.1, so the table is filled through wglGetProcAddress at the first GL
// initialisation; on Linux it holds the system library's functions from load time, so the Linux
// build compiles exactly the calls the Windows build resolves. Host-side code (tests, tools)
// defines GL_GLEXT_PROTOTYPES and may call any GL function directly besides.
#pragma once

#if defined(__APPLE__)
#include <OpenGL/gl3.h>

namespace fx::gl {
// The framework provides every function: nothing to resolve.
inline const char* Load() { return nullptr; }
}  // namespace fx::gl

#else

#if defined(_WIN32) && !defined(APIENTRY)
// Keeps glcorearb.h from including <windows.h> into every GL user.
#define APIENTRY __stdcall
#endif
#include <GL/glcorearb.h>

#include "fx/gl/gl_functions.h"

namespace fx::gl {

#define FX_GL_DECLARE(name, type) extern type name;
FX_GL_FUNCTIONS(FX_GL_DECLARE)
FX_GL_OPTIONAL_FUNCTIONS(FX_GL_DECLARE)
#undef FX_GL_DECLARE

// Makes the table usable. Render thread, host's context current; call before any other GL call
// of an instance (the plug-in's GL initialisation does). Resolves once: after a success it
// returns at once, after a failure the next call tries again. Returns nullptr on success, else
// the name of the first function (or library) that could not be found. Optional functions the
// driver lacks stay null and do not fail the load.
const char* Load();

}  // namespace fx::gl

#if !defined(GL_GLEXT_PROTOTYPES)
// Module code calls the table under the functions' own names.
using namespace fx::gl;
#endif

#endif
