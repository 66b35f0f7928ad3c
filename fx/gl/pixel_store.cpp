// The pack and unpack state around the module's own pixel transfers.
#include "fx/gl/pixel_store.h"

namespace fx {
namespace {

constexpr int kCount = 8;

// One direction of transfer: its buffer binding and every setting of the 4.1 core profile that
// changes which bytes a transfer reads or writes, the alignment last. The compressed-block
// settings of later versions only apply to compressed transfers.
struct Direction {
  GLenum target;
  GLenum binding;
  GLenum setting[kCount];
};
constexpr Direction kUnpack = {
    GL_PIXEL_UNPACK_BUFFER,
    GL_PIXEL_UNPACK_BUFFER_BINDING,
    {GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
     GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_UNPACK_ALIGNMENT}};
constexpr Direction kPack = {
    GL_PIXEL_PACK_BUFFER,
    GL_PIXEL_PACK_BUFFER_BINDING,
    {GL_PACK_ROW_LENGTH, GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
     GL_PACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_PACK_ALIGNMENT}};

struct Saved {
  GLint buffer = 0;
  GLint value[kCount] = {};
};

GLint Wanted(int i, int alignment) { return i == kCount - 1 ? alignment : 0; }

// Reads the current state, then binds `buffer` (0: client memory) and sets tight rows. Only
// settings that differ are written, so a host at the defaults costs the reads and the alignment.
Saved Enter(const Direction& d, GLuint buffer, int alignment) {
  Saved saved;
  glGetIntegerv(d.binding, &saved.buffer);
  if (static_cast<GLuint>(saved.buffer) != buffer) glBindBuffer(d.target, buffer);
  for (int i = 0; i < kCount; ++i) {
    glGetIntegerv(d.setting[i], &saved.value[i]);
    if (saved.value[i] != Wanted(i, alignment)) glPixelStorei(d.setting[i], Wanted(i, alignment));
  }
  return saved;
}

void Leave(const Direction& d, const Saved& saved, GLuint buffer, int alignment) {
  for (int i = 0; i < kCount; ++i) {
    if (saved.value[i] != Wanted(i, alignment)) glPixelStorei(d.setting[i], saved.value[i]);
  }
  if (static_cast<GLuint>(saved.buffer) != buffer)
    glBindBuffer(d.target, static_cast<GLuint>(saved.buffer));
}

}  // namespace

void TexImage2DFromClient(GLenum internalFormat, int w, int h, GLenum format, GLenum type,
                          const void* pixels, int alignment) {
  const Saved saved = Enter(kUnpack, 0, alignment);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, format, type, pixels);
  Leave(kUnpack, saved, 0, alignment);
}

void TexSubImage2DFromClient(int x, int y, int w, int h, GLenum format, GLenum type,
                             const void* pixels, int alignment) {
  const Saved saved = Enter(kUnpack, 0, alignment);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, type, pixels);
  Leave(kUnpack, saved, 0, alignment);
}

void ReadPixelsToBuffer(GLuint buffer, std::size_t offset, int w, int h, GLenum format,
                        GLenum type, int alignment) {
  const Saved saved = Enter(kPack, buffer, alignment);
  glReadPixels(0, 0, w, h, format, type, reinterpret_cast<void*>(offset));
  Leave(kPack, saved, buffer, alignment);
}

}  // namespace fx
