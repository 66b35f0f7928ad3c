// Uploads from client memory under whatever pixel-unpack state a host left: the texels arrive as
// the caller laid them out, the host's state is back afterwards, and no GL error remains.
#include "fx/gl/upload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "fx/gl/texture.h"
#include "tests/support/gl_context.h"

namespace {

// The unpack settings a host can leave, read back as one comparable list.
struct Unpack {
  GLint buffer, rowLength, imageHeight, skipRows, skipPixels, skipImages, swap, lsb, alignment;
  bool operator==(const Unpack& o) const {
    return buffer == o.buffer && rowLength == o.rowLength && imageHeight == o.imageHeight &&
           skipRows == o.skipRows && skipPixels == o.skipPixels && skipImages == o.skipImages &&
           swap == o.swap && lsb == o.lsb && alignment == o.alignment;
  }
};
std::ostream& operator<<(std::ostream& os, const Unpack& u) {
  return os << "buffer " << u.buffer << " row " << u.rowLength << " height " << u.imageHeight
            << " skip " << u.skipRows << "/" << u.skipPixels << "/" << u.skipImages << " swap "
            << u.swap << " lsb " << u.lsb << " align " << u.alignment;
}

Unpack ReadUnpack() {
  Unpack u{};
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &u.buffer);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &u.rowLength);
  glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &u.imageHeight);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &u.skipRows);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &u.skipPixels);
  glGetIntegerv(GL_UNPACK_SKIP_IMAGES, &u.skipImages);
  glGetIntegerv(GL_UNPACK_SWAP_BYTES, &u.swap);
  glGetIntegerv(GL_UNPACK_LSB_FIRST, &u.lsb);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &u.alignment);
  return u;
}

class UploadTest : public fxtest::GlTest {
 public:
  void TearDown() override {
    fx::DestroyTex(tex);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (buffer != 0) glDeleteBuffers(1, &buffer);
    buffer = 0;
    for (GLenum p :
         {GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
          GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST}) {
      glPixelStorei(p, 0);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }
  // A bound unpack buffer too small for any of the uploads below, filled with 0xEE.
  void BindHostBuffer() {
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    const std::vector<uint8_t> junk(4, 0xEE);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 4, junk.data(), GL_STATIC_DRAW);
  }
  std::vector<uint8_t> RedOf(GLuint id, int w, int h) {
    std::vector<uint8_t> rgba = fxtest::ReadTexture(id, w, h);
    std::vector<uint8_t> red;
    for (size_t i = 0; i < rgba.size(); i += 4) red.push_back(rgba[i]);
    return red;
  }
  fx::Tex tex;
  GLuint buffer = 0;
};

TEST_F(UploadTest, HostUnpackStateNeitherMisleadsNorSurvivesAnUpload) {
  struct Case {
    const char* name;
    std::function<void(UploadTest*)> host;
  };
  const Case cases[] = {
      {"defaults", [](UploadTest*) {}},
      {"skip rows 65536", [](UploadTest*) { glPixelStorei(GL_UNPACK_SKIP_ROWS, 65536); }},
      {"skip pixels 3", [](UploadTest*) { glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3); }},
      {"row length 100", [](UploadTest*) { glPixelStorei(GL_UNPACK_ROW_LENGTH, 100); }},
      {"image height and skip images",
       [](UploadTest*) {
         glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 9);
         glPixelStorei(GL_UNPACK_SKIP_IMAGES, 2);
       }},
      {"swap bytes, lsb first",
       [](UploadTest*) {
         glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
         glPixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
       }},
      {"alignment 8", [](UploadTest*) { glPixelStorei(GL_UNPACK_ALIGNMENT, 8); }},
      {"unpack buffer bound", [](UploadTest* t) { t->BindHostBuffer(); }},
      {"everything at once",
       [](UploadTest* t) {
         t->BindHostBuffer();
         glPixelStorei(GL_UNPACK_SKIP_ROWS, 7);
         glPixelStorei(GL_UNPACK_SKIP_PIXELS, 5);
         glPixelStorei(GL_UNPACK_ROW_LENGTH, 33);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
       }},
  };
  // 3 x 2 single bytes: rows of 3 bytes, so every skip, length and alignment shows.
  const uint8_t r8[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t sub[2] = {200, 201};
  const uint16_t half[2] = {0x3800, 0xC000};  // 0.5, -2: byte swapping would garble them
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.host(this);
    const Unpack before = ReadUnpack();

    ASSERT_TRUE(fx::CreateTex(tex, 3, 2, GL_R8, false, false, r8, 0, 0));
    EXPECT_EQ(ReadUnpack(), before);
    glBindTexture(GL_TEXTURE_2D, tex.id);
    fx::TexSubImage2DFromClient(1, 1, 2, 1, GL_RED, GL_UNSIGNED_BYTE, sub, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(ReadUnpack(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(RedOf(tex.id, 3, 2), (std::vector<uint8_t>{1, 2, 3, 4, 200, 201}));

    ASSERT_TRUE(fx::CreateTex(tex, 2, 1, GL_R16F, false, false, half, 0, 0));
    float back[2] = {};
    glBindTexture(GL_TEXTURE_2D, tex.id);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(back[0], 0.5f);
    EXPECT_EQ(back[1], -2.0f);

    // Storage only: a bound unpack buffer must not be read as the texels' source.
    ASSERT_TRUE(fx::CreateTex(tex, 64, 64, GL_RGBA8, false, false, nullptr, 0, 0));
    EXPECT_EQ(ReadUnpack(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    TearDown();  // back to the defaults for the next host state
  }
}

}  // namespace
