// The worker allocates nothing per frame once every network and buffer has been used at its
// size: global operator new is counted in this binary (alloc_counter), and so are the blocks of
// pages the engine and the worker take for their large buffers. Switching between the square and
// the landscape network, with and without a face crop, loads nothing again. A worker that leaves
// gives all of it back (glibc's heap statistics, where available, and the pages in use).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "downsample.h"
#include "fx/subject/subject.h"
#include "fxnn/pages.h"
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
  s.hooks.idleSeconds = 1e6;  // one worker, whose networks stay loaded, sees every frame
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
  const long blocksBefore = fxnn::PageBlocksTaken();
  for (const Frame* f : {&land, &sqFace, &landFace, &sq, &land, &sq, &sqFace}) run(*f);
  const long allocations = fxhost::AllocationCount() - before;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(fxnn::PageBlocksTaken() - blocksBefore, 0);
  s.StopWorker();
}

#if defined(__GLIBC__)
// Bytes allocated and not yet freed, over every malloc arena and mapped chunk, and in the blocks
// of pages taken outside malloc.
std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd + fxnn::PageBytesInUse();
}

// A worker loads all three networks, then leaves when idle: the heap is back where it was but for
// the published mask the facility keeps.
TEST(SubjectAlloc, AWorkerThatLeavesReleasesItsNetworksAndBuffers) {
  const fxnn_tool::Roi crop{0.25f, 0.6f, 0.35f, 0.35f};
  const float roi[4] = {crop.x, crop.y, crop.w, crop.h};
  const std::vector<uint8_t> square = fxnn_tool::Readback(Photo(), 256, 256, &crop);
  const std::vector<uint8_t> land = fxnn_tool::Readback(Photo(), 256, 144, &crop);
  fx::Subject s;
  s.hooks.idleSeconds = 0.3;
  const std::size_t before = HeapInUse();
  ASSERT_TRUE(s.StartWorker(0.0));
  Feed(s, square, 256, 256, true, roi);
  fxsubject_test::WaitFor(s, [&] { return s.handOff->produced >= 1 && !s.handOff->busy; });
  Feed(s, land, 256, 144, true, roi);
  fxsubject_test::WaitFor(s, [&] { return s.handOff->produced >= 2 && !s.handOff->busy; });
  const std::size_t working = HeapInUse();
  for (int i = 0; i < 10000 && s.handOff.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(s.handOff.use_count(), 1) << "the worker did not leave";
  const std::size_t after = HeapInUse();
  EXPECT_GT(working, before + (std::size_t{1} << 20)) << "the networks allocate";
  EXPECT_LT(after, before + (std::size_t{256} << 10))
      << "before " << before << ", working " << working << ", after " << after;
}
#endif

}  // namespace
