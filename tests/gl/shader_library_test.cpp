// The shared GLSL helpers and the effect prelude evaluated on a real context: each pixel of a
// float target computes one case, compared with the formula evaluated here in float.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"
#include "fx/fx_shaders.h"
#include "fx/gl/program.h"
#include "fx/gl/quad.h"
#include "fx/gl/state.h"
#include "fx/gl/texture.h"
#include "tests/support/gl_context.h"

namespace {

float Fract(float v) { return v - std::floor(v); }

float Hash12(float px, float py) {
  float q[3] = {Fract(px * 0.1031f), Fract(py * 0.1031f), Fract(px * 0.1031f)};
  const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
  for (float& v : q) v += d;
  return Fract((q[0] + q[1]) * q[2]);
}

float Hash11(float p) {
  p = Fract(p * 0.1031f);
  p *= p + 33.33f;
  p *= p + p;
  return Fract(p);
}

void Hash22(float px, float py, float out[2]) {
  float q[3] = {Fract(px * 0.1031f), Fract(py * 0.1030f), Fract(px * 0.0973f)};
  const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
  for (float& v : q) v += d;
  out[0] = Fract((q[0] + q[1]) * q[2]);
  out[1] = Fract((q[0] + q[2]) * q[1]);
}

// Each case: the GLSL expression of a vec4 and the four values it must give.
struct Case {
  const char* glsl;
  float want[4];
  float tolerance;
};

std::vector<Case> Cases() {
  float h22[2];
  Hash22(1.5f, 2.25f, h22);
  const float n00 = Hash12(3.0f, 4.0f);
  const float n10 = Hash12(4.0f, 4.0f);
  const float n01 = Hash12(3.0f, 5.0f);
  const float n11 = Hash12(4.0f, 5.0f);
  // fxNoise at (3.5, 4.25): u = f * f * (3 - 2f).
  const float ux = 0.5f;
  const float uy = 0.25f * 0.25f * (3.0f - 0.5f);
  const float noise =
      (n00 * (1 - ux) + n10 * ux) * (1 - uy) + (n01 * (1 - ux) + n11 * ux) * uy;
  return {
      {"vec4(fxHash12(vec2(3.0, 4.0)), fxHash12(vec2(17.25, 0.5)), fxHash11(5.5), "
       "fxHash11(0.0))",
       {n00, Hash12(17.25f, 0.5f), Hash11(5.5f), Hash11(0.0f)},
       2e-3f},
      {"vec4(fxHash22(vec2(1.5, 2.25)), fxNoise(vec2(3.0, 4.0)), fxNoise(vec2(3.5, 4.25)))",
       {h22[0], h22[1], n00, noise},
       2e-3f},
      {"vec4(fxLuma(vec3(1.0)), fxLuma(vec3(1.0, 0.0, 0.0)), fxLuma(vec3(0.0, 1.0, 0.0)), "
       "fxLuma(vec3(0.0, 0.0, 1.0)))",
       {1.0f, 0.2126f, 0.7152f, 0.0722f},
       1e-6f},
      // Alpha 0.0001 counts as transparent, just above it is divided.
      {"vec4(fxUnpremul(vec4(0.5, 0.25, 0.125, 0.0)).x, "
       "fxUnpremul(vec4(0.00005, 0.0, 0.0, 0.0001)).x, "
       "fxUnpremul(vec4(0.00005, 0.0, 0.0, 0.0001000001)).x * 0.5, "
       "fxUnpremul(vec4(0.25, 0.125, 0.0, 0.5)).y)",
       {0.0f, 0.0f, 0.25f, 0.25f},
       1e-5f},
      // Duty 0 is 1 only where the fraction is exactly 0.
      {"vec4(fxStripe(0.0, 1.0, 0.0), fxStripe(0.5, 1.0, 0.0), fxStripe(1.5, 2.0, 0.75), "
       "fxStripe(1.6, 2.0, 0.75))",
       {1.0f, 0.0f, 1.0f, 0.0f},
       0.0f},
      // A flat range divides by 0.08.
      {"vec4(autoLevel(0.5, vec3(0.45, 0.5, 0.47)), autoLevel(0.325, vec3(0.1, 0.45, 0.9)), "
       "autoLevel(0.0, vec3(0.1, 0.45, 0.9)), autoLevel(2.0, vec3(0.1, 0.45, 0.9)))",
       {0.625f, 0.28125f, 0.0f, 1.0f},
       1e-6f},
      // uRes.y is 720 here: a 2-pixel period, taken from the left edge of the pixel, so the
      // centres of columns 0 and 1 get the dimmed and the full factor and the edge between
      // them half the depth; amount 0 gives exactly 1.
      {"vec4(scanV(vec2(0.5, 0.0), 1.0), scanV(vec2(1.5, 0.0), 1.0), "
       "scanV(vec2(1.0, 0.0), 0.5), scanV(vec2(0.0, 0.0), 0.0))",
       {0.78f, 1.0f, 0.945f, 1.0f},
       1e-5f},
      // uIn is 2 x 1 with texel 0 transparent and texel 1 (0.2, 0.1, 0, 0.5); uMax is (0.5, 1),
      // so uv.x 0.75 reads texel 0 and only uv.x above 1 (clamped) reaches the edge of the used
      // half. uMask is 2 x 1 (0.25, 0.75) and is not scaled by uMax.
      {"vec4(srcPM(vec2(0.75, 0.5)).a, srcRGB(vec2(0.75, 0.5)).r, srcA(vec2(-3.0, 0.5)), "
       "person(vec2(0.75, 0.5)))",
       {0.0f, 0.0f, 0.0f, 0.75f},
       1e-6f},
      // The same texture: q 1 (and beyond) is the edge of the used half, which stays on the
      // centre of texel 0 where a plain q * uMax would reach texel 1; with the whole texture
      // used, q 1 reads texel 1.
      {"vec4(fxUsedAt(uIn, uMax, vec2(1.0, 0.5)).a, fxUsedAt(uIn, uMax, vec2(3.0, 0.5)).a, "
       "fxUsedAt(uIn, vec2(1.0), vec2(1.0, 0.5)).a, fxUsedAt(uIn, vec2(1.0), vec2(1.0, 0.5)).r)",
       {0.0f, 0.0f, 0.5f, 0.2f},
       1e-6f},
  };
}

class ShaderLibraryTest : public fxtest::GlTest {
 protected:
  void TearDown() override {
    program.Release();
    quad.Release();
    fx::DestroyTex(in);
    fx::DestroyTex(mask);
    fx::DestroyTarget(out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fx::ResetState();
  }
  fx::Program program;
  fx::Quad quad;
  fx::Tex in;
  fx::Tex mask;
  fx::Target out;
};

TEST_F(ShaderLibraryTest, HelpersAndPreludeGiveTheirFormulas) {
  const std::vector<Case> cases = Cases();
  std::string fs = std::string("#version 410 core\n") + fx::kCommonGLSL + fx::kEffectGLSL +
                   "void main() {\n  int i = int(gl_FragCoord.x);\n  vec4 r = vec4(-1.0);\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    fs += "  if (i == " + std::to_string(i) + ") r = " + cases[i].glsl + ";\n";
  }
  fs += "  fragColor = r;\n}\n";
  ASSERT_TRUE(quad.Init());
  ASSERT_TRUE(program.Build(fx::kFullscreenVS, fs.c_str(), "library"));
  const float inTexels[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.2f, 0.1f, 0.0f, 0.5f};
  const float maskTexels[2] = {0.25f, 0.75f};
  ASSERT_TRUE(fx::CreateTex(in, 2, 1, GL_RGBA32F, false, false, inTexels, GL_RGBA, GL_FLOAT));
  ASSERT_TRUE(fx::CreateTex(mask, 2, 1, GL_R32F, false, false, maskTexels, 0, 0));
  const int n = static_cast<int>(cases.size());
  ASSERT_TRUE(fx::CreateTarget(out, n, 1, GL_RGBA32F, false, false));
  fx::BindTarget(out, 0);
  glViewport(0, 0, n, 1);
  glUseProgram(program.id);
  program.SetTex("uIn", 0, in.id, GL_TEXTURE_2D);
  program.SetTex("uMask", 1, mask.id, GL_TEXTURE_2D);
  program.Set2f("uMax", 0.5f, 1.0f);
  program.Set2f("uRes", 1280.0f, 720.0f);
  quad.Draw();
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::vector<float> got(static_cast<size_t>(n) * 4);
  glBindTexture(GL_TEXTURE_2D, out.tex.id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, got.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(got[static_cast<size_t>(i) * 4 + c], cases[i].want[c], cases[i].tolerance)
          << cases[i].glsl << " component " << c;
    }
  }
}

