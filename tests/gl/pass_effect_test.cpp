// fx::PassEffect and fx::BindCommon on a real context: the common uniforms as a probe shader sees
// them (written into a float target), the InitGL/DeInitGL contract and GL object lifetimes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"
#include "fx/gl/state.h"
#include "fx/gl/texture.h"
#include "tests/gl/log_capture.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"

namespace {

// Pixel i of a 42 x 1 output shows one group of uniforms; the values are scaled into 0..1 since
// the main wrapper clamps the look.
constexpr const char* kProbeBody = R"(
vec4 effect(vec2 uv) {
  int i = int(uv.x * uRes.x);
  if (i == 0) return vec4(uMax, uRes / 1000.0);
  if (i == 1) return vec4(uTime / 1000.0, uMix, uHasFace, uHasPerson);
  if (i == 2) return vec4(uPerson, uBeat, uFrame / 100000.0, 0.0);
  if (i == 3) return uBox;
  if (i == 4) return vec4(uHead, 0.0);
  if (i == 5) return uFace;
  if (i == 6) return vec4(uPLum, 0.0);
  if (i == 7) return vec4(uFLum, 0.0);
  if (i == 8) return texture(uIn, vec2(0.5));
  if (i == 9) return texture(uMask, vec2(0.5));
  return vec4(uP[i - 10], 0.0, 0.0, 0.0);
}
)";
// Ten pixels for the fixed groups and one for each of the 32 elements of uP: uP[0] is at pixel 10,
// uP[31] at pixel 41.
constexpr int kProbeWidth = 42;

// Uses no "uP": the compiler keeps no array, so BindCommon must skip it and set the rest.
constexpr const char* kNoArrayBody = R"(
vec4 effect(vec2 uv) { return vec4(uMix, uRes / 1000.0, uBeat) + 0.0 * uv.x; }
)";

// An effect that records which hooks the base class calls, and in what order. The list is never
// cleared, so it covers the object's whole life, and a test compares it whole: an extra, missing
// or reordered call fails.
class Probe : public fx::PassEffect {
 public:
  explicit Probe(const char* body, bool extraOk = true) : fx::PassEffect(body), extraOk(extraOk) {}
  bool InitExtra() override {
    calls.push_back("InitExtra");
    return extraOk;
  }
  void DeInitExtra() override { calls.push_back("DeInitExtra"); }
  void Prepare(const fx::Frame&) override { calls.push_back("Prepare"); }
  // glUniform calls act on the program in use, so a hook that sets uniforms depends on p being
  // current already. The string records whether it was.
  void Bind(const fx::Frame&, fx::Program& p) override {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    calls.push_back(current == static_cast<GLint>(p.id) ? "Bind(in use)" : "Bind(not in use)");
  }
  // What InitExtra returns; false plays an effect whose own setup fails after the program was
  // built.
  bool extraOk;
  std::vector<std::string> calls;
};

