// Pixel transfers under whatever pixel-store state a host left: uploads from client memory arrive
// as the caller laid them out, reads land tightly packed where the caller asked in its buffer, the
// host's state is back afterwards, and no GL error remains.
#include "fx/gl/pixel_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "fx/gl/texture.h"
#include "tests/support/gl_context.h"

namespace {

// The pack or unpack settings a host can leave, read back as one comparable list.
struct Store {
  // The order is that of the two name tables below, because ReadStore fills the fields by
  // position.
  GLint buffer, rowLength, imageHeight, skipRows, skipPixels, skipImages, swap, lsb, alignment;
  bool operator==(const Store& o) const {
    return buffer == o.buffer && rowLength == o.rowLength && imageHeight == o.imageHeight &&
           skipRows == o.skipRows && skipPixels == o.skipPixels && skipImages == o.skipImages &&
           swap == o.swap && lsb == o.lsb && alignment == o.alignment;
  }
};
// Lets a failed EXPECT_EQ print the settings by name.
std::ostream& operator<<(std::ostream& os, const Store& u) {
  return os << "buffer " << u.buffer << " row " << u.rowLength << " height " << u.imageHeight
            << " skip " << u.skipRows << "/" << u.skipPixels << "/" << u.skipImages << " swap "
            << u.swap << " lsb " << u.lsb << " align " << u.alignment;
}

// Index 0 is a buffer binding, which can be queried like the rest but not set with glPixelStorei.
// Entries 1 to 7 default to 0 and the last, the alignment, to 4. TearDown relies on these
// positions.
const GLenum kUnpackNames[] = {GL_PIXEL_UNPACK_BUFFER_BINDING,
                               GL_UNPACK_ROW_LENGTH,
                               GL_UNPACK_IMAGE_HEIGHT,
                               GL_UNPACK_SKIP_ROWS,
                               GL_UNPACK_SKIP_PIXELS,
                               GL_UNPACK_SKIP_IMAGES,
                               GL_UNPACK_SWAP_BYTES,
                               GL_UNPACK_LSB_FIRST,
                               GL_UNPACK_ALIGNMENT};
// Must keep the order of kUnpackNames, since both tables are read and reset by the same indices.
const GLenum kPackNames[] = {GL_PIXEL_PACK_BUFFER_BINDING,
                             GL_PACK_ROW_LENGTH,
                             GL_PACK_IMAGE_HEIGHT,
                             GL_PACK_SKIP_ROWS,
                             GL_PACK_SKIP_PIXELS,
                             GL_PACK_SKIP_IMAGES,
                             GL_PACK_SWAP_BYTES,
                             GL_PACK_LSB_FIRST,
                             GL_PACK_ALIGNMENT};

// Taking the array by reference makes the compiler reject a table that does not have exactly nine
// names.
Store ReadStore(const GLenum (&names)[9]) {
  GLint v[9] = {};
  for (int i = 0; i < 9; ++i) glGetIntegerv(names[i], &v[i]);
  return Store{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}
Store ReadUnpack() { return ReadStore(kUnpackNames); }
Store ReadPack() { return ReadStore(kPackNames); }

// The members are public because the lambdas in the case tables reach them through a
// PixelStoreTest pointer.
class PixelStoreTest : public fxtest::GlTest {
 public:
  // Also called by the tests after each case, so it has to work repeatedly within one test and
  // return every setting to the GL default.
  void TearDown() override {
    fx::DestroyTex(tex);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (buffer != 0) glDeleteBuffers(1, &buffer);
    // Cleared so that the next call does not delete the name again and a case without a host
    // buffer sees 0.
    buffer = 0;
    for (const GLenum(*names)[9] : {&kUnpackNames, &kPackNames}) {
      for (int i = 1; i < 8; ++i) glPixelStorei((*names)[i], 0);
      glPixelStorei((*names)[8], 4);
    }
  }
  // A bound unpack buffer too small for any of the uploads below, filled with 0xEE.
  void BindHostBuffer() {
    glGenBuffers(1, &buffer);
    // Stays bound to the unpack target on return; the pack cases move it to the pack target
    // themselves.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    const std::vector<uint8_t> junk(4, 0xEE);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 4, junk.data(), GL_STATIC_DRAW);
  }
  std::vector<uint8_t> RedOf(GLuint id, int w, int h) {
    std::vector<uint8_t> rgba = fxtest::ReadTexture(id, w, h);
    std::vector<uint8_t> red;
    // ReadTexture returns four bytes per texel, so a 3 x 2 texture gives 24 bytes and six red
    // values.
    for (size_t i = 0; i < rgba.size(); i += 4) red.push_back(rgba[i]);
    return red;
  }
  fx::Tex tex;
  GLuint buffer = 0;
};

TEST_F(PixelStoreTest, HostUnpackStateNeitherMisleadsNorSurvivesAnUpload) {
  struct Case {
    const char* name;
    std::function<void(PixelStoreTest*)> host;
  };
  const Case cases[] = {
      {"defaults", [](PixelStoreTest*) {}},
      {"skip rows 65536", [](PixelStoreTest*) { glPixelStorei(GL_UNPACK_SKIP_ROWS, 65536); }},
      {"skip pixels 3", [](PixelStoreTest*) { glPixelStorei(GL_UNPACK_SKIP_PIXELS, 3); }},
      {"row length 100", [](PixelStoreTest*) { glPixelStorei(GL_UNPACK_ROW_LENGTH, 100); }},
      {"image height and skip images",
       [](PixelStoreTest*) {
         // GL uses these two settings only for 3D images, so for the 2D uploads here the case is
         // about getting them back unchanged.
         glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 9);
         glPixelStorei(GL_UNPACK_SKIP_IMAGES, 2);
       }},
      {"swap bytes, lsb first",
       [](PixelStoreTest*) {
         glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_TRUE);
         glPixelStorei(GL_UNPACK_LSB_FIRST, GL_TRUE);
       }},
      {"alignment 8", [](PixelStoreTest*) { glPixelStorei(GL_UNPACK_ALIGNMENT, 8); }},
      {"unpack buffer bound", [](PixelStoreTest* t) { t->BindHostBuffer(); }},
      {"everything at once",
       [](PixelStoreTest* t) {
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
    // Taken after the case has set its state: this, not the GL default, is what each upload must
    // leave behind.
    const Store before = ReadUnpack();

    // With the default alignment of 4, GL would look for the second row at byte 4 instead of 3 and
    // begin it with 5 rather than 4, so even the "defaults" case tests something.
    ASSERT_TRUE(fx::CreateTex(tex, 3, 2, GL_R8, false, false, r8, 0, 0));
    EXPECT_EQ(ReadUnpack(), before);
    glBindTexture(GL_TEXTURE_2D, tex.id);
    fx::TexSubImage2DFromClient(1, 1, 2, 1, GL_RED, GL_UNSIGNED_BYTE, sub, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(ReadUnpack(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The update covers two texels from x = 1 in row 1, so 5 and 6 become 200 and 201 and the rest
    // stays.
    EXPECT_EQ(RedOf(tex.id, 3, 2), (std::vector<uint8_t>{1, 2, 3, 4, 200, 201}));

    ASSERT_TRUE(fx::CreateTex(tex, 2, 1, GL_R16F, false, false, half, 0, 0));
    float back[2] = {};
    glBindTexture(GL_TEXTURE_2D, tex.id);
    // With a pack buffer bound, GL would take the address of back as an offset into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Both halves convert to float exactly, so they are compared without a tolerance. Swapped,
    // 0x3800 would be 0x0038, a tiny number near zero.
    EXPECT_EQ(back[0], 0.5f);
    EXPECT_EQ(back[1], -2.0f);

    // Storage only: a bound unpack buffer must not be read as the texels' source.
    ASSERT_TRUE(fx::CreateTex(tex, 64, 64, GL_RGBA8, false, false, nullptr, 0, 0));
    EXPECT_EQ(ReadUnpack(), before);
    // If null were taken as offset 0 of the bound 4-byte buffer, the 64 * 64 * 4 = 16384 bytes
    // would run past its end and raise an error here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    TearDown();  // back to the defaults for the next host state
  }
}

TEST_F(PixelStoreTest, HostPackStateNeitherMisleadsNorSurvivesARead) {
  struct Case {
    const char* name;
    std::function<void(PixelStoreTest*)> host;
  };
  const Case cases[] = {
      {"defaults", [](PixelStoreTest*) {}},
      {"skip rows 65536", [](PixelStoreTest*) { glPixelStorei(GL_PACK_SKIP_ROWS, 65536); }},
      {"skip pixels 3", [](PixelStoreTest*) { glPixelStorei(GL_PACK_SKIP_PIXELS, 3); }},
      {"row length 100", [](PixelStoreTest*) { glPixelStorei(GL_PACK_ROW_LENGTH, 100); }},
      {"swap bytes, lsb first",
       [](PixelStoreTest*) {
         glPixelStorei(GL_PACK_SWAP_BYTES, GL_TRUE);
         glPixelStorei(GL_PACK_LSB_FIRST, GL_TRUE);
       }},
      {"alignment 8", [](PixelStoreTest*) { glPixelStorei(GL_PACK_ALIGNMENT, 8); }},
      {"another pack buffer bound",
       [](PixelStoreTest* t) {
         t->BindHostBuffer();
         // BindHostBuffer binds to the unpack target; this case wants the buffer on the pack
         // target alone.
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
         glBindBuffer(GL_PIXEL_PACK_BUFFER, t->buffer);
       }},
      {"everything at once",
       [](PixelStoreTest* t) {
         t->BindHostBuffer();
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
         glBindBuffer(GL_PIXEL_PACK_BUFFER, t->buffer);
         glPixelStorei(GL_PACK_SKIP_ROWS, 7);
         glPixelStorei(GL_PACK_SKIP_PIXELS, 5);
         glPixelStorei(GL_PACK_ROW_LENGTH, 33);
         glPixelStorei(GL_PACK_ALIGNMENT, 8);
       }},
  };
  // 3 x 2 RGBA texels: rows of 12 bytes, so every skip, length and an alignment of 8 shows. The
  // read goes 8 bytes into a buffer that holds exactly those rows after them.
  std::vector<uint8_t> texels(3 * 2 * 4);
  // The bytes run from 1 to 24, so none equals the zero that marks an untouched byte.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i + 1);
  GLuint fbo = 0;
  const GLuint source = fxtest::MakeRgba8Texture(3, 2, texels.data(), &fbo);
  constexpr size_t kOffset = 8;
  GLuint target = 0;
  glGenBuffers(1, &target);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, target);
  // 8 + 24 = 32 bytes, with no slack. At an alignment of 8 the second row would start at 16
  // instead of 12 and end 4 bytes past the buffer.
  glBufferData(GL_PIXEL_PACK_BUFFER, kOffset + texels.size(), nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, target);
    const std::vector<uint8_t> zeros(kOffset + texels.size(), 0);
    // Zeroed for every case, so that the bytes of an earlier read cannot pass for this one's.
    glBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(zeros.size()), zeros.data());
    // Unbound before the case sets its state, so that the snapshot holds the host's pack binding
    // and not the test's.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    c.host(this);
    const Store before = ReadPack();

    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    fx::ReadPixelsToBuffer(target, kOffset, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(ReadPack(), before);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    std::vector<uint8_t> got(kOffset + texels.size());
    // This replaces the host's pack binding, so it has to come after the ReadPack comparison.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, target);
    glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(got.size()), got.data());
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    std::vector<uint8_t> want(kOffset + texels.size(), 0);
    // Expected are bytes 0 to 7 still zero and bytes 8 to 31 holding 1 to 24 without gaps.
    std::copy(texels.begin(), texels.end(), want.begin() + kOffset);
    EXPECT_EQ(got, want);
    if (buffer != 0) {  // the host's own buffer is neither written nor unbound
      uint8_t host[4] = {};
      glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
      glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, 4, host);
      EXPECT_EQ(std::vector<uint8_t>(host, host + 4), std::vector<uint8_t>(4, 0xEE));
    }
    TearDown();  // back to the defaults for the next host state
  }
  // These three serve all the cases and TearDown does not know them, so they are freed only after
  // the loop.
  glDeleteBuffers(1, &target);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &source);
}

}  // namespace
