// The one place that includes OpenGL. The module calls the 4.1 core profile through the system
// library's own prototypes (GLVND's libOpenGL on Linux, the OpenGL framework on macOS); it never
// loads function pointers itself.
#pragma once

#if defined(__APPLE__)
#include <OpenGL/gl3.h>
#else
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
#endif
