// The plug-in instance's GL lifecycle and frame loop on a real GL context, with a recording
// effect (this binary defines its own fx::kEffect): effect time and delta, frame index, the copy
// path and Restart, failing frames, failed and repeated GL initialisation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/FFGLLog.h"
#include "fx/fx_effect_def.h"
#include "fx/fx_log.h"
#include "fx/fx_plugin.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"

namespace {

// Drives a real plug-in instance whose effect only writes down what happens to it. The plug-in
// creates that effect through the factory in kEffect, so the tests have no direct handle on it and
// read a shared global record instead. The fixture clears the record and the collected log lines,
// then builds a small input texture and an output framebuffer. Each test calls InitGL,
// ProcessOpenGL and DeInitGL in some order and compares the recorded calls and frames with what
// that order must produce. A GL context must be current throughout.
struct Record {
  std::vector<std::string> calls;  // "init", "deinit", "render", "restart"
  std::vector<fx::Frame> frames;
  std::vector<GLint> boundFbo;
  std::vector<float> firstValue;
  bool initResult = true;
  // Must be cleared before a plug-in is constructed, because the constructor is what calls the
  // factory.
  bool makeEffect = true;
};
Record g_rec;

class Recorder : public fx::Effect {
 public:
  bool InitGL() override {
    g_rec.calls.push_back("init");
    return g_rec.initResult;
  }
  void DeInitGL() override { g_rec.calls.push_back("deinit"); }
  // Stores a shallow copy of the frame, so pointers in it, such as subjectInfo, are to be followed
  // only while the plug-in still lives. The bound framebuffer and the first value are read here,
  // during the call, because later GL calls or parameter changes would hide what the effect really
  // saw.
  void Render(const fx::Frame& frame) override {
    g_rec.calls.push_back("render");
    g_rec.frames.push_back(frame);
    GLint fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    g_rec.boundFbo.push_back(fbo);
    g_rec.firstValue.push_back(frame.values[0]);
    // Opaque green is the mark the first test reads back as 0, 255, 0, 255 to show that the
    // drawing reached the host's framebuffer.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void Restart() override { g_rec.calls.push_back("restart"); }
};

std::unique_ptr<fx::Effect> CreateRecorder() {
  if (!g_rec.makeEffect) return nullptr;
  return std::make_unique<Recorder>();
}

const fx::ParamDef kParams[] = {
    {"Amount", fx::kParamStandard, 0.25f, "Look", nullptr, "0|100|%.0f %%"},
};

std::vector<std::string> g_log;
void CollectLog(const char* line) { g_log.emplace_back(line); }

}  // namespace

namespace fx {
// The count of 1 must match the length of kParams. Flags are 0 here, and the first test expects
// frames without a person.
const EffectDef kEffect = {"Rec1", "Recorder", "rec", "records frames", 0, kParams, 1,
                           CreateRecorder};
}  // namespace fx

namespace {

class FrameLoop : public fxtest::GlTest {
 protected:
  // The base class goes first, as the textures below need its context. Resetting the record here
  // also restores both switches, so a test that turns one off cannot affect the next.
  void SetUp() override {
    fxtest::GlTest::SetUp();
    g_rec = Record();
    g_log.clear();
    FFGLLog::SetCallback(CollectLog);
    in = fxtest::MakeRgba8Texture(8, 4, nullptr, nullptr);
    out = fxtest::MakeRgba8Texture(W, H, nullptr, &fbo);
    // Only 6 of the texture's 8 columns hold picture, but all 4 rows do. That is why the frames
    // report inMax as 6/8 = 0.75 and 4/4 = 1.
    tex = FFGLTextureStruct{6, 4, 8, 4, in};
    inputs[0] = &tex;
    data = ProcessOpenGLStruct{1, inputs, fbo};
  }
  void TearDown() override {
    FFGLLog::SetCallback(nullptr);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
  }
  // The instance as the FFGL layer prepares it: defaults applied, GL initialised.
  std::unique_ptr<fx::FxPlugin> Make() {
    auto p = std::make_unique<fx::FxPlugin>();
    for (unsigned i = 0; i < p->GetNumParams(); ++i) {
      // Sends each default through the setter, so the values pass the same clamping as values from
      // a host.
      p->SetFloatParameter(i, p->FindParamInfo(i)->defaultValue);
    }
    FFGLViewportStruct vp{0, 0, W, H};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(p->InitGL(&vp), FF_SUCCESS);
    return p;
  }

