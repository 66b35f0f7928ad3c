// Uploads of texels from client memory. Every upload from the module's own memory goes through
// these two functions, never through glTexImage2D / glTexSubImage2D directly: a host may leave
// any pixel-unpack state set (a GL_PIXEL_UNPACK_BUFFER bound, skip rows or pixels, a row length,
// an image height, byte swapping), and GL would then read from the host's buffer or outside the
// caller's memory. Each call sets the complete unpack state for tightly packed rows whose starts
// are aligned to `alignment` bytes (1, 2, 4 or 8), uploads into level 0 of the texture bound to
// GL_TEXTURE_2D on the active unit, and puts back the unpack state that was current before.
// Render thread only, with the GL context current. Rows run bottom first, as GL stores them.
#pragma once

#include "fx/gl/gl.h"

namespace fx {

// Defines level 0 as w x h of internalFormat. pixels may be null: storage only, contents
// undefined (also when the host had an unpack buffer bound).
void TexImage2DFromClient(GLenum internalFormat, int w, int h, GLenum format, GLenum type,
                          const void* pixels, int alignment);
// Replaces the w x h rectangle at (x, y) of level 0; pixels must hold w x h texels.
void TexSubImage2DFromClient(int x, int y, int w, int h, GLenum format, GLenum type,
                             const void* pixels, int alignment);

}  // namespace fx
