// Textures and render targets.
#include "fx/gl/texture.h"

#include "fx/fx_log.h"
#include "fx/gl/state.h"
#include "fx/gl/pixel_store.h"

namespace fx {
namespace {

// Picks a client format and type that GL accepts for internalFormat. Formats not listed, GL_RGBA8
// among them, are taken as four unsigned bytes per texel.
void UploadFormat(GLenum internalFormat, GLenum* format, GLenum* type) {
  switch (internalFormat) {
    case GL_R8: *format = GL_RED; *type = GL_UNSIGNED_BYTE; break;
    case GL_RG8: *format = GL_RG; *type = GL_UNSIGNED_BYTE; break;
    case GL_R16F: *format = GL_RED; *type = GL_HALF_FLOAT; break;
    case GL_R32F: *format = GL_RED; *type = GL_FLOAT; break;
    case GL_RG16F: *format = GL_RG; *type = GL_HALF_FLOAT; break;
    case GL_RGBA16F: *format = GL_RGBA; *type = GL_HALF_FLOAT; break;
    default: *format = GL_RGBA; *type = GL_UNSIGNED_BYTE; break;
  }
}

}  // namespace

bool CreateTex(Tex& t, int w, int h, GLenum internalFormat, bool linear, bool repeat,
               const void* pixels, GLenum format, GLenum type) {
  if (t.id != 0) glDeleteTextures(1, &t.id);
  t = Tex{};
  GLenum upFormat = 0;
  GLenum upType = 0;
  UploadFormat(internalFormat, &upFormat, &upType);
  if (format != 0) upFormat = format;
  if (type != 0) upType = type;
  if (w < 1) w = 1;
  if (h < 1) h = 1;

  // An error left over from earlier calls would otherwise be reported by the glGetError at the end
  // as a failure of this texture.
  DrainGlErrors();
  glGenTextures(1, &t.id);
  glBindTexture(GL_TEXTURE_2D, t.id);
  // Alignment 1 means rows follow each other without padding: a GL_R8 image 5 texels wide is read
  // as 5 bytes per row, where alignment 4 would step 8.
  TexImage2DFromClient(internalFormat, w, h, upFormat, upType, pixels, 1);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  // Only level 0 exists, and GL's default minifying filter expects mipmaps, so without this the
  // texture would be incomplete for sampling.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glBindTexture(GL_TEXTURE_2D, 0);
  t.w = w;
  t.h = h;
  t.fmt = internalFormat;
  return glGetError() == GL_NO_ERROR;
}

void DestroyTex(Tex& t) {
  if (t.id != 0) glDeleteTextures(1, &t.id);
  t = Tex{};
}

bool CreateTarget(Target& rt, int w, int h, GLenum internalFormat, bool linear, bool repeat) {
  if (rt.fbo != 0) glDeleteFramebuffers(1, &rt.fbo);
  rt.fbo = 0;
  DestroyTex(rt.tex);
  // On this failure fbo stays 0, so the next EnsureTarget does not mistake the record for a usable
  // target and creates it again.
  if (!CreateTex(rt.tex, w, h, internalFormat, linear, repeat, nullptr, 0, 0)) return false;

  glGenFramebuffers(1, &rt.fbo);
  // Read after the old framebuffer is deleted: if that one was bound, GL has already fallen back
  // to 0, so no deleted name gets bound again.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, rt.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rt.tex.id, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  Log("fbo incomplete 0x%x (%dx%d fmt 0x%x)", status, w, h, internalFormat);
  DestroyTarget(rt);
  return false;
}

bool EnsureTarget(Target& rt, int w, int h, GLenum internalFormat, bool linear, bool repeat) {
  // The same clamp as in CreateTex, whose record holds the clamped size. Without it a 0x0 request
  // would never equal the stored 1x1, and the target would be rebuilt on every call.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (rt.fbo != 0 && rt.tex.id != 0 && rt.tex.w == w && rt.tex.h == h &&
      rt.tex.fmt == internalFormat) {
    return true;
  }
  return CreateTarget(rt, w, h, internalFormat, linear, repeat);
}

void DestroyTarget(Target& rt) {
  if (rt.fbo != 0) glDeleteFramebuffers(1, &rt.fbo);
  rt.fbo = 0;
  DestroyTex(rt.tex);
}

void BindTarget(const Target& rt, GLuint fallbackFbo) {
  glBindFramebuffer(GL_FRAMEBUFFER, rt.fbo != 0 ? rt.fbo : fallbackFbo);
}

}  // namespace fx