// scanV's period is 2 pixels up to 1280 lines and grows beyond: 3.375 pixels at 2160. The phase
// starts at the left edge of pixel 0, so positions are given as 0.5 + distance from there.
TEST_F(ShaderLibraryTest, ScanPeriodFollowsTheHeight) {
  const std::string fs = std::string("#version 410 core\n") + fx::kCommonGLSL + fx::kEffectGLSL +
                         "void main() { fragColor = vec4(scanV(vec2(3.875, 0.0), 1.0), "
                         "scanV(vec2(2.1875, 0.0), 1.0), scanV(vec2(2.5, 0.0), 1.0), 1.0); }\n";
  ASSERT_TRUE(quad.Init());
  ASSERT_TRUE(program.Build(fx::kFullscreenVS, fs.c_str(), "scan"));
  ASSERT_TRUE(fx::CreateTarget(out, 1, 1, GL_RGBA32F, false, false));
  struct Height {
    float h;
    float want[3];
  };
  const float per1280 = 2.0f;
  const float s1280[3] = {0.5f + 0.5f * std::cos(6.2831853f * 3.375f / per1280),
                          0.5f + 0.5f * std::cos(6.2831853f * 1.6875f / per1280), 1.0f};
  const Height heights[] = {
      {2160.0f, {0.78f, 1.0f, 1.0f - 0.22f * (0.5f + 0.5f * std::cos(6.2831853f * 2.0f / 3.375f))}},
      {1280.0f, {1.0f - 0.22f * s1280[0], 1.0f - 0.22f * s1280[1], 1.0f - 0.22f * s1280[2]}},
  };
  for (const Height& c : heights) {
    fx::BindTarget(out, 0);
    glViewport(0, 0, 1, 1);
    glUseProgram(program.id);
    program.Set2f("uRes", 1920.0f, c.h);
    quad.Draw();
    float got[4] = {};
    glBindTexture(GL_TEXTURE_2D, out.tex.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, got);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-4f) << c.h << " case " << i;
  }
}

