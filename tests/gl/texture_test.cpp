// fx::Tex, fx::Target, fx::Quad and fx::DrainGlErrors on a real context.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_shaders.h"
#include "fx/gl/program.h"
#include "fx/gl/quad.h"
#include "fx/gl/state.h"
#include "fx/gl/texture.h"
#include "tests/gl/log_capture.h"
#include "tests/support/gl_context.h"

namespace {

// Checks texture and render-target records, the fullscreen quad and the error drain by comparing
// what the code stores with what GL reports for the same objects. Each test makes its objects
// through the create functions, then queries GL for sizes, filters, bindings or pixels, because a
// record could look right while the storage is not. The fixture holds one texture and one target
// record that start empty for every test; calling create again on a filled one is part of what is
// tested. Framebuffers, programs and quads made locally are released by the test itself.
class TextureTest : public fxtest::GlTest {
 protected:
  // Also runs when an ASSERT leaves a test early, so the fixture's objects go either way.
  // Destroying an empty record is harmless, so tests that use only one of the two need no check
  // here.
  void TearDown() override {
    fx::DestroyTex(tex);
    fx::DestroyTarget(rt);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fx::ResetState();
  }
  // Works on the active texture unit and leaves texture 0 bound there, so a test that checks the
  // binding left by a create has to query it before calling this.
  GLint TexParam(GLuint id, GLenum name) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  }
  // Reads level 0 as GL allocated it, not the size noted in the record. Like TexParam it leaves
  // texture 0 bound.
  GLint LevelParam(GLuint id, GLenum name) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  }
  // The name must be a state with a single integer value, since GL writes the result into one
  // GLint.
  GLint Binding(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
  }
  fx::Tex tex;
  fx::Target rt;
};

TEST_F(TextureTest, SizesBelowOneBecomeOne) {
  struct Case {
    int w, h, wantW, wantH;
  };
  // Each side is raised on its own: 7 x -3 becomes 7 x 1, the width untouched.
  const Case cases[] = {{0, 5, 1, 5}, {7, -3, 7, 1}, {-1, 0, 1, 1}, {3, 2, 3, 2}};
  for (const Case& c : cases) {
    // Null pixels allocate storage without an upload, and the two zeros leave pixel format and
    // type to be derived from the internal format.
    ASSERT_TRUE(fx::CreateTex(tex, c.w, c.h, GL_R8, true, false, nullptr, 0, 0))
        << c.w << "x" << c.h;
    EXPECT_EQ(tex.w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(tex.h, c.wantH) << c.w << "x" << c.h;
    EXPECT_EQ(tex.fmt, static_cast<GLenum>(GL_R8));
    EXPECT_EQ(LevelParam(tex.id, GL_TEXTURE_WIDTH), c.wantW);
    EXPECT_EQ(LevelParam(tex.id, GL_TEXTURE_HEIGHT), c.wantH);
  }
}

TEST_F(TextureTest, FilterWrapAndBindingsAfterCreate) {
  struct Case {
    bool linear, repeat;
  };
  // Filter and wrap are set opposite in both cases, so a create that mixed up the two flags would
  // fail: {true, false} would come out as nearest and repeat.
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    // A unit other than 0, so that a create which switched to unit 0 and stayed there would be
    // noticed.
    glActiveTexture(GL_TEXTURE3);
    ASSERT_TRUE(fx::CreateTex(tex, 4, 4, GL_RGBA8, c.linear, c.repeat, nullptr, 0, 0));
    EXPECT_EQ(Binding(GL_TEXTURE_BINDING_2D), 0) << "texture 0 bound again";
    EXPECT_EQ(Binding(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE3));
    // 4 is GL's initial value; a tight alignment left behind would change how later uploads read
    // their rows.
    EXPECT_EQ(Binding(GL_UNPACK_ALIGNMENT), 4);
    glActiveTexture(GL_TEXTURE0);
    const GLint filter = c.linear ? GL_LINEAR : GL_NEAREST;
    const GLint wrap = c.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    EXPECT_EQ(TexParam(tex.id, GL_TEXTURE_MIN_FILTER), filter) << c.linear;
    EXPECT_EQ(TexParam(tex.id, GL_TEXTURE_MAG_FILTER), filter) << c.linear;
    EXPECT_EQ(TexParam(tex.id, GL_TEXTURE_WRAP_S), wrap) << c.repeat;
    EXPECT_EQ(TexParam(tex.id, GL_TEXTURE_WRAP_T), wrap) << c.repeat;
  }
}