  static constexpr uint32_t W = 16, H = 9;
  GLuint in = 0, out = 0, fbo = 0;
  FFGLTextureStruct tex{};
  FFGLTextureStruct* inputs[1] = {nullptr};
  ProcessOpenGLStruct data{};
};

TEST_F(FrameLoop, FramesCarryTimeIndexInputAndDefaults) {
  auto p = Make();
  ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  ASSERT_EQ(g_rec.frames.size(), 2u);
  const fx::Frame& f0 = g_rec.frames[0];
  EXPECT_EQ(f0.width, 16);
  EXPECT_EQ(f0.height, 9);
  EXPECT_EQ(f0.time, 0.0);
  // The first frame has no predecessor to measure from, so it gets a nominal 1/60 s, while effect
  // time starts at 0.
  EXPECT_DOUBLE_EQ(f0.delta, 1.0 / 60.0);
  EXPECT_EQ(f0.frameIndex, 0);
  EXPECT_EQ(f0.inTex, in);
  EXPECT_FLOAT_EQ(f0.inMax[0], 0.75f);
  EXPECT_FLOAT_EQ(f0.inMax[1], 1.0f);
  EXPECT_EQ(f0.fbo, fbo);
  EXPECT_FALSE(f0.person);
  EXPECT_FLOAT_EQ(f0.mix, 1.0f);
  EXPECT_FLOAT_EQ(g_rec.firstValue[0], 0.25f);
  EXPECT_FLOAT_EQ(f0.bpm, 120.0f);
  ASSERT_NE(f0.subjectInfo, nullptr);
  EXPECT_FALSE(f0.subjectInfo->hasPerson);
  EXPECT_FLOAT_EQ(f0.subjectInfo->box[0], 0.3f);
  EXPECT_FLOAT_EQ(f0.subjectInfo->head[2], 0.06f);
  // The mask is the 1x1 white texture.
  ASSERT_NE(f0.maskTex, 0u);
  std::vector<uint8_t> mask = fxtest::ReadTexture(f0.maskTex, 1, 1);
  EXPECT_EQ(mask[0], 255);

  const fx::Frame& f1 = g_rec.frames[1];
  EXPECT_EQ(f1.frameIndex, 1);
  EXPECT_GE(f1.delta, 0.0);
  EXPECT_LT(f1.delta, 0.25);
  // With time 0 on the first frame, the second frame's time is about one delta. The factor leaves
  // room for rounding.
  EXPECT_GE(f1.time, f1.delta * 0.999);
  EXPECT_EQ(g_rec.boundFbo[0], static_cast<GLint>(fbo));

  // The effect drew into the host's framebuffer and GL is back as the host expects.
  EXPECT_EQ(fxtest::ReadPixels(fbo, 3, 3, 1, 1), (std::vector<uint8_t>{0, 255, 0, 255}));
  fxtest::GlState s = fxtest::SnapshotGlState();
  EXPECT_EQ(fxtest::ContractViolations(s, fbo), "");
  EXPECT_EQ(s.viewport[2], 16);
  EXPECT_EQ(s.viewport[3], 9);
  EXPECT_EQ(p->DeInitGL(), FF_SUCCESS);
}

TEST_F(FrameLoop, CopyFramesSkipTheEffectAndRestartItOnce) {
  auto p = Make();
  const unsigned mix = static_cast<unsigned>(p->MixIndex());
  // Values up to 0.002 take the copy path and 0.0021 already renders. So 0.002 and 0.0 form one
  // run of copies and 0.001 another, which gives four renders and two restarts over seven frames,
  // however long each run is.
  const float sequence[] = {1.0f, 0.002f, 0.0f, 0.0021f, 0.5f, 0.001f, 1.0f};
  for (float m : sequence) {
    ASSERT_EQ(p->SetFloatParameter(mix, m), FF_SUCCESS);
    ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS) << m;
  }
  EXPECT_EQ(p->FrameCount(), 7);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"init", "render", "restart", "render",
                                                   "render", "restart", "render"}));
  ASSERT_EQ(g_rec.frames.size(), 4u);
  EXPECT_EQ(g_rec.frames[1].frameIndex, 3);  // copy frames advance the index too
  EXPECT_FLOAT_EQ(g_rec.frames[1].mix, 0.0021f);
  EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), fbo), "");
  p->DeInitGL();
}

