// Workers that outlive their facility until the process exits: the test stops two facilities while
// their workers are held inside a frame, and lets the workers go only during the exit, after main
// has returned and the static objects made after this file's are destroyed. One worker then loads
// and runs a real network, the other fails to load its network and logs. Run under the sanitizers,
// a worker that touched a destroyed static (the log's queue, say) fails the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bad_model.h"
#include "fx/fx_log.h"
#include "fx/subject/subject.h"
#include "hold_worker.h"

namespace {

using fxsubject_test::kBadModel;

// Holds every worker that reaches a frame until the exit lets it go; then waits until the workers
// have let go of their records. Made before any static object of the module, so destroyed after
// them.
struct ExitGate {
  fxsubject_test::Hold hold;
  std::vector<std::weak_ptr<fx::HandOff>> records;

  ExitGate() { hold.Set(true); }
  ~ExitGate() {
    hold.Set(false);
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
    g_exit.hold.Attach(s->hooks);
    const std::vector<uint8_t> frame(std::size_t{256} * 144 * 4, 90);
    const float roi[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    s->HandOver(frame.data(), frame.size(), 256, 144, false, roi);
    ASSERT_TRUE(s->StartWorker(0.0));  // takes the waiting frame at once
    g_exit.records.push_back(s->handOff);
  }
  g_exit.hold.WaitTaken(2);
}  // both facilities destroyed: their workers are abandoned, still held

}  // namespace