TEST_F(TextureTest, RecreateDeletesTheOldTexture) {
  ASSERT_TRUE(fx::CreateTex(tex, 2, 2, GL_R8, true, false, nullptr, 0, 0));
  // Kept because the next create overwrites the id in the record.
  const GLuint first = tex.id;
  ASSERT_TRUE(fx::CreateTex(tex, 3, 3, GL_RG8, true, false, nullptr, 0, 0));
  EXPECT_FALSE(glIsTexture(first));
  EXPECT_TRUE(glIsTexture(tex.id));
  fx::DestroyTex(tex);
  EXPECT_EQ(tex.id, 0u);
  EXPECT_EQ(tex.w, 0);
  EXPECT_EQ(tex.h, 0);
  EXPECT_EQ(tex.fmt, 0u);
  fx::DestroyTex(tex);  // harmless on an empty record
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Uploads tight rows (alignment 1) in the format derived from the internal format, and reads
// them back as stored.
TEST_F(TextureTest, UploadFormatFollowsInternalFormat) {
  // 3 x 2 single-byte rows: a 4-byte alignment would skew the second row.
  const uint8_t r8[6] = {1, 2, 3, 4, 5, 6};
  // With alignment 4 the second row would be read from byte 4 instead of 3, giving 5, 6 and a byte
  // beyond the array instead of 4, 5, 6.
  ASSERT_TRUE(fx::CreateTex(tex, 3, 2, GL_R8, false, false, r8, 0, 0));
  uint8_t back8[6] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  // Reading back needs the same care: with pack alignment 4 GL would write the second row at bytes
  // 4 to 6, past the end of the six-byte buffer. The default is set again at the end of the test.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, back8);
  EXPECT_EQ(std::memcmp(back8, r8, 6), 0);

  const uint8_t rg8[4] = {10, 20, 30, 40};
  // Two rows of two bytes, so this upload depends on the tight alignment as well.
  ASSERT_TRUE(fx::CreateTex(tex, 1, 2, GL_RG8, false, false, rg8, 0, 0));
  uint8_t backRg[4] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, backRg);
  EXPECT_EQ(std::memcmp(backRg, rg8, 4), 0);

  // Half floats 1.0, 0.5, 0.25, 2.0 (GL_RGBA16F uploads as GL_RGBA / GL_HALF_FLOAT).
  const uint16_t half[4] = {0x3C00, 0x3800, 0x3400, 0x4000};
  // All four values are exact in half and in single precision, so the readback as floats can be
  // compared with equality.
  ASSERT_TRUE(fx::CreateTex(tex, 1, 1, GL_RGBA16F, false, false, half, 0, 0));
  float backF[4] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, backF);
  EXPECT_EQ(backF[0], 1.0f);
  EXPECT_EQ(backF[1], 0.5f);
  EXPECT_EQ(backF[2], 0.25f);
  EXPECT_EQ(backF[3], 2.0f);

  const uint16_t halfR[2] = {0x3800, 0xC000};  // 0.5, -2
  // The negative value shows that nothing is clamped to 0..1 on the way in or out.
  ASSERT_TRUE(fx::CreateTex(tex, 2, 1, GL_R16F, false, false, halfR, 0, 0));
  float backR[2] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, backR);
  EXPECT_EQ(backR[0], 0.5f);
  EXPECT_EQ(backR[1], -2.0f);

  const float r32[3] = {0.125f, -7.5f, 1e6f};
  // Storage and readback are both 32-bit floats, so the bytes must match without any tolerance.
  ASSERT_TRUE(fx::CreateTex(tex, 3, 1, GL_R32F, false, false, r32, 0, 0));
  float back32[3] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, back32);
  EXPECT_EQ(std::memcmp(back32, r32, sizeof r32), 0);

  const uint16_t rg16[2] = {0x3400, 0x3C00};  // 0.25, 1
  ASSERT_TRUE(fx::CreateTex(tex, 1, 1, GL_RG16F, false, false, rg16, 0, 0));
  float backRg16[2] = {};
  glBindTexture(GL_TEXTURE_2D, tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_FLOAT, backRg16);
  EXPECT_EQ(backRg16[0], 0.25f);
  EXPECT_EQ(backRg16[1], 1.0f);

  const uint8_t rgba[8] = {1, 2, 3, 4, 250, 251, 252, 253};
  ASSERT_TRUE(fx::CreateTex(tex, 2, 1, GL_RGBA8, false, false, rgba, 0, 0));
  EXPECT_EQ(fxtest::ReadTexture(tex.id, 2, 1), std::vector<uint8_t>(rgba, rgba + 8));

  // An explicit pixel format replaces the derived one.
  const uint8_t bgra[4] = {30, 20, 10, 40};
  // The bytes are taken as blue 30, green 20, red 10, alpha 40, which reads back in RGBA order as
  // 10, 20, 30, 40. The type is still derived.
  ASSERT_TRUE(fx::CreateTex(tex, 1, 1, GL_RGBA8, false, false, bgra, GL_BGRA, 0));
  EXPECT_EQ(fxtest::ReadTexture(tex.id, 1, 1), (std::vector<uint8_t>{10, 20, 30, 40}));
  // And an explicit type the derived one: floats into an 8-bit texture.
  const float rgbaF[4] = {0.0f, 1.0f, 0.5f, 1.0f};
  ASSERT_TRUE(fx::CreateTex(tex, 1, 1, GL_RGBA8, false, false, rgbaF, 0, GL_FLOAT));
  const std::vector<uint8_t> got = fxtest::ReadTexture(tex.id, 1, 1);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 255);
  // 0.5 * 255 is 127.5, which may be stored as 127 or 128 depending on rounding.
  EXPECT_NEAR(got[2], 128, 1);

  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, StaleErrorsDoNotCountButOwnErrorsDo) {
  // 0x1234 is no texture target, so the error is pending when the create starts; it must still
  // report success.
  glBindTexture(0x1234, 1);  // GL_INVALID_ENUM left behind by someone else
  EXPECT_TRUE(fx::CreateTex(tex, 2, 2, GL_R8, true, false, nullptr, 0, 0));

  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // One texel above the limit makes the allocation itself raise an error, which the create has to
  // report.
  EXPECT_FALSE(fx::CreateTex(tex, maxSize + 1, 1, GL_R8, true, false, nullptr, 0, 0));
  // The record keeps the object, size and format; the next destroy deletes the object.
  EXPECT_NE(tex.id, 0u);
  EXPECT_TRUE(glIsTexture(tex.id));
  EXPECT_EQ(tex.w, maxSize + 1);
  EXPECT_EQ(tex.fmt, static_cast<GLenum>(GL_R8));
  // Saved first, because the destroy sets the id in the record to 0.
  const GLuint failed = tex.id;
  fx::DestroyTex(tex);
  EXPECT_FALSE(glIsTexture(failed));
  // The alignment has to be back at its default after the failed create too.
  EXPECT_EQ(Binding(GL_UNPACK_ALIGNMENT), 4);
}