TEST_F(FrameLoop, UnusableFramesFailAndCountNothing) {
  auto p = Make();
  FFGLTextureStruct noName{6, 4, 8, 4, 0};
  FFGLTextureStruct noWidth{6, 4, 0, 4, in};
  FFGLTextureStruct noHeight{6, 4, 8, 0, in};
  // Each entry has the shape of a one-element input list: no texture name, no hardware width, no
  // hardware height, and a null texture pointer.
  FFGLTextureStruct* lists[][1] = {{&noName}, {&noWidth}, {&noHeight}, {nullptr}};
  for (auto& list : lists) {
    ProcessOpenGLStruct bad{1, list, fbo};
    EXPECT_EQ(p->ProcessOpenGL(&bad), FF_FAIL);
  }
  ProcessOpenGLStruct none{0, inputs, fbo};
  EXPECT_EQ(p->ProcessOpenGL(&none), FF_FAIL);
  EXPECT_EQ(p->ProcessOpenGL(nullptr), FF_FAIL);
  EXPECT_EQ(p->FrameCount(), 0);

  // An output width of 0 is refused where it arrives, so no frame ever meets it; the size
  // stays, and none of the failed frames moved the clock.
  FFGLViewportStruct zero{0, 0, 0, H};
  EXPECT_EQ(p->Resize(&zero), FF_FAIL);
  ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  ASSERT_EQ(g_rec.frames.size(), 1u);
  EXPECT_EQ(g_rec.frames[0].frameIndex, 0);
  EXPECT_EQ(g_rec.frames[0].width, static_cast<int32_t>(W));
  EXPECT_EQ(g_rec.frames[0].delta, 1.0 / 60.0);
  // The refused frames left no trace in the effect either, not even a restart.
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"init", "render"}));
  p->DeInitGL();

  // After DeInitGL nothing is drawn.
  EXPECT_EQ(p->ProcessOpenGL(&data), FF_FAIL);
}

// Sleeps for real, since the plug-in reads its own clock. The lower bounds hold on a slow machine,
// but a stall of a second or more around the first sleep would restart time early and fail the
// test.
TEST_F(FrameLoop, APauseOverOneSecondRestartsEffectTime) {
  auto p = Make();
  ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  ASSERT_EQ(g_rec.frames.size(), 3u);
  // Effect time follows the true elapsed time, at least 0.3 s, although the delta of the same
  // frame is capped at 0.25 s.
  EXPECT_GE(g_rec.frames[1].time, 0.3);
  EXPECT_GE(g_rec.frames[1].delta, 0.25);  // limited to 0.25 s
  EXPECT_LE(g_rec.frames[1].delta, 0.25);
  // The 1.1 s gap sets time back to 0. The delta stays at the cap instead of returning to 1/60,
  // and the frame index counts on.
  EXPECT_EQ(g_rec.frames[2].time, 0.0);
  EXPECT_EQ(g_rec.frames[2].delta, 0.25);
  EXPECT_EQ(g_rec.frames[2].frameIndex, 2);
  p->DeInitGL();
}

TEST_F(FrameLoop, FailedInitLogsAndDeInitCleansUp) {
  g_rec.initResult = false;
  // Built directly, because Make expects InitGL to succeed.
  fx::FxPlugin p;
  FFGLViewportStruct vp{0, 0, W, H};
  EXPECT_EQ(p.InitGL(&vp), FF_FAIL);
  EXPECT_FALSE(p.GlReady());
  EXPECT_EQ(g_log, (std::vector<std::string>{"Recorder: GL init failed"}));
  EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), 0), "");
  EXPECT_EQ(p.DeInitGL(), FF_SUCCESS);
  // The effect gets its DeInitGL even though its InitGL returned false, so it can release whatever
  // it had created before failing.
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"init", "deinit"}));
  EXPECT_EQ(p.ProcessOpenGL(&data), FF_FAIL);
}

TEST_F(FrameLoop, WithoutEffectInitSucceedsButFramesFail) {
  // Has to come before Make, whose constructor call runs the factory.
  g_rec.makeEffect = false;
  auto p = Make();
  EXPECT_TRUE(p->GlReady());
  EXPECT_EQ(p->ProcessOpenGL(&data), FF_FAIL);
  EXPECT_EQ(p->FrameCount(), 0);
  EXPECT_EQ(p->DeInitGL(), FF_SUCCESS);
}

TEST_F(FrameLoop, InitDeInitCyclesAndManyInstancesLeakNoGlObject) {
  // Taken after SetUp, so the fixture's own textures and framebuffer are part of the baseline and
  // cancel out in the final comparison.
  const fxtest::LiveObjects before = fxtest::CountLiveObjects();
  {
    auto p = Make();
    // Each round ends initialised, so the next one starts with a usable instance and the last
    // leaves live objects for the check below.
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
      p->DeInitGL();
      FFGLViewportStruct vp{0, 0, W, H};
      ASSERT_EQ(p->InitGL(&vp), FF_SUCCESS);
    }
    // Shows that the counter does see the plug-in's programs; without this, the equality at the
    // end could hold for a counter that sees nothing.
    EXPECT_GT(fxtest::CountLiveObjects().programs, before.programs);
    p->DeInitGL();
  }
  // Twenty instances hold their GL objects at the same time, and each draws before the first is
  // torn down, so objects wrongly shared between instances would show up.
  std::vector<std::unique_ptr<fx::FxPlugin>> many;
  for (int i = 0; i < 20; ++i) many.push_back(Make());
  for (auto& p : many) ASSERT_EQ(p->ProcessOpenGL(&data), FF_SUCCESS);
  for (auto& p : many) p->DeInitGL();
  many.clear();
  EXPECT_EQ(fxtest::CountLiveObjects(), before);
}

}  // namespace
