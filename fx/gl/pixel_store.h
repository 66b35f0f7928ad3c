// Pixel transfers between GL and the module's own memory under whatever pixel-store state a host
// left set. Every upload from client memory and every read into a pixel-pack buffer goes through
// these functions, never through glTexImage2D / glTexSubImage2D / glReadPixels directly: a host
// may leave a buffer bound, skip rows or pixels, a row length, an image height or byte swapping,
// and GL would then read from the host's buffer, outside the caller's memory, or write the read
// pixels elsewhere than the caller expects (past the end of its buffer). Each call sets the
// complete pack or unpack state for tightly packed rows whose starts are aligned to `alignment`
// bytes (1, 2, 4 or 8), does its transfer, and puts back the state that was current before.
// Render thread only, with the GL context current. Rows run bottom first, as GL stores them.
#pragma once

#include <cstddef>

#include "fx/gl/gl.h"

namespace fx {

// Defines level 0 of the texture bound to GL_TEXTURE_2D on the active unit as w x h of
// internalFormat. pixels may be null: storage only, contents undefined (also when the host had an
// unpack buffer bound).
void TexImage2DFromClient(GLenum internalFormat, int w, int h, GLenum format, GLenum type,
                          const void* pixels, int alignment);
// Replaces the w x h rectangle at (x, y) of that level 0; pixels must hold w x h texels.
void TexSubImage2DFromClient(int x, int y, int w, int h, GLenum format, GLenum type,
                             const void* pixels, int alignment);

// Reads the w x h rectangle at (0, 0) of the bound read framebuffer into `buffer` (a buffer
// object) from byte `offset` on; the buffer must hold offset plus the tightly packed rows.
void ReadPixelsToBuffer(GLuint buffer, std::size_t offset, int w, int h, GLenum format,
                        GLenum type, int alignment);

}  // namespace fx