TEST_F(TextureTest, DrainGlErrorsEmptiesTheErrorFlags) {
  glBindTexture(0x1234, 1);         // GL_INVALID_ENUM
  // Only 1, 2, 4 and 8 are valid alignments, so this raises an error and leaves the setting as it
  // was. GL may hold more than one error flag, so a single glGetError need not be enough to clear
  // them.
  glPixelStorei(GL_PACK_ALIGNMENT, 3);  // GL_INVALID_VALUE
  fx::DrainGlErrors();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  fx::DrainGlErrors();  // nothing pending: one read
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, CreateTargetClearsAndRestoresTheBinding) {
  GLuint host = 0;
  glGenFramebuffers(1, &host);
  // A framebuffer other than 0 is bound, so a create that simply bound 0 afterwards would not pass
  // as restoring the binding.
  glBindFramebuffer(GL_FRAMEBUFFER, host);
  // With a clear colour other than zero, the zero pixels below can only come from a create that
  // sets its own.
  glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
  for (GLenum fmt : {GL_RGBA8, GL_R8, GL_RGBA16F}) {
    ASSERT_TRUE(fx::CreateTarget(rt, 5, 3, fmt, true, false)) << std::hex << fmt;
    EXPECT_NE(rt.fbo, 0u);
    EXPECT_EQ(rt.tex.w, 5);
    EXPECT_EQ(rt.tex.h, 3);
    EXPECT_EQ(rt.tex.fmt, fmt);
    EXPECT_EQ(Binding(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host));
    EXPECT_EQ(Binding(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(host));
    // Starts at ones so that a query that wrote nothing could not pass as zeros.
    GLfloat clear[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (float c : clear) EXPECT_EQ(c, 0.0f);
    const std::vector<uint8_t> pixels = fxtest::ReadPixels(rt.fbo, 0, 0, 5, 3);
    // A red-only format reads back with alpha 1.
    const uint8_t alpha = fmt == GL_R8 ? 255 : 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_EQ(pixels[i], i % 4 == 3 ? alpha : 0) << "byte " << i << " fmt " << std::hex << fmt;
    }
    // The create leaves the clear colour at zero, so it is set again for the next format to prove
    // the same.
    glClearColor(1.0f, 0.5f, 0.25f, 1.0f);
  }
  const GLuint oldFbo = rt.fbo;
  const GLuint oldTex = rt.tex.id;
  ASSERT_TRUE(fx::CreateTarget(rt, 2, 2, GL_RGBA8, true, false));
  // GL may hand out a freed name again, so an old name that still exists counts as left over only
  // if it is not the new object's name.
  EXPECT_FALSE(glIsFramebuffer(oldFbo) && oldFbo != rt.fbo);
  EXPECT_FALSE(glIsTexture(oldTex) && oldTex != rt.tex.id);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &host);
}

