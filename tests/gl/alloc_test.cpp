// A frame of the single-pass effect allocates nothing: global operator new is replaced in this
// binary and counted on the rendering thread around fx::BindCommon and a whole Render, after
// warm-up frames have filled the uniform cache (and let the driver build its draw variants).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"
#include "fx/gl/state.h"
#include "fx/gl/texture.h"
#include "tests/support/gl_context.h"

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

// One out-of-line release for every delete, so the compiler does not pair an inlined malloc
// with a delete expression and warn about a mismatch that is not there.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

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

  t_allocations = 0;
  t_counting = true;
  fx::BindCommon(pass->program, frame, fx::kEffect.paramCount);
  t_counting = false;
  EXPECT_EQ(t_allocations, 0) << "BindCommon";

  t_allocations = 0;
  t_counting = true;
  for (int i = 3; i < 6; ++i) {
    frame.frameIndex = i;
    frame.time = i / 60.0;
    effect->Render(frame);
  }
  t_counting = false;
  EXPECT_EQ(t_allocations, 0) << "Render";

  // The counter works: the first lookup of a new name does allocate.
  t_allocations = 0;
  t_counting = true;
  pass->program.Loc("uANameLongEnoughToNeedTheHeap");
  t_counting = false;
  EXPECT_GT(t_allocations, 0);

  fx::ResetState();
  effect->DeInitGL();
  fx::DestroyTex(in);
  fx::DestroyTex(mask);
  fx::DestroyTarget(out);
}

}  // namespace
