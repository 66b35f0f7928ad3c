// The analysis worker without GL: frames go in through the render thread's hand-off functions from
// the test thread, as Update hands them over, and the published mask and records are read back
// under the facility's lock. The frames are the sample photograph passed through the CPU copy of
// the GPU down-sampling. Waiting is done on the published state itself, never on a clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bad_model.h"
#include "downsample.h"
#include "fx/fx_log.h"
#include "fx/subject/subject.h"
#include "hold_worker.h"
#include "subject_test_util.h"
#include "tests/gl/log_capture.h"

namespace {

using fxnn_tool::Image;
using fxnn_tool::Roi;
using fxsubject_test::kBadModel;
using fxsubject_test::Feed;
using fxsubject_test::Hold;
using fxsubject_test::Photo;
using fxsubject_test::Snapshot;
using fxsubject_test::WaitForResult;

// Mask byte at photograph pixel (x, y down) of a w x h mask whose rows are bottom-up.
int MaskAt(const Snapshot& s, int x, int y) {
  const int mx = x * s.w / 512;
  const int my = s.h - 1 - y * s.h / 512;
  return s.mask[static_cast<size_t>(my) * s.w + mx];
}

// The photograph mirrored left to right: a different picture of the same size.
Image MirroredPhoto() {
  Image mirror = Photo();
  for (int y = 0; y < mirror.height; ++y)
    for (int x = 0; x < mirror.width / 2; ++x)
      for (int k = 0; k < 4; ++k)
        std::swap(mirror.rgba[(y * mirror.width + x) * 4 + k],
                  mirror.rgba[(y * mirror.width + mirror.width - 1 - x) * 4 + k]);
  return mirror;
}

TEST(SubjectWorker, FindsTheAstronautAndThenHerFace) {
  fx::Subject s;
  ASSERT_TRUE(s.StartWorker(0.0));
  const std::vector<uint8_t> frame = fxnn_tool::Readback(Photo(), 256, 256, nullptr);
  Feed(s, frame, 256, 256, false, nullptr);
  const Snapshot first = WaitForResult(s, 1);
  ASSERT_EQ(first.w, 256);
  ASSERT_EQ(first.h, 256);
  ASSERT_EQ(first.mask.size(), 256u * 256u);
  const fx::SubjectInfo& r = first.info;
  EXPECT_TRUE(r.hasPerson);
  EXPECT_EQ(r.motion, 0.0f);  // the first frame is not filtered
  EXPECT_FALSE(r.hasFace);    // no crop yet
  EXPECT_GT(r.coverage, 0.3f);
  EXPECT_LT(r.coverage, 0.8f);
  // The astronaut fills the lower frame from the left edge; her hair is near the top.
  EXPECT_LT(r.box[0], 0.2f);
  EXPECT_GT(r.box[2], 0.6f);
  EXPECT_LT(r.box[1], 0.1f);
  EXPECT_GT(r.box[3], 0.85f);
  // Head: over the face (x 175..275 of 512), in the upper part of the head (y 40..190, down).
  EXPECT_GT(r.head[0], 0.34f);
  EXPECT_LT(r.head[0], 0.54f);
  EXPECT_GT(r.head[1], 1 - 190 / 512.0f);
  EXPECT_LT(r.head[1], 1 - 30 / 512.0f);
  EXPECT_GT(r.head[2], 0.04f);
  EXPECT_LT(r.head[2], 0.15f);
  // Mask bytes, rows bottom-up: the face and the suit are in, the backdrop is out.
  EXPECT_GT(MaskAt(first, 222, 120), 200) << "face";
  EXPECT_GT(MaskAt(first, 200, 330), 200) << "suit";
  EXPECT_LT(MaskAt(first, 480, 20), 50) << "backdrop, top right";
  EXPECT_LT(MaskAt(first, 340, 60), 50) << "backdrop beside the hair";
  // The worker chose the next crop around the head: 4.2 radii high, square in pixels.
  EXPECT_NEAR(first.faceRoi[3], 4.2f * r.head[2], 1e-5f);
  EXPECT_NEAR(first.faceRoi[2], first.faceRoi[3], 1e-5f);  // aspect 1 stored by the test
  EXPECT_NEAR(first.faceRoi[0] + first.faceRoi[2] / 2, r.head[0], 1e-5f);

  // Second frame, as Update takes it after a result with a person: the same picture plus the
  // face crop of that region.
  const Roi crop{first.faceRoi[0], first.faceRoi[1], first.faceRoi[2], first.faceRoi[3]};
  const std::vector<uint8_t> withFace = fxnn_tool::Readback(Photo(), 256, 256, &crop);
  Feed(s, withFace, 256, 256, true, first.faceRoi);
  const Snapshot second = WaitForResult(s, 2);
  const fx::SubjectInfo& f = second.info;
  EXPECT_EQ(f.motion, 0.0f);  // the same picture again: the filter sees no change
  EXPECT_EQ(second.mask, first.mask);
  ASSERT_TRUE(f.hasFace);
  EXPECT_GT(f.faceScore, 0.8f);
  const float cx = (f.face[0] + f.face[2]) / 2 * 512, cy = (1 - (f.face[1] + f.face[3]) / 2) * 512;
  EXPECT_TRUE(cx > 195 && cx < 255 && cy > 95 && cy < 165) << "face centre " << cx << "," << cy;
  EXPECT_GT((f.face[2] - f.face[0]) * 512, 60);
  EXPECT_LT((f.face[2] - f.face[0]) * 512, 160);
  // The next crop now follows the face: 2.1 face heights.
  EXPECT_NEAR(second.faceRoi[3], std::clamp(2.1f * (f.face[3] - f.face[1]), 0.06f, 1.0f), 1e-5f);
  s.StopWorker();
}

TEST(SubjectWorker, TemporalFilterRestartsOnTheFirstFrameAndOnASizeChange) {
  fx::Subject s;
  s.hooks.idleSeconds = 1e6;  // one worker sees every frame, however slowly they are made
  ASSERT_TRUE(s.StartWorker(0.0));
  // Two different pictures: the photograph and its mirror image.
  const Image mirror = MirroredPhoto();
  struct Step {
    const Image* picture;
    int h;
    bool filtered;
  };
  const Step steps[] = {{&Photo(), 256, false}, {&mirror, 256, true}, {&Photo(), 144, false},
                        {&mirror, 144, true},   {&Photo(), 144, true}, {&mirror, 256, false}};
  uint64_t n = 0;
  for (const Step& step : steps) {
    Feed(s, fxnn_tool::Readback(*step.picture, 256, step.h, nullptr), 256, step.h, false, nullptr);
    const Snapshot r = WaitForResult(s, ++n);
    EXPECT_EQ(r.h, step.h) << "frame " << n;
    if (step.filtered) {
      EXPECT_GT(r.info.motion, 0.02f) << "frame " << n;
    } else {
      EXPECT_EQ(r.info.motion, 0.0f) << "frame " << n;
    }
  }
  s.StopWorker();
}

// Stability on the real networks. A still picture converges to the mask without smoothing
// (within 1 level), and the person leaving the picture clears her mask with the very next
// result whatever the Stability; Stability 0 publishes exactly the mask without smoothing.
TEST(SubjectWorker, StabilityConvergesAndLetsALeavingPersonGoAtOnce) {
  const std::vector<uint8_t> photo = fxnn_tool::Readback(Photo(), 256, 144, nullptr);
  Image grey = Photo();
  std::fill(grey.rgba.begin(), grey.rgba.end(), 128);
  const std::vector<uint8_t> empty = fxnn_tool::Readback(grey, 256, 144, nullptr);
  const float roi[4] = {0, 0, 0, 0};
  auto feed = [&](fx::Subject& s, const std::vector<uint8_t>& frame, float stability) {
    fxsubject_test::WaitUntilIdle(s);
    ASSERT_TRUE(s.HandOffIdle());
    s.HandOver(frame.data(), frame.size(), 256, 144, false, roi, stability);
    s.NotifyWorker();
  };
  std::vector<uint8_t> plain;
  for (float stability : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(stability);
    fx::Subject s;
    s.hooks.idleSeconds = 1e6;  // one worker, whose smoothing state carries over, sees every frame
    ASSERT_TRUE(s.StartWorker(0.0));
    uint64_t n = 0;
    Snapshot r;
    for (int i = 0; i < 40; ++i) {
      feed(s, photo, stability);
      r = WaitForResult(s, ++n);
    }
    if (stability == 0.0f) {
      plain = r.mask;
    } else {
      int worst = 0;
      for (size_t i = 0; i < plain.size(); ++i) {
        worst = std::max(worst, std::abs(r.mask[i] - plain[i]));
      }
      EXPECT_LE(worst, 1) << "the still picture's mask has not converged";
    }
    EXPECT_GT(MaskAt(r, 225, 120), 200) << "the face";
    feed(s, empty, stability);
    r = WaitForResult(s, ++n);
    EXPECT_LT(MaskAt(r, 225, 120), 30) << "the face one result after she left";
    EXPECT_LT(MaskAt(r, 200, 380), 30) << "the chest one result after she left";
    s.StopWorker();
  }
}

// Motion gating: a still picture runs the networks once, then not again until a second has
// passed; a changed picture, and the first face crop, are analysed at once. Analyses are counted
// as published results; the worker's clock is the test's.
std::atomic<double> g_clock{0.0};
double TestClock() { return g_clock.load(); }

TEST(SubjectWorker, StillPictureSkipsTheNetworksUntilASecondPassesOrItChanges) {
  fx::Subject s;
  s.skipStill = true;
  s.hooks.clock = &TestClock;
  s.hooks.idleSeconds = 1e6;  // one worker, whose gating state carries over, sees every frame
  ASSERT_TRUE(s.StartWorker(0.0));
  const std::vector<uint8_t> photo = fxnn_tool::Readback(Photo(), 256, 144, nullptr);
  const Image mirror = MirroredPhoto();
  const fxnn_tool::Roi crop{0.25f, 0.6f, 0.35f, 0.35f};
  const float roi[4] = {crop.x, crop.y, crop.w, crop.h};
  const std::vector<uint8_t> moved = fxnn_tool::Readback(mirror, 256, 144, nullptr);
  const std::vector<uint8_t> movedFace = fxnn_tool::Readback(mirror, 256, 144, &crop);
  struct Step {
    double now;
    const std::vector<uint8_t>* frame;
    bool face;
    uint64_t analyses;  // published results after the step
  } steps[] = {
      {0.0, &photo, false, 1},     {0.2, &photo, false, 1},      {0.5, &photo, false, 1},
      {0.99, &photo, false, 1},    {1.0, &photo, false, 2},      {1.1, &photo, false, 2},
      {1.2, &moved, false, 3},     {1.3, &moved, false, 3},      {1.4, &movedFace, true, 4},
      {1.5, &movedFace, true, 4},  {2.35, &movedFace, true, 4},  {2.4, &movedFace, true, 5},
  };
  for (const Step& step : steps) {
    g_clock = step.now;
    Feed(s, *step.frame, 256, 144, step.face, roi);
    fxsubject_test::WaitUntilIdle(s);
    std::lock_guard<std::mutex> lock(s.handOff->mx);
    EXPECT_EQ(s.handOff->produced, step.analyses) << "at " << step.now << " s";
  }
  s.StopWorker();
}

TEST(SubjectWorker, ExceptionSkipsTheFrameLogsOnceAndTheWorkerCarriesOn) {
  fxtest::LogCapture log;
  fx::Subject a, b;
  a.hooks.segSq = &kBadModel;
  b.hooks.segSq = &kBadModel;
  ASSERT_TRUE(a.StartWorker(0.0));
  ASSERT_TRUE(b.StartWorker(0.0));
  const std::vector<uint8_t> square = fxnn_tool::Readback(Photo(), 256, 256, nullptr);
  const std::vector<uint8_t> land = fxnn_tool::Readback(Photo(), 256, 144, nullptr);
  // A failed frame publishes nothing and leaves the worker idle again.
  for (fx::Subject* s : {&a, &b, &a}) {
    Feed(*s, square, 256, 256, false, nullptr);
    fxsubject_test::WaitUntilIdle(*s);
    std::lock_guard<std::mutex> lock(s->handOff->mx);
    EXPECT_EQ(s->handOff->produced, 0u);
  }
  // The landscape network loads fine: the same worker analyses the next frame.
  Feed(a, land, 256, 144, false, nullptr);
  EXPECT_TRUE(WaitForResult(a, 1).info.hasPerson);
  a.StopWorker();
  b.StopWorker();
  fx::LogFlush();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "analysis frame skipped (exception)");
}

