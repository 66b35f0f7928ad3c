// Workers that outlive their facility until the process exits: the test stops two facilities while
// their workers are held inside a frame, and lets the workers go only during the exit, after main
// has returned and the static objects made after this file's are destroyed. One worker then loads
// and runs a real network, the other fails to load its network and logs. Run under the sanitizers,
// a worker that touched a destroyed static (the log's queue, say) fails the process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fx/fx_log.h"
#include "fx/subject/subject.h"

namespace {

// A network that cannot load: one tensor of negative size makes Load throw.
const fxnn::TensorDef kBadTensors[] = {{1, -1, 256, 3}};
const fxnn::ModelDef kBadModel = {kBadTensors, 1, nullptr, 0, nullptr, 0, 0, {0, -1}, 1};

// Holds every worker that reaches a frame until the exit opens it; then waits until the workers
// have let go of their records. Made before any static object of the module, so destroyed after
// them.
struct ExitGate {
  std::mutex m;
  std::condition_variable cv;
  int held = 0;
  bool open = false;
  std::vector<std::weak_ptr<fx::HandOff>> records;

  static void Hold(void* self) {
    ExitGate& g = *static_cast<ExitGate*>(self);
    std::unique_lock<std::mutex> lock(g.m);
    ++g.held;
    g.cv.notify_all();
    g.cv.wait(lock, [&] { return g.open; });
  }
  void WaitHeld(int n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return held >= n; });
  }
  ~ExitGate() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
    for (const std::weak_ptr<fx::HandOff>& r : records) {
      for (int i = 0; i < 120000 && !r.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
} g_exit;

TEST(SubjectExit, AbandonedWorkersFinishWhileTheProcessExits) {
  // A line that waits in the log's queue (no host thread has flushed): the queue holds memory.
  fx::Log("worker exit test");
  fx::Subject failing, analysing;
  failing.hooks.segLand = &kBadModel;
  for (fx::Subject* s : {&failing, &analysing}) {
    s->hooks.onTaken = &ExitGate::Hold;
    s->hooks.context = &g_exit;
    const std::vector<uint8_t> frame(std::size_t{256} * 144 * 4, 90);
    const float roi[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    s->HandOver(frame.data(), frame.size(), 256, 144, false, roi);
    ASSERT_TRUE(s->StartWorker(0.0));  // takes the waiting frame at once
    g_exit.records.push_back(s->handOff);
  }
  g_exit.WaitHeld(2);
}  // both facilities destroyed: their workers are abandoned, still held

}  // namespace
