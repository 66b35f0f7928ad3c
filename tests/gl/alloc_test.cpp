// A frame of the single-pass effect allocates nothing: global operator new is replaced in this
// binary (alloc_counter) and counted on the rendering thread around fx::BindCommon and a whole Render, after
// warm-up frames have filled the uniform cache (and let the driver build its draw variants).
#include <gtest/gtest.h>

#include <memory>

#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"
#include "fx/gl/state.h"
#include "fx/gl/texture.h"
#include "tests/support/gl_context.h"
#include "tools/common/alloc_counter.h"

namespace {

class AllocTest : public fxtest::GlTest {};

TEST_F(AllocTest, FrameAllocatesNothing) {
  std::unique_ptr<fx::Effect> effect = fx::kEffect.create();
  ASSERT_TRUE(effect->InitGL());
  auto* pass = dynamic_cast<fx::PassEffect*>(effect.get());
  ASSERT_NE(pass, nullptr);
  fx::Tex in;
  fx::Tex mask;
  fx::Target out;
  const uint8_t texel[4] = {90, 120, 30, 255};
  const uint8_t white = 255;
  ASSERT_TRUE(fx::CreateTex(in, 1, 1, GL_RGBA8, true, false, texel, 0, 0));
  ASSERT_TRUE(fx::CreateTex(mask, 1, 1, GL_R8, true, false, &white, 0, 0));
  ASSERT_TRUE(fx::CreateTarget(out, 64, 36, GL_RGBA8, false, false));
  const float values[8] = {0.0f, 0.3f, 0.6f, 0.5f, 0.0f, 0.4f, 0.55f, 1.0f};
  const fx::SubjectInfo subject;
  fx::Frame frame;
  frame.width = 64;
  frame.height = 36;
  frame.inTex = in.id;
  frame.maskTex = mask.id;
  frame.subjectInfo = &subject;
  frame.fbo = out.fbo;
  frame.values = values;
  frame.mix = 1.0f;

  for (int i = 0; i < 3; ++i) {
    frame.frameIndex = i;
    effect->Render(frame);
    fx::ResetState();
  }
  glFinish();

  fxhost::ResetThreadAllocationCount();
  fxhost::CountThreadAllocations(true);
  fx::BindCommon(pass->program, frame, fx::kEffect.paramCount);
  fxhost::CountThreadAllocations(false);
  EXPECT_EQ(fxhost::ThreadAllocationCount(), 0) << "BindCommon";

  fxhost::ResetThreadAllocationCount();
  fxhost::CountThreadAllocations(true);
  for (int i = 3; i < 6; ++i) {
    frame.frameIndex = i;
    frame.time = i / 60.0;
    effect->Render(frame);
  }
  fxhost::CountThreadAllocations(false);
  EXPECT_EQ(fxhost::ThreadAllocationCount(), 0) << "Render";

  // The counter works: the first lookup of a new name does allocate.
  fxhost::ResetThreadAllocationCount();
  fxhost::CountThreadAllocations(true);
  pass->program.Loc("uANameLongEnoughToNeedTheHeap");
  fxhost::CountThreadAllocations(false);
  EXPECT_GT(fxhost::ThreadAllocationCount(), 0);

  fx::ResetState();
  effect->DeInitGL();
  fx::DestroyTex(in);
  fx::DestroyTex(mask);
  fx::DestroyTarget(out);
}

}  // namespace
