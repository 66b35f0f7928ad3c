// A test hook that holds a facility's workers inside a frame they have taken
// (SubjectHooks::onTaken), for tests of what the render thread does meanwhile. Worker threads
// block in OnTaken; the test thread sets, polls and releases.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fx/subject/subject.h"

namespace fxsubject_test {

// Holds every worker that takes a frame while `hold` is set, and counts the frames taken since it
// was last set (including those taken after it was let go).
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  int taken = 0;
  static void OnTaken(void* context) {
    auto* h = static_cast<Hold*>(context);
    std::unique_lock<std::mutex> lock(h->m);
    ++h->taken;
    h->cv.notify_all();
    h->cv.wait(lock, [h] { return !h->hold; });
  }
  // The facility's worker calls OnTaken with this Hold.
  void Attach(fx::SubjectHooks& hooks) {
    hooks.onTaken = &OnTaken;
    hooks.context = this;
  }
  void Set(bool on) {
    std::lock_guard<std::mutex> lock(m);
    hold = on;
    if (on) taken = 0;
    cv.notify_all();
  }
  bool Taken() {
    std::lock_guard<std::mutex> lock(m);
    return taken > 0;
  }
  // Until n frames were taken since the hold was set.
  void WaitTaken(int n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return taken >= n; });
  }
  bool Holding() {
    std::lock_guard<std::mutex> lock(m);
    return hold;
  }
  // Lets the workers go after `wait` unless they were let go before.
  void ReleaseAfter(std::chrono::seconds wait) {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, wait, [this] { return !hold; })) hold = false;
    cv.notify_all();
  }
};

}  // namespace fxsubject_test