// The main wrapper clamps the look before mixing; Mix outside 0..1 is clamped too.
TEST_F(ShaderLibraryTest, MainWrapperClampsLookAndMix) {
  class Loud : public fx::PassEffect {
   public:
    Loud() : fx::PassEffect("vec4 effect(vec2 uv) { return vec4(2.0, -1.0, 0.5, 1.0); }\n") {}
  };
  Loud e;
  ASSERT_TRUE(e.InitGL());
  const float texel[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  ASSERT_TRUE(fx::CreateTex(in, 1, 1, GL_RGBA32F, false, false, texel, 0, GL_FLOAT));
  ASSERT_TRUE(fx::CreateTarget(out, 1, 1, GL_RGBA32F, false, false));
  const fx::SubjectInfo subject;
  const float values[8] = {};
  struct MixCase {
    float mix;
    float want[4];
  };
  const MixCase cases[] = {
      {1.0f, {1.0f, 0.0f, 0.5f, 1.0f}},
      {7.0f, {1.0f, 0.0f, 0.5f, 1.0f}},
      {0.0f, {0.25f, 0.5f, 0.75f, 1.0f}},
      {-2.0f, {0.25f, 0.5f, 0.75f, 1.0f}},
      {0.5f, {0.625f, 0.25f, 0.625f, 1.0f}},
  };
  for (const MixCase& c : cases) {
    fx::Frame frame;
    frame.width = 1;
    frame.height = 1;
    frame.inTex = in.id;
    frame.maskTex = in.id;
    frame.subjectInfo = &subject;
    frame.fbo = out.fbo;
    frame.values = values;
    frame.mix = c.mix;
    e.Render(frame);
    float got[4] = {};
    glBindTexture(GL_TEXTURE_2D, out.tex.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, got);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << "mix " << c.mix;
  }
  e.DeInitGL();
}

}  // namespace