// A stop while the worker holds a frame returns without waiting for it. The abandoned worker
// finishes that frame on its own (here after its facility is gone, on the real networks),
// publishes nothing, takes nothing more and lets go of the hand-off record.
TEST(SubjectWorker, StopDuringAnAnalysisDoesNotWaitAndPublishesNothing) {
  Hold hold;
  hold.Set(true);
  std::thread watchdog([&] { hold.ReleaseAfter(std::chrono::seconds(5)); });
  std::weak_ptr<fx::HandOff> record;
  {
    fx::Subject s;
    hold.Attach(s.hooks);
    record = s.handOff;
    ASSERT_TRUE(s.StartWorker(0.0));
    const std::vector<uint8_t> frame = fxnn_tool::Readback(Photo(), 256, 144, nullptr);
    Feed(s, frame, 256, 144, false, nullptr);
    hold.WaitTaken(1);

    // While the worker holds a frame, none of the render thread's steps waits for it.
    EXPECT_FALSE(s.HandOffIdle());
    EXPECT_FALSE(s.StoreAspect(1.5f));
    float roi[4];
    s.CopyFaceRoi(roi);
    fx::SubjectInfo r;
    EXPECT_FALSE(s.TakeResult([](const uint8_t*, int, int) {}, r));
    // A second frame may wait in the hand-off meanwhile (the render thread only hands over when
    // idle; the test does it to see that a stop drops it).
    {
      std::lock_guard<std::mutex> lock(s.handOff->mx);
      EXPECT_TRUE(s.handOff->busy);
      EXPECT_FALSE(s.handOff->pending);
    }
    s.HandOver(frame.data(), frame.size(), 256, 144, false, roi);
    s.NotifyWorker();

    s.StopWorker();
    EXPECT_FALSE(s.WorkerRunning());
    EXPECT_TRUE(s.HandOffIdle());
  }
  // A stop or destructor that waited for the worker would only have returned once the watchdog
  // let it go.
  EXPECT_TRUE(hold.Holding()) << "the stop waited for the worker";
  std::shared_ptr<fx::HandOff> kept = record.lock();
  ASSERT_NE(kept, nullptr) << "the held worker shares the record";
  hold.Set(false);
  watchdog.join();
  for (int i = 0; i < 60000 && kept.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kept.use_count(), 1) << "the abandoned worker never left";
  std::lock_guard<std::mutex> lock(kept->mx);
  EXPECT_EQ(kept->produced, 0u);
  EXPECT_EQ(hold.taken, 1);  // the waiting frame was not taken
}

