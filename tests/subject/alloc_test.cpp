// The worker allocates nothing per frame once every network and buffer has been used at its
// size: global operator new is counted in this binary (alloc_counter). Switching between the
// square and the landscape network, with and without a face crop, loads nothing again.
#include <gtest/gtest.h>

#include <vector>

#include "downsample.h"
#include "fx/subject/subject.h"
#include "subject_test_util.h"
#include "tools/common/alloc_counter.h"

namespace {

using fxsubject_test::Feed;
using fxsubject_test::Photo;

struct Frame {
  std::vector<uint8_t> bytes;
  int h;
  bool face;
};

TEST(SubjectAlloc, SteadyStateFramesAllocateNothing) {
  const fxnn_tool::Roi crop{0.25f, 0.6f, 0.35f, 0.35f};
  const float roi[4] = {crop.x, crop.y, crop.w, crop.h};
  const Frame sq{fxnn_tool::Readback(Photo(), 256, 256, nullptr), 256, false};
  const Frame sqFace{fxnn_tool::Readback(Photo(), 256, 256, &crop), 256, true};
  const Frame land{fxnn_tool::Readback(Photo(), 256, 144, nullptr), 144, false};
  const Frame landFace{fxnn_tool::Readback(Photo(), 256, 144, &crop), 144, true};

  fx::Subject s;
  ASSERT_TRUE(s.StartWorker(0.0));
  uint64_t n = 0;
  auto run = [&](const Frame& f) {
    Feed(s, f.bytes, 256, f.h, f.face, roi);
    ++n;
    fxsubject_test::WaitFor(s, [&] { return s.handOff->produced >= n && !s.handOff->busy; });
  };
  // Both alternating pixel buffers and both mask buffers reach their largest size; every network
  // is loaded.
  for (const Frame* f : {&sqFace, &sqFace, &land, &landFace, &sq, &sqFace}) run(*f);
  {
    std::lock_guard<std::mutex> lock(s.handOff->mx);
    ASSERT_TRUE(s.handOff->shared.hasFace);  // the face network ran
  }

  const long before = fxhost::AllocationCount();
  for (const Frame* f : {&land, &sqFace, &landFace, &sq, &land, &sq, &sqFace}) run(*f);
  const long allocations = fxhost::AllocationCount() - before;
  EXPECT_EQ(allocations, 0);
  s.StopWorker();
}

}  // namespace
