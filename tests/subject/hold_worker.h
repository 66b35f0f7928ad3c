// A test hook that holds a facility's worker inside a frame it has taken (SubjectHooks::onTaken),
// for tests of what the render thread does meanwhile. The worker thread blocks in OnTaken; the
// test thread sets, polls and releases.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fxsubject_test {

// Holds the worker inside a frame it has taken, as long as `hold` is set.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  bool hold = false;
  bool taken = false;
  static void OnTaken(void* context) {
    auto* h = static_cast<Hold*>(context);
    std::unique_lock<std::mutex> lock(h->m);
    h->taken = true;
    h->cv.notify_all();
    h->cv.wait(lock, [h] { return !h->hold; });
  }
  void Set(bool on) {
    std::lock_guard<std::mutex> lock(m);
    hold = on;
    taken = false;
    cv.notify_all();
  }
  bool Taken() {
    std::lock_guard<std::mutex> lock(m);
    return taken;
  }
  bool Holding() {
    std::lock_guard<std::mutex> lock(m);
    return hold;
  }
  // Lets the worker go after `wait` unless it was let go before.
  void ReleaseAfter(std::chrono::seconds wait) {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, wait, [this] { return !hold; })) hold = false;
    cv.notify_all();
  }
};

}  // namespace fxsubject_test
