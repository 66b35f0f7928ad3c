// 2D textures and render targets as plain records: all fields 0 means "none". Render thread only,
// with the GL context current. The owner creates them in its InitGL and destroys them in its
// DeInitGL; every create first deletes what the record held, every destroy ends in the empty record
// and is harmless on one. The records have no destructors.
#pragma once

#include "fx/gl/gl.h"

namespace fx {

struct Tex {
  GLuint id = 0;  // GL_TEXTURE_2D object
  int w = 0;      // texels as created, at least 1
  int h = 0;
  GLenum fmt = 0;  // sized internal format, e.g. GL_R8, GL_RGBA8
};

struct Target {
  GLuint fbo = 0;
  Tex tex;  // attached as GL_COLOR_ATTACHMENT0
};

// Sizes below 1 become 1. pixels may be null (contents undefined); format and type 0 derive the
// upload format from internalFormat. False when GL reported an error for this texture; the record
// then still holds the texture object, which the next create or destroy deletes. Logs nothing.
bool CreateTex(Tex& t, int w, int h, GLenum internalFormat, bool linear, bool repeat,
               const void* pixels, GLenum format, GLenum type);
void DestroyTex(Tex& t);

// Texture plus framebuffer, cleared to (0, 0, 0, 0); leaves the clear colour at (0, 0, 0, 0) and
// the previous framebuffer binding in place. An incomplete framebuffer logs one line and leaves
// the record empty.
bool CreateTarget(Target& rt, int w, int h, GLenum internalFormat, bool linear, bool repeat);
// Per-frame: no GL call when size and format already match (filter and wrap are not compared).
bool EnsureTarget(Target& rt, int w, int h, GLenum internalFormat, bool linear, bool repeat);
void DestroyTarget(Target& rt);
// Binds rt's framebuffer, or fallbackFbo when rt has none.
void BindTarget(const Target& rt, GLuint fallbackFbo);

}  // namespace fx