TEST_F(TextureTest, IncompleteTargetLogsAndEndsEmpty) {
  // Has to exist before the create whose line it is to catch.
  fxtest::LogCapture log;
  GLuint host = 0;
  glGenFramebuffers(1, &host);
  glBindFramebuffer(GL_FRAMEBUFFER, host);
  // A shared-exponent format is a valid texture but not colour-renderable.
  EXPECT_FALSE(fx::CreateTarget(rt, 0, 6, GL_RGB9_E5, true, false));
  // After an incomplete framebuffer everything is released, unlike a failed texture allocation,
  // which leaves its texture in the record.
  EXPECT_EQ(rt.fbo, 0u);
  EXPECT_EQ(rt.tex.id, 0u);
  EXPECT_EQ(rt.tex.w, 0);
  EXPECT_EQ(rt.tex.h, 0);
  EXPECT_EQ(rt.tex.fmt, 0u);
  EXPECT_EQ(Binding(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host));
  ASSERT_EQ(log.lines().size(), 1u);
  // The status is the driver's choice among the incomplete codes; the size is the requested one.
  const std::string& line = log.lines()[0];
  // rfind from position 0 tests for a prefix; the status digits after it are left open.
  EXPECT_EQ(line.rfind("fbo incomplete 0x", 0), 0u) << line;
  // Here 0x6 is width 0 by height 6, not a hexadecimal number, although the texture itself would
  // have been made 1 wide. 0x8c3d is GL_RGB9_E5.
  EXPECT_NE(line.find(" (0x6 fmt 0x8c3d)"), std::string::npos) << line;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &host);
}

TEST_F(TextureTest, FailedTextureMakesNoFramebuffer) {
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  EXPECT_FALSE(fx::CreateTarget(rt, maxSize + 1, 1, GL_RGBA8, true, false));
  EXPECT_EQ(rt.fbo, 0u);
  EXPECT_NE(rt.tex.id, 0u) << "half-made: the texture stays for the next create or destroy";
  // EnsureTarget does not take a half-made target for a match.
  EXPECT_TRUE(fx::EnsureTarget(rt, maxSize + 1 > 8 ? 8 : 1, 8, GL_RGBA8, true, false));
  EXPECT_NE(rt.fbo, 0u);
  EXPECT_EQ(rt.tex.w, 8);
}

