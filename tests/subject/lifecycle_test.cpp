// fx::Subject without GL and without frames: construction values; starting, stopping and
// destroying with a worker that waits for a frame (a stop never waits for it, the worker leaves on
// its own); a worker that leaves when idle; who frees the buffer of a frame dropped by a stop;
// thread starts that fail; and two render threads starting their first workers at once (the module
// pin).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fx/subject/subject.h"
#include "hold_worker.h"
#include "tests/gl/log_capture.h"

namespace {

TEST(SubjectLifecycle, ConstructionValues) {
  fx::Subject s;
  EXPECT_EQ(s.anaW, 256);
  EXPECT_EQ(s.anaH, 144);
  EXPECT_EQ(s.lastCapture, -1.0);
  EXPECT_FALSE(s.glReady);
  EXPECT_FALSE(s.WorkerRunning());
  ASSERT_NE(s.handOff, nullptr);
  EXPECT_FALSE(s.handOff->pending || s.handOff->busy || s.handOff->inFace || s.haveInfo);
  EXPECT_TRUE(s.handOff->inPixels.empty() && s.handOff->outMask.empty());
  const float roi[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  EXPECT_EQ(std::memcmp(s.handOff->faceRoi, roi, sizeof roi), 0);
  EXPECT_FLOAT_EQ(s.handOff->aspect, 16.0f / 9.0f);
  EXPECT_EQ(s.handOff->produced, 0u);
  EXPECT_EQ(s.handOff->consumed, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.pbo[i], 0u);
    EXPECT_EQ(s.fence[i], nullptr);
  }
  EXPECT_EQ(s.maskRt.fbo, 0u);
  EXPECT_EQ(s.oneTex.id, 0u);
}

// Waits (at most ten seconds) until done() holds.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(SubjectLifecycle, StopWithoutWorkerAndTwice) {
  fx::Subject s;
  s.StopWorker();
  s.StopWorker();
  EXPECT_FALSE(s.WorkerRunning());
  EXPECT_EQ(s.handOff->generation, 0u);
}  // destroyed without a start: nothing to stop

// Every worker, also a stopped one, leaves on its own and then lets go of the hand-off record.
TEST(SubjectLifecycle, StartStopStartAgain) {
  std::weak_ptr<fx::HandOff> record;
  {
    fx::Subject s;
    record = s.handOff;
    ASSERT_TRUE(s.StartWorker(0.0));
    EXPECT_TRUE(s.StartWorker(0.0));  // one worker only
    EXPECT_EQ(s.handOff->generation, 1u);
    s.StopWorker();
    EXPECT_FALSE(s.WorkerRunning());
    ASSERT_TRUE(s.StartWorker(0.0));  // a later start runs normally
    EXPECT_TRUE(s.WorkerRunning());
    s.StopWorker();
    s.StopWorker();
    ASSERT_TRUE(s.StartWorker(0.0));
  }  // destroyed with its third worker waiting for a frame
  EXPECT_TRUE(Eventually([&] { return record.expired(); })) << "a worker still holds the record";
}

TEST(SubjectLifecycle, IdleWorkerLeavesAndTheNextStartMakesAnother) {
  fx::Subject s;
  s.hooks.idleSeconds = 0.05;
  ASSERT_TRUE(s.StartWorker(0.0));
  {
    std::lock_guard<std::mutex> lock(s.handOff->mx);
    s.handOff->inPixels.assign(1000, 7);  // the hand-off buffer a worker alternates with
  }
  EXPECT_TRUE(Eventually([&] { return !s.WorkerRunning(); }));
  {
    std::lock_guard<std::mutex> lock(s.handOff->mx);
    EXPECT_EQ(s.handOff->inPixels.capacity(), 0u) << "released when the worker left";
  }
  ASSERT_TRUE(s.StartWorker(0.0));
  EXPECT_TRUE(s.WorkerRunning());
  EXPECT_EQ(s.handOff->generation, 2u);
}