// Gives each test one-texel inputs, a float output one pixel high and a filled Frame. A test
// changes the frame or the subject, renders a Probe and compares the pixels that Read returns.
class PassEffectTest : public fxtest::GlTest {
 protected:
  void SetUp() override {
    fxtest::GlTest::SetUp();
    const uint8_t in[4] = {10, 20, 30, 255};
    const uint8_t mask = 200;
    ASSERT_TRUE(fx::CreateTex(inTex, 1, 1, GL_RGBA8, false, false, in, 0, 0));
    ASSERT_TRUE(fx::CreateTex(maskTex, 1, 1, GL_R8, false, false, &mask, 0, 0));
    // Float storage keeps values such as 0.3 within the 1e-6 tolerance; 8-bit channels would round
    // them in steps of about 0.004.
    ASSERT_TRUE(fx::CreateTarget(out, kProbeWidth, 1, GL_RGBA32F, false, false));
    // Multiples of 1/64 are exact in a float, and all 40 differ and are above zero, so a shifted
    // or missing element shows. There are more than the 32 the shader can show, which lets a test
    // pass a count that is too large.
    for (int i = 0; i < 40; ++i) values[i] = static_cast<float>(i + 1) / 64.0f;
    frame.width = kProbeWidth;
    frame.height = 1;
    frame.time = 12.5;
    frame.delta = 1.0 / 60.0;
    // Above 100000 on purpose: uFrame wraps there, so 123456 arrives as 23456 and the probe shows
    // 0.23456.
    frame.frameIndex = 123456;
    frame.barPhase = 0.375f;
    frame.inTex = inTex.id;
    frame.inMax[0] = 0.75f;
    frame.inMax[1] = 0.5f;
    frame.maskTex = maskTex.id;
    frame.person = false;
    // The frame holds a pointer to the fixture's subject, so a test may change subject after SetUp
    // and Render still sees it.
    frame.subjectInfo = &subject;
    frame.fbo = out.fbo;
    frame.values = values;
    frame.mix = 1.0f;
  }
  void TearDown() override {
    fx::DestroyTex(inTex);
    fx::DestroyTex(maskTex);
    fx::DestroyTarget(out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fx::ResetState();
  }
  // Draws with BindCommon(count) alone, as Render does but with any count.
  void DrawWithCount(fx::PassEffect& e, int count) {
    // Render is not called on this path, so the framebuffer and viewport it would set are set
    // here.
    glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
    glViewport(0, 0, kProbeWidth, 1);
    fx::BindCommon(e.program, frame, count);
    e.quad.Draw();
  }
  std::vector<float> Read() {
    std::vector<float> px(kProbeWidth * 4);
    // Reads the texture itself, so the framebuffer binding does not matter. It uses whichever unit
    // is active and leaves 0 bound there; after a Render that is unit 1, so the mask is unbound
    // until the next draw binds it again.
    glBindTexture(GL_TEXTURE_2D, out.tex.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
  static void ExpectPixel(const std::vector<float>& px, int i, float r, float g, float b, float a,
                          const char* what) {
    // Read returns four floats per pixel, so pixel 10 starts at index 40.
    const float* p = &px[static_cast<size_t>(i) * 4];
    const float want[4] = {r, g, b, a};
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(p[c], want[c], 1e-6f) << what << " pixel " << i << " channel " << c;
    }
  }

  fx::Tex inTex;
  fx::Tex maskTex;
  fx::Target out;
  float values[40] = {};
  fx::SubjectInfo subject;
  fx::Frame frame;
};

TEST_F(PassEffectTest, RenderSetsTheCommonUniforms) {
  Probe e(kProbeBody);
  ASSERT_TRUE(e.InitGL());
  e.Render(frame);
  const std::vector<float> px = Read();
  // The output is 42 x 1, so uRes / 1000 reads 0.042 and 0.001.
  ExpectPixel(px, 0, 0.75f, 0.5f, 0.042f, 0.001f, "uMax, uRes");
  // Time 12.5 divided by 1000 is 0.0125. The subject is as constructed, so both flags are 0.
  ExpectPixel(px, 1, 0.0125f, 1.0f, 0.0f, 0.0f, "uTime, uMix, uHasFace, uHasPerson");
  ExpectPixel(px, 2, 0.0f, 0.375f, 0.23456f, 0.0f, "uPerson, uBeat, uFrame");
  ExpectPixel(px, 3, 0.3f, 0.1f, 0.7f, 0.9f, "uBox (construction values)");
  ExpectPixel(px, 4, 0.5f, 0.8f, 0.06f, 0.0f, "uHead");
  ExpectPixel(px, 5, 0.0f, 0.0f, 0.0f, 0.0f, "uFace");
  ExpectPixel(px, 6, 0.1f, 0.45f, 0.9f, 0.0f, "uPLum");
  ExpectPixel(px, 7, 0.1f, 0.45f, 0.9f, 0.0f, "uFLum");
  ExpectPixel(px, 8, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f, "uIn on unit 0");
  // A one-channel texture samples as (r, 0, 0, 1), hence the zeros and the alpha of 1.
  ExpectPixel(px, 9, 200 / 255.0f, 0.0f, 0.0f, 1.0f, "uMask on unit 1");
  // The definition's own parameters only: seven values, then zeros; Mix never reaches uP.
  ASSERT_EQ(fx::kEffect.paramCount, 7);
  // values[7] is 8/64 = 0.125; were one value too many passed on, pixel 17 would show it instead
  // of 0.
  for (int i = 0; i < 32; ++i) {
    ExpectPixel(px, 10 + i, i < 7 ? values[i] : 0.0f, 0, 0, 0, "uP");
  }
  // Prepare runs before Bind, and by the time Bind runs the program is in use.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"InitExtra", "Prepare", "Bind(in use)"}));

  // Render's own state: the frame's framebuffer and viewport, blend off, unit 1 active.
  GLint v[4] = {};
  glGetIntegerv(GL_VIEWPORT, v);
  EXPECT_EQ(v[2], kProbeWidth);
  EXPECT_EQ(v[3], 1);
  GLint fbo = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
  EXPECT_EQ(fbo, static_cast<GLint>(out.fbo));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, static_cast<GLint>(GL_TEXTURE1));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  e.DeInitGL();
}

TEST_F(PassEffectTest, RenderDrawsWithBlendOffEvenIfLeftOn) {
  Probe e(kProbeBody);
  ASSERT_TRUE(e.InitGL());
  glEnable(GL_BLEND);
  // Additive blending would show at once: the float target does not clamp, so the 0.9 in alpha
  // would read 1.8 after the second draw.
  glBlendFunc(GL_ONE, GL_ONE);
  e.Render(frame);
  e.Render(frame);  // with blending on, a second draw would double the values
  const std::vector<float> px = Read();
  ExpectPixel(px, 3, 0.3f, 0.1f, 0.7f, 0.9f, "uBox after two draws");
  e.DeInitGL();
}

TEST_F(PassEffectTest, SubjectValuesAndFlags) {
  // Every group set here differs from its construction value, so a uniform that still carried the
  // default would be noticed.
  subject.hasPerson = true;
  subject.hasFace = true;
  const float box[4] = {0.05f, 0.15f, 0.55f, 0.95f};
  const float face[4] = {0.2f, 0.6f, 0.4f, 0.8f};
  for (int i = 0; i < 4; ++i) subject.box[i] = box[i];
  for (int i = 0; i < 4; ++i) subject.face[i] = face[i];
  subject.head[0] = 0.25f;
  subject.head[1] = 0.7f;
  subject.head[2] = 0.125f;
  subject.personLuma[0] = 0.2f;
  subject.personLuma[1] = 0.3f;
  subject.personLuma[2] = 0.4f;
  // The two luma triples are equal at construction, so only different values here can tell uPLum
  // from uFLum.
  subject.frameLuma[0] = 0.01f;
  subject.frameLuma[1] = 0.5f;
  subject.frameLuma[2] = 0.99f;
  // uPerson is a uniform of its own beside uHasPerson, so the frame's flag is raised as well as
  // the subject's.
  frame.person = true;
  Probe e(kProbeBody);
  ASSERT_TRUE(e.InitGL());
  e.Render(frame);
  const std::vector<float> px = Read();
  ExpectPixel(px, 1, 0.0125f, 1.0f, 1.0f, 1.0f, "uHasFace, uHasPerson");
  ExpectPixel(px, 2, 1.0f, 0.375f, 0.23456f, 0.0f, "uPerson");
  ExpectPixel(px, 3, box[0], box[1], box[2], box[3], "uBox");
  ExpectPixel(px, 4, 0.25f, 0.7f, 0.125f, 0.0f, "uHead");
  ExpectPixel(px, 5, face[0], face[1], face[2], face[3], "uFace");
  ExpectPixel(px, 6, 0.2f, 0.3f, 0.4f, 0.0f, "uPLum");
  ExpectPixel(px, 7, 0.01f, 0.5f, 0.99f, 0.0f, "uFLum");
  e.DeInitGL();
}

TEST_F(PassEffectTest, ParameterCountAndFrameCounter) {
  struct Case {
    int count;
    int64_t frameIndex;
    double time;
    float wantFrame;  // uFrame / 100000
  };
  // The order matters: uniforms keep their values between draws, so after counts of 40 and 32 have
  // filled the array, a count of 5 must set elements 5 to 31 back to zero. A count above 32 acts
  // as 32 and a negative one as 0. The frame indices sit around the wrap: 99999 stays, 100000
  // gives 0, 100001 gives 1 and 250007 gives 50007.
  const Case cases[] = {
      {40, 100000, 0.0, 0.0f},
      {32, 100001, 999.0, 0.00001f},
      {5, 250007, 0.001, 0.50007f},
      {0, 99999, 3.25, 0.99999f},
      {-3, 7, 1.0, 0.00007f},
  };
  Probe e(kProbeBody);
  ASSERT_TRUE(e.InitGL());
  for (const Case& c : cases) {
    frame.frameIndex = c.frameIndex;
    frame.time = c.time;
    DrawWithCount(e, c.count);
    const std::vector<float> px = Read();
    const std::string what = "count " + std::to_string(c.count) + " frameIndex " +
                             std::to_string(c.frameIndex);
    // One frame is 0.00001 here, ten times the tolerance, so a counter off by one fails.
    ExpectPixel(px, 2, 0.0f, 0.375f, c.wantFrame, 0.0f, what.c_str());
    // px[4] is the red channel of pixel 1. The tolerance is tighter than in ExpectPixel because
    // time 0.001 gives 0.000001, which a tolerance of 1e-6 could not tell from zero.
    EXPECT_NEAR(px[4], static_cast<float>(c.time) / 1000.0f, 1e-7f) << what;
    for (int i = 0; i < 32; ++i) {
      ExpectPixel(px, 10 + i, i < c.count ? values[i] : 0.0f, 0, 0, 0, what.c_str());
    }
  }
  e.DeInitGL();
}

TEST_F(PassEffectTest, ShaderWithoutArrayGetsTheOtherUniforms) {
  Probe e(kNoArrayBody);
  ASSERT_TRUE(e.InitGL());
  frame.mix = 0.875f;  // kNoArrayBody shows it; the wrapper mixes with the (opaque) input
  frame.barPhase = 0.5f;
  e.Render(frame);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Both spellings are checked, since GL accepts either for the first element of an array that is
  // in use.
  EXPECT_EQ(e.program.Loc("uP[0]"), -1);
  EXPECT_EQ(e.program.Loc("uP"), -1);
  const std::vector<float> px = Read();
  // o = (0.875, 0.042, 0.001, 0.5); s = input sample; out = mix(s, o, 0.875).
  const float s[4] = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f};
  const float o[4] = {0.875f, 0.042f, 0.001f, 0.5f};
  // Alpha is mixed like the colours: 1 * 0.125 + 0.5 * 0.875 = 0.5625. Red is 0.0392 * 0.125 +
  // 0.875 * 0.875, about 0.7705.
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(px[c], s[c] * 0.125f + o[c] * 0.875f, 1e-6f) << "channel " << c;
  }
  e.DeInitGL();
}