// A stop while a frame is in the hand-off and the worker just took it and loads its network (no
// hold: the real load of the first frame) returns at once as well.
TEST(SubjectWorker, StopWhileTheNetworkLoadsDoesNotWait) {
  std::weak_ptr<fx::HandOff> record;
  {
    fx::Subject s;
    record = s.handOff;
    ASSERT_TRUE(s.StartWorker(0.0));
    Feed(s, fxnn_tool::Readback(Photo(), 256, 256, nullptr), 256, 256, false, nullptr);
    fxsubject_test::WaitFor(s, [&] { return s.handOff->busy; });
    s.StopWorker();
  }
  // The load takes tens of milliseconds; a stop or destructor that waited would find it over.
  EXPECT_FALSE(record.expired()) << "the stop waited for the load";
  for (int i = 0; i < 60000 && !record.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(record.expired());
  EXPECT_EQ(record.lock(), nullptr);
}

TEST(SubjectWorker, RestartedWorkerAnalysesAgainAndDestructorStops) {
  fx::Subject s;
  ASSERT_TRUE(s.StartWorker(0.0));
  const std::vector<uint8_t> frame = fxnn_tool::Readback(Photo(), 256, 144, nullptr);
  Feed(s, frame, 256, 144, false, nullptr);
  WaitForResult(s, 1);
  s.StopWorker();
  ASSERT_TRUE(s.StartWorker(0.0));
  Feed(s, frame, 256, 144, false, nullptr);
  const Snapshot r = WaitForResult(s, 2);
  // A new worker has no previous map: its first frame is not filtered.
  EXPECT_EQ(r.info.motion, 0.0f);
  EXPECT_TRUE(r.info.hasPerson);
  // Destroyed with its worker waiting for a frame: the destructor stops it.
}

TEST(SubjectWorker, MalformedFrameIsDroppedWithoutPublishing) {
  fx::Subject s;
  ASSERT_TRUE(s.StartWorker(0.0));
  const std::vector<uint8_t> frame = fxnn_tool::Readback(Photo(), 256, 144, nullptr);
  const float roi[4] = {0, 0, 1, 1};
  struct Bad {
    size_t bytes;
    int w, h;
    bool face;
  };
  const Bad cases[] = {{frame.size(), 128, 288, false},  // no network for this size
                       {frame.size() - 1, 256, 144, false},
                       {frame.size(), 256, 144, true}};  // crop announced, not there
  for (const Bad& c : cases) {
    ASSERT_TRUE(s.HandOffIdle());
    s.HandOver(frame.data(), c.bytes, c.w, c.h, c.face, roi);
    s.NotifyWorker();
    s.StartWorker(0.0);  // the worker may have left when idle
    fxsubject_test::WaitUntilIdle(s);
  }
  std::lock_guard<std::mutex> lock(s.handOff->mx);
  EXPECT_EQ(s.handOff->produced, 0u);
}

}  // namespace
