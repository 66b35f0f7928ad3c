// The render thread's plain helpers: mask and analysis sizes, taking a published result, applying
// it to the smoothed record and the smoothing itself. No GL, no worker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fx/subject/subject.h"

namespace {

// One input size with the mask size and analysis height expected for it; the analysis width needs
// no field because the test expects 256 for every input.
struct SizeCase {
  int width, height;
  int maskW, maskH;
  int anaH;
};

TEST(SubjectSizes, FinalMaskAndAnalysisImage) {
  // The mask's longer side is capped at 1280 and smaller inputs keep their size. Fractions are
  // cut: 1300 x 1000 gives 1000 * 1280 / 1300 = 984.6, so 984. For 1000 x 3000 the width 426.7
  // becomes 426 and the height is 3 * 426 = 1278, not 1280. No side falls below 1, even for 4000 x
  // 2 or an empty input. The analysis height changes between the aspects 1.299 (256) and 1.3
  // (144).
  const SizeCase cases[] = {
      {1920, 1080, 1280, 720, 144}, {1080, 1920, 720, 1280, 256}, {3840, 2160, 1280, 720, 144},
      {640, 480, 640, 480, 144},    {1280, 1024, 1280, 1024, 256}, {800, 600, 800, 600, 144},
      {1300, 1000, 1280, 984, 144}, {1299, 1000, 1280, 985, 256},  {1000, 3000, 426, 1278, 256},
      {1, 1, 1, 1, 256},            {2, 1, 2, 1, 144},             {1, 2, 1, 2, 256},
      {4000, 2, 1280, 1, 144},      {0, 0, 1, 1, 256},
  };
  for (const SizeCase& c : cases) {
    const fx::PixelSize mask = fx::FinalMaskSize(c.width, c.height);
    EXPECT_EQ(mask.w, c.maskW) << c.width << "x" << c.height;
    EXPECT_EQ(mask.h, c.maskH) << c.width << "x" << c.height;
    const fx::PixelSize ana = fx::AnalysisSize(fx::InputAspect(c.width, c.height));
    EXPECT_EQ(ana.w, 256) << c.width << "x" << c.height;
    EXPECT_EQ(ana.h, c.anaH) << c.width << "x" << c.height;
  }
}

// What the worker leaves behind at publication.
void Publish(fx::Subject& s, fxnn::PageVector<uint8_t> mask, int w, int h, const fx::SubjectInfo& r) {
  // The mask, its size, the record and the counter change under one lock, so a reader holding the
  // same mutex can't pair a new mask with an old size.
  std::lock_guard<std::mutex> lock(s.handOff->mx);
  // The by-value parameter gives its buffer away without copying pixels; the previous mask leaves
  // in `mask` and is freed on return.
  s.handOff->outMask.swap(mask);
  s.handOff->outW = w;
  s.handOff->outH = h;
  s.handOff->shared = r;
  // The counter marks a result as new: a take brings `consumed` level with it, and the next take
  // then finds nothing.
  ++s.handOff->produced;
}

TEST(SubjectResults, TakeResultOncePerPublication) {
  fx::Subject s;
  int uploads = 0;
  int lastW = 0, lastH = 0;
  uint8_t first = 0;
  // Stands in for the texture upload. One byte identifies a mask because each published mask is
  // filled with a single value; reading mask[0] also means an empty mask must never get here.
  auto upload = [&](const uint8_t* mask, int w, int h) {
    ++uploads;
    lastW = w;
    lastH = h;
    first = mask[0];
  };
  fx::SubjectInfo r;
  EXPECT_FALSE(s.TakeResult(upload, r));  // nothing published

  fx::SubjectInfo a;
  a.coverage = 0.25f;
  Publish(s, fxnn::PageVector<uint8_t>(256 * 144, 7), 256, 144, a);
  ASSERT_TRUE(s.TakeResult(upload, r));
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(lastW, 256);
  EXPECT_EQ(lastH, 144);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(r.coverage, 0.25f);
  EXPECT_EQ(s.handOff->consumed, s.handOff->produced);
  EXPECT_FALSE(s.TakeResult(upload, r));  // already taken

  // Two publications before the next take: only the newer one is uploaded.
  fx::SubjectInfo b;
  b.coverage = 0.5f;
  Publish(s, fxnn::PageVector<uint8_t>(256 * 256, 9), 256, 256, a);
  Publish(s, fxnn::PageVector<uint8_t>(256 * 256, 11), 256, 256, b);
  ASSERT_TRUE(s.TakeResult(upload, r));
  EXPECT_EQ(uploads, 2);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(lastH, 256);
  EXPECT_EQ(r.coverage, 0.5f);

  // A publication without a mask is not taken.
  Publish(s, {}, 0, 0, a);
  EXPECT_FALSE(s.TakeResult(upload, r));
  EXPECT_EQ(uploads, 2);
}

// Geometry, luma, coverage and motion all derive from x, so going from Result(0.2f) to
// Result(0.6f) moves each of them by 0.4. The other fields, box[1] among them, keep their
// defaults.
fx::SubjectInfo Result(float x) {
  fx::SubjectInfo r;
  r.hasPerson = true;
  r.box[0] = x;
  r.box[2] = x + 0.2f;
  r.head[0] = x + 0.1f;
  r.personLuma[1] = x;
  r.frameLuma[1] = x;
  r.coverage = x;
  r.motion = x;
  r.alphaMatte = true;
  return r;
}

TEST(SubjectResults, FirstResultIsTakenWholeLaterOnesThroughTheSmoothing) {
  fx::Subject s;
  s.Smooth(0.1);  // nothing before the first result
  EXPECT_EQ(s.info.box[0], fx::SubjectInfo().box[0]);

  s.ApplyResult(Result(0.2f));
  EXPECT_TRUE(s.haveInfo);
  EXPECT_EQ(s.info.box[0], 0.2f);
  EXPECT_EQ(s.info.head[0], Result(0.2f).head[0]);
  EXPECT_EQ(s.info.personLuma[1], 0.2f);

  // Each flag is the opposite of the one in the first result, so a flag that failed to jump would
  // show.
  fx::SubjectInfo next = Result(0.6f);
  next.hasPerson = false;
  next.hasFace = true;
  next.faceScore = 0.9f;
  next.alphaMatte = false;
  s.ApplyResult(next);
  // The flags, score, coverage and motion jump; the geometry and luma wait for Smooth.
  EXPECT_FALSE(s.info.hasPerson);
  EXPECT_TRUE(s.info.hasFace);
  EXPECT_EQ(s.info.faceScore, 0.9f);
  EXPECT_EQ(s.info.coverage, 0.6f);
  EXPECT_EQ(s.info.motion, 0.6f);
  EXPECT_FALSE(s.info.alphaMatte);
  EXPECT_EQ(s.info.box[0], 0.2f);
  EXPECT_EQ(s.info.personLuma[1], 0.2f);
  // The new geometry is kept in `latest` as the target that Smooth moves `info` towards.
  EXPECT_EQ(s.latest.box[0], 0.6f);
}

struct SmoothCase {
  double dt;
  // The share of the remaining distance covered in one step, 1 - exp(-k * dt), with k = 14 for
  // geometry and 3 for luma. At 1/60 that is about 0.208 and 0.049, so box[0] goes from 0.2 to
  // about 0.283 and the luma to about 0.220.
  float geometry, luma;  // rates
};

TEST(SubjectResults, SmoothingRates) {
  const SmoothCase cases[] = {
      {1.0 / 60, static_cast<float>(1 - std::exp(-14.0 / 60)), static_cast<float>(1 - std::exp(-3.0 / 60))},
      {0.25, static_cast<float>(1 - std::exp(-3.5)), static_cast<float>(1 - std::exp(-0.75))},
      {0.0, 0.0f, 0.0f},
      {-0.5, 0.0f, 0.0f},  // a clock that went backwards freezes the record
  };
  for (const SmoothCase& c : cases) {
    fx::Subject s;
    // The first result fills the record whole and the second only sets the target, which leaves a
    // known gap of 0.4 for a single Smooth step.
    s.ApplyResult(Result(0.2f));
    s.ApplyResult(Result(0.6f));
    s.Smooth(c.dt);
    EXPECT_FLOAT_EQ(s.info.box[0], 0.2f + 0.4f * c.geometry) << "dt " << c.dt;
    EXPECT_FLOAT_EQ(s.info.box[2], 0.4f + 0.4f * c.geometry) << "dt " << c.dt;
    EXPECT_FLOAT_EQ(s.info.head[0], 0.3f + 0.4f * c.geometry) << "dt " << c.dt;
    EXPECT_FLOAT_EQ(s.info.personLuma[1], 0.2f + 0.4f * c.luma) << "dt " << c.dt;
    EXPECT_FLOAT_EQ(s.info.frameLuma[1], 0.2f + 0.4f * c.luma) << "dt " << c.dt;
    EXPECT_EQ(s.info.box[1], Result(0).box[1]) << "dt " << c.dt;  // equal values stay put
  }
}

TEST(SubjectResults, FaceBoxJumpsFirstThenFollowsAndHoldsWithoutAFace) {
  fx::Subject s;
  // A first result without a face uses up the whole-record take, so the face box below has to
  // arrive through Smooth.
  s.ApplyResult(Result(0.2f));
  fx::SubjectInfo face = Result(0.2f);
  face.hasFace = true;
  const float box[4] = {0.4f, 0.5f, 0.6f, 0.8f};
  std::copy(box, box + 4, face.face);
  s.ApplyResult(face);
  s.Smooth(1.0 / 60);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.info.face[k], box[k]) << k;  // never set before: a jump

  fx::SubjectInfo moved = face;
  // Each edge now has 0.1 to go, and one step at the geometry rate covers about 0.021 of it:
  // face[0] goes from 0.4 to about 0.421.
  for (float& v : moved.face) v += 0.1f;
  s.ApplyResult(moved);
  s.Smooth(1.0 / 60);
  const float a = static_cast<float>(1 - std::exp(-14.0 / 60));
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(s.info.face[k], box[k] + 0.1f * a) << k;

  fx::SubjectInfo lost = Result(0.2f);  // no face in the newest result: the box holds
  s.ApplyResult(lost);
  const float held = s.info.face[0];
  // A step this long would cover about 97 % of any gap, so a box that was still following its
  // target would visibly move.
  s.Smooth(0.25);
  EXPECT_EQ(s.info.face[0], held);
  // The flag drops at once while the box stays, so the box alone doesn't tell whether a face is
  // present.
  EXPECT_FALSE(s.info.hasFace);
}

}  // namespace