TEST_F(PassEffectTest, MixZeroGivesTheInputSample) {
  Probe e(kNoArrayBody);
  ASSERT_TRUE(e.InitGL());
  frame.mix = 0.0f;
  e.Render(frame);
  const std::vector<float> px = Read();
  // The input is a single texel, so every pixel must show the same colour, whatever the body
  // returned.
  for (int i = 0; i < kProbeWidth; ++i) {
    ExpectPixel(px, i, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f, "mix 0");
  }
  e.DeInitGL();
}

TEST_F(PassEffectTest, InitExtraFalseFailsInitGlAndDeInitReleases) {
  Probe e(kProbeBody, false);
  EXPECT_FALSE(e.InitGL());
  // Kept in a local because DeInitGL sets the id to 0, and the old name is still needed to ask GL
  // whether the object is gone.
  const GLuint program = e.program.id;
  EXPECT_NE(program, 0u) << "the program was built before InitExtra";
  EXPECT_TRUE(glIsProgram(program));
  e.DeInitGL();
  EXPECT_FALSE(glIsProgram(program));
  EXPECT_EQ(e.program.id, 0u);
  EXPECT_EQ(e.quad.vao, 0u);
  // DeInitExtra runs even though InitExtra failed, so an override must cope with a setup that
  // stopped halfway.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"InitExtra", "DeInitExtra"}));
}