TEST_F(TextureTest, EnsureTargetKeepsWhatMatches) {
  ASSERT_TRUE(fx::EnsureTarget(rt, 6, 4, GL_RGBA8, true, false));
  // A copy of the names for comparison only; rt remains the record through which the objects are
  // destroyed.
  const fx::Target first = rt;
  // Other filter or wrap: kept, with the filter it was made with.
  ASSERT_TRUE(fx::EnsureTarget(rt, 6, 4, GL_RGBA8, false, true));
  EXPECT_EQ(rt.fbo, first.fbo);
  EXPECT_EQ(rt.tex.id, first.tex.id);
  EXPECT_EQ(TexParam(rt.tex.id, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
  EXPECT_EQ(TexParam(rt.tex.id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);

  struct Case {
    int w, h;
    GLenum fmt;
  };
  // Each entry differs from the state before it in one thing: 6 x 4 to 7 x 4 the width, then the
  // height, then the format. A criterion left out of the match would show by itself.
  const Case rebuilds[] = {{7, 4, GL_RGBA8}, {7, 5, GL_RGBA8}, {7, 5, GL_R8}};
  for (const Case& c : rebuilds) {
    ASSERT_TRUE(fx::EnsureTarget(rt, c.w, c.h, c.fmt, true, false));
    EXPECT_EQ(rt.tex.w, c.w);
    EXPECT_EQ(rt.tex.h, c.h);
    EXPECT_EQ(rt.tex.fmt, c.fmt);
    EXPECT_EQ(LevelParam(rt.tex.id, GL_TEXTURE_WIDTH), c.w);
  }

  ASSERT_TRUE(fx::CreateTarget(rt, 1, 1, GL_R8, true, false));
  const fx::Target one = rt;
  // The request is compared after raising it to 1 x 1; otherwise a target asked for at size 0
  // would be rebuilt on every call.
  ASSERT_TRUE(fx::EnsureTarget(rt, 0, 0, GL_R8, true, false));
  EXPECT_EQ(rt.fbo, one.fbo);
  EXPECT_EQ(rt.tex.id, one.tex.id);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureTest, BindTargetFallsBackForAnEmptyTarget) {
  GLuint host = 0;
  glGenFramebuffers(1, &host);
  // rt is still empty here, so the fallback framebuffer gets bound.
  fx::BindTarget(rt, host);
  EXPECT_EQ(Binding(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(host));
  ASSERT_TRUE(fx::CreateTarget(rt, 2, 2, GL_RGBA8, true, false));
  fx::BindTarget(rt, host);
  EXPECT_EQ(Binding(GL_DRAW_FRAMEBUFFER_BINDING), static_cast<GLint>(rt.fbo));
  EXPECT_EQ(Binding(GL_READ_FRAMEBUFFER_BINDING), static_cast<GLint>(rt.fbo));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &host);
}

TEST_F(TextureTest, DestroyTargetZeroesAndDeletes) {
  ASSERT_TRUE(fx::CreateTarget(rt, 2, 2, GL_RGBA8, true, false));
  // Keeps the names, since the destroy zeroes the record and GL is asked about them afterwards.
  const fx::Target made = rt;
  fx::DestroyTarget(rt);
  EXPECT_FALSE(glIsFramebuffer(made.fbo));
  EXPECT_FALSE(glIsTexture(made.tex.id));
  EXPECT_EQ(rt.fbo, 0u);
  EXPECT_EQ(rt.tex.id, 0u);
  EXPECT_EQ(rt.tex.w, 0);
  EXPECT_EQ(rt.tex.h, 0);
  EXPECT_EQ(rt.tex.fmt, 0u);
  fx::DestroyTarget(rt);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The quad with the shared vertex shader covers the viewport, vUV 0..1 with (0, 0) at the lower
// left, sampled at pixel centres.
TEST_F(TextureTest, QuadInitDrawRelease) {
  fx::Quad q;
  ASSERT_TRUE(q.Init());
  const GLuint vao = q.vao;
  EXPECT_NE(vao, 0u);
  ASSERT_TRUE(q.Init());
  EXPECT_EQ(q.vao, vao) << "a second Init keeps the vertex array";
  EXPECT_EQ(Binding(GL_VERTEX_ARRAY_BINDING), 0) << "Init binds nothing";

  fx::Program uv;
  ASSERT_TRUE(uv.Build(fx::kFullscreenVS, fx::Glsl(R"(
in vec2 vUV;
out vec4 fragColor;
void main() { fragColor = vec4(vUV, 0.0, 1.0); }
)").c_str(),
                       "uv"));
  // Unequal sides reveal swapped axes, and float storage keeps the coordinates unrounded: 0.0625
  // in 8 bits would come back as about 0.0627, outside the tolerance.
  ASSERT_TRUE(fx::CreateTarget(rt, 8, 4, GL_RGBA32F, false, false));
  fx::BindTarget(rt, 0);
  glViewport(0, 0, 8, 4);
  glUseProgram(uv.id);
  q.Draw();
  EXPECT_EQ(Binding(GL_VERTEX_ARRAY_BINDING), 0) << "Draw binds vertex array 0 again";
  EXPECT_TRUE(glIsVertexArray(vao));
  float px[8 * 4 * 4] = {};
  glBindTexture(GL_TEXTURE_2D, rt.tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, px);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The image is returned lower row first, so y counts upwards. Pixel (0, 3) must hold 0.5 / 8
      // = 0.0625 and 3.5 / 4 = 0.875.
      const float* p = px + (y * 8 + x) * 4;
      EXPECT_NEAR(p[0], (x + 0.5f) / 8.0f, 1e-5f) << x << "," << y;
      EXPECT_NEAR(p[1], (y + 0.5f) / 4.0f, 1e-5f) << x << "," << y;
      // A new target is cleared to alpha 0, so 1 shows that the quad reached this pixel.
      EXPECT_EQ(p[3], 1.0f);
    }
  }
  uv.Release();
  q.Release();
  EXPECT_EQ(q.vao, 0u);
  EXPECT_FALSE(glIsVertexArray(vao));
  q.Release();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