// Stopping drops the frame waiting in the hand-off but leaves its buffer to the abandoned worker
// (the render thread pays for no unmap), which frees it on its way out unless a new worker has
// started meanwhile and alternates with it.
TEST(SubjectLifecycle, TheAbandonedWorkerFreesTheDroppedFramesBuffer) {
  for (const bool successor : {false, true}) {
    fxsubject_test::Hold hold;
    fx::Subject s;
    hold.Attach(s.hooks);
    s.hooks.idleSeconds = 1e6;
    hold.Set(true);
    ASSERT_TRUE(s.StartWorker(0.0));
    const std::vector<uint8_t> frame(64, 1);  // no network's size: analysed as nothing
    const float roi[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    s.HandOver(frame.data(), frame.size(), 4, 4, false, roi);
    s.NotifyWorker();
    ASSERT_TRUE(Eventually([&] { return hold.Taken(); }));
    {
      std::lock_guard<std::mutex> lock(s.handOff->mx);
      s.handOff->inPixels.assign(8192, 7);  // the next frame, waiting
      s.handOff->pending = true;
    }
    s.StopWorker();
    {
      std::lock_guard<std::mutex> lock(s.handOff->mx);
      EXPECT_GE(s.handOff->inPixels.capacity(), 8192u) << "freed by the render thread";
      EXPECT_FALSE(s.handOff->pending);
    }
    if (successor) {
      s.hooks.onTaken = nullptr;
      ASSERT_TRUE(s.StartWorker(0.0));
    }
    hold.Set(false);
    // The abandoned worker has let go of the record: the facility and the successor hold it.
    EXPECT_TRUE(Eventually([&] { return s.handOff.use_count() == (successor ? 2 : 1); }));
    std::lock_guard<std::mutex> lock(s.handOff->mx);
    if (successor) {
      EXPECT_GE(s.handOff->inPixels.capacity(), 8192u) << "taken from the successor";
    } else {
      EXPECT_EQ(s.handOff->inPixels.capacity(), 0u) << "not freed by the abandoned worker";
    }
  }
}

// A host out of threads: the line once per facility, a new attempt at most once a second of frame
// time (or at once when the clock went back), and a start as soon as threads are there again.
TEST(SubjectLifecycle, FailedStartsLogOnceAndRetryOncePerSecond) {
  fxtest::LogCapture log;
  struct Refuse {
    int attempts = 0;
    bool refuse = true;
    static bool OnStart(void* self) {
      Refuse& r = *static_cast<Refuse*>(self);
      ++r.attempts;
      return !r.refuse;
    }
  } refuse;
  fx::Subject s;
  s.hooks.onStart = &Refuse::OnStart;
  s.hooks.context = &refuse;
  int frame = 0;
  for (; frame < 150; ++frame) EXPECT_FALSE(s.StartWorker(frame / 60.0));  // 2.5 s at 60 fps
  EXPECT_EQ(refuse.attempts, 3) << "at 0, 1 and 2 seconds";
  EXPECT_FALSE(s.StartWorker(0.5));  // the clock went back
  EXPECT_EQ(refuse.attempts, 4);
  EXPECT_FALSE(s.WorkerRunning());
  fx::LogFlush();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"cannot start analysis thread"});

  refuse.refuse = false;
  EXPECT_FALSE(s.StartWorker(1.0));  // not yet a second after the last attempt
  EXPECT_TRUE(s.StartWorker(1.5));
  EXPECT_TRUE(s.WorkerRunning());
  EXPECT_EQ(refuse.attempts, 5);
  fx::LogFlush();
  EXPECT_EQ(log.lines().size(), 1u);
}

// Two render threads start the first workers of the process at the same moment: both pin the
// module (one of them does it, the other waits). Meant for ThreadSanitizer.
TEST(SubjectLifecycle, TwoThreadsStartTheFirstWorkersAtOnce) {
  fx::Subject a, b;
  std::atomic<int> ready{0};
  bool started[2] = {false, false};
  auto start = [&](fx::Subject& s, int i) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    started[i] = s.StartWorker(0.0);
  };
  std::thread ta(start, std::ref(a), 0), tb(start, std::ref(b), 1);
  ta.join();
  tb.join();
  EXPECT_TRUE(started[0] && started[1]);
}

}  // namespace