TEST_F(PassEffectTest, BrokenBodyFailsWithTheDisplayName) {
  fxtest::LogCapture log;
  Probe e("vec4 effect(vec2 uv) { return nothing; }\n");
  EXPECT_FALSE(e.InitGL());
  EXPECT_EQ(e.program.id, 0u);
  EXPECT_TRUE(e.calls.empty()) << "InitExtra runs only after a built program";
  // Only the fragment stage is broken, so a single line is expected.
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string prefix = std::string("shader '") + fx::kEffect.name + "' (fs) failed: ";
  // rfind from position 0 matches only at the start. The driver's own message follows and differs
  // between drivers, so it is not compared.
  EXPECT_EQ(log.lines()[0].rfind(prefix, 0), 0u) << log.lines()[0];
  e.DeInitGL();  // safe on the partly initialised effect
  EXPECT_EQ(e.quad.vao, 0u);
}

TEST_F(PassEffectTest, DeInitGlOnANeverInitialisedEffect) {
  Probe e(kProbeBody);
  e.DeInitGL();
  // DeInitExtra is called here without any InitExtra before it, so overrides cannot assume the two
  // come in pairs.
  EXPECT_EQ(e.calls, (std::vector<std::string>{"DeInitExtra"}));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PassEffectTest, EffectDefaultsOfTheInterface) {
  Probe e(kProbeBody);
  // Values outside 0..1 and a null pointer: the default UseMask says yes to both. No InitGL is
  // called, so these defaults must work without GL objects.
  const float anything[3] = {0.0f, -1.0f, 2.0f};
  EXPECT_TRUE(e.UseMask(anything));
  EXPECT_TRUE(e.UseMask(nullptr));
  e.Restart();
  EXPECT_TRUE(e.calls.empty());
}

// The module's own effect through its factory, cycled as a host that re-creates its context
// would; each cycle renders once so that the vertex array becomes a real object.
TEST_F(PassEffectTest, InitDeInitCyclesLeakNoGlObject) {
  std::unique_ptr<fx::Effect> e = fx::kEffect.create();
  ASSERT_NE(e, nullptr);
  // The baseline is taken after SetUp and before the first InitGL, so the fixture's own textures
  // and target count on both sides.
  const fxtest::LiveObjects before = fxtest::CountLiveObjects();
  // With many cycles even one object left per cycle adds up to 200 in the final count.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(e->InitGL()) << "cycle " << i;
    e->Render(frame);
    e->DeInitGL();
  }
  // A failing cycle too: InitExtra false after a built program.
  for (int i = 0; i < 20; ++i) {
    Probe failing(kProbeBody, false);
    EXPECT_FALSE(failing.InitGL());
    failing.DeInitGL();
  }
  fx::ResetState();
  EXPECT_EQ(fxtest::CountLiveObjects(), before);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
