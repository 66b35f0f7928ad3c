// The GL state reset that ends every host call that draws.
#include "fx/gl/state.h"

#include <cstring>

#include "fx/gl/gl.h"

namespace fx {

namespace {

constexpr int kClipDistances = 8;  // the minimum GL_MAX_CLIP_DISTANCES of every 4.x context

// The framework draws one colour output into one attachment of the host's framebuffer (bound):
// its first draw buffer when that names an attachment with an image, else attachment 0. Other
// draw buffers would receive undefined values from a shader with one output.
GLenum OutputAttachment(GLenum first) {
  GLint maxAttachments = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxAttachments);
  if (first < GL_COLOR_ATTACHMENT0 ||
      first >= GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(maxAttachments)) {
    return GL_COLOR_ATTACHMENT0;
  }
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, first,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  return type != GL_NONE ? first : GL_COLOR_ATTACHMENT0;
}

void PrepareDrawBuffers(HostModes* saved) {
  GLint count = 0;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &count);
  if (count > kMaxHostDrawBuffers) count = kMaxHostDrawBuffers;
  GLenum host[kMaxHostDrawBuffers] = {};
  bool onlyFirst = true;
  for (GLint i = 0; i < count; ++i) {
    GLint b = GL_NONE;
    glGetIntegerv(GL_DRAW_BUFFER0 + static_cast<GLenum>(i), &b);
    host[i] = static_cast<GLenum>(b);
    if (i > 0 && b != GL_NONE) onlyFirst = false;
  }
  const GLenum output = OutputAttachment(host[0]);
  if (onlyFirst && host[0] == output) return;
  std::memcpy(saved->drawBuffers, host, sizeof host);
  saved->drawBufferCount = count;
  glDrawBuffers(1, &output);
}

}  // namespace

bool HasClipControl() {
#if defined(__APPLE__)
  return false;  // the system's GL stops at 4.1 without the extension
#else
  if (glClipControl == nullptr) return false;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 4 || (major == 4 && minor >= 5)) return true;
  GLint extensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  for (GLint i = 0; i < extensions; ++i) {
    const auto* name =
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (name != nullptr && std::strcmp(name, "GL_ARB_clip_control") == 0) return true;
  }
  return false;
#endif
}

void ResetState() {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int unit = 7; unit >= 0; --unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void PrepareDraw(GLuint hostFbo, bool clipControl, HostModes* saved) {
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_COLOR_LOGIC_OP);
  glDisable(GL_RASTERIZER_DISCARD);
  // The full-screen vertex shader writes no gl_ClipDistance: an enabled one clips at random.
  for (int i = 0; i < kClipDistances; ++i) glDisable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_SAMPLE_MASK);
  glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
  glDisable(GL_SAMPLE_ALPHA_TO_ONE);
  glDisable(GL_SAMPLE_COVERAGE);
  glDisable(GL_SAMPLE_SHADING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  for (int unit = 0; unit < kSampledUnits; ++unit) glBindSampler(static_cast<GLuint>(unit), 0);

#if !defined(__APPLE__)
  if (clipControl) {
    GLint origin = GL_LOWER_LEFT, depth = GL_NEGATIVE_ONE_TO_ONE;
    glGetIntegerv(GL_CLIP_ORIGIN, &origin);
    glGetIntegerv(GL_CLIP_DEPTH_MODE, &depth);
    if (origin != GL_LOWER_LEFT || depth != GL_NEGATIVE_ONE_TO_ONE) {
      saved->clipOrigin = origin;
      saved->clipDepth = depth;
      glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    }
  }
#else
  (void)clipControl;
#endif
  // The default framebuffer's buffers (front, back) are the window's and the host's choice.
  if (hostFbo != 0) PrepareDrawBuffers(saved);
}

void RestoreHostModes(HostModes* saved) {
#if !defined(__APPLE__)
  if (saved->clipOrigin != 0) {
    glClipControl(static_cast<GLenum>(saved->clipOrigin), static_cast<GLenum>(saved->clipDepth));
  }
#endif
  if (saved->drawBufferCount > 0) glDrawBuffers(saved->drawBufferCount, saved->drawBuffers);
  *saved = HostModes{};
}

void DrainGlErrors() {
  for (int i = 0; i < 16; ++i) {
    if (glGetError() == GL_NO_ERROR) break;
  }
}

}  // namespace fx
