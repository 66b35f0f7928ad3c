// The unpack state around uploads from client memory.
#include "fx/gl/upload.h"

namespace fx {
namespace {

// Every unpack setting of the 4.1 core profile that changes which client bytes an upload reads.
// The compressed-block settings of later versions only apply to compressed uploads.
constexpr GLenum kUnpackInts[] = {
    GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
    GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES,   GL_UNPACK_LSB_FIRST, GL_UNPACK_ALIGNMENT};
constexpr int kCount = sizeof kUnpackInts / sizeof kUnpackInts[0];

struct UnpackState {
  GLint buffer = 0;
  GLint value[kCount] = {};
};

// Reads the current state, then sets what a tightly packed client upload needs. Only settings
// that differ are written, so a host at the defaults costs the reads and the alignment.
UnpackState Enter(int alignment) {
  UnpackState saved;
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved.buffer);
  if (saved.buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int i = 0; i < kCount; ++i) {
    glGetIntegerv(kUnpackInts[i], &saved.value[i]);
    const GLint wanted = kUnpackInts[i] == GL_UNPACK_ALIGNMENT ? alignment : 0;
    if (saved.value[i] != wanted) glPixelStorei(kUnpackInts[i], wanted);
  }
  return saved;
}

void Leave(const UnpackState& saved, int alignment) {
  for (int i = 0; i < kCount; ++i) {
    const GLint wanted = kUnpackInts[i] == GL_UNPACK_ALIGNMENT ? alignment : 0;
    if (saved.value[i] != wanted) glPixelStorei(kUnpackInts[i], saved.value[i]);
  }
  if (saved.buffer != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved.buffer));
}

}  // namespace

void TexImage2DFromClient(GLenum internalFormat, int w, int h, GLenum format, GLenum type,
                          const void* pixels, int alignment) {
  const UnpackState saved = Enter(alignment);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, format, type, pixels);
  Leave(saved, alignment);
}

void TexSubImage2DFromClient(int x, int y, int w, int h, GLenum format, GLenum type,
                             const void* pixels, int alignment) {
  const UnpackState saved = Enter(alignment);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, pixels);
  Leave(saved, alignment);
}

}  // namespace fx
