// The worker thread: takes frames from the hand-off, analyses them without the lock and publishes
// mask and results. It exits when `stop` is seen before a frame is taken or after a wake-up, so a
// stop waits for at most the frame in analysis.
#include <atomic>
#include <chrono>
#include <cstring>

#include "fx/fx_log.h"
#include "fx/subject/analysis.h"
#include "fx/subject/subject.h"

namespace fx {

double SteadySeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void Subject::Worker() {
  // Once per process, across every instance's worker.
  static std::atomic<bool> logged{false};
  // Lives on this thread's stack: networks, previous map and scratch die with the thread. Making
  // it allocates nothing, so nothing can throw outside the per-frame guard.
  SubjectAnalysis analysis(hooks.segSq, hooks.segLand, hooks.face);
  analysis.gateStill = skipStill;
  std::unique_lock<std::mutex> lock(mx);
  for (;;) {
    if (stop) return;
    while (!pending) {
      cv.wait(lock);
      if (stop) return;
    }
    // The worker's previous buffer goes back into the hand-off: the two alternate, nothing is
    // copied.
    analysis.pixels.swap(inPixels);
    const int w = inW;
    const int h = inH;
    const bool face = inFace;
    float roi[4];
    std::memcpy(roi, inRoi, sizeof roi);
    analysis.stability = inStability;
    pending = false;
    busy = true;
    lock.unlock();

    if (hooks.onTaken != nullptr) hooks.onTaken(hooks.context);
    try {
      const uint8_t* frame = analysis.pixels.data();
      if (analysis.pixels.size() >= static_cast<std::size_t>(w) * h * 4 &&
          !analysis.Gate(frame, w, h, face, hooks.clock())) {
        // A still picture: the last mask and record stay published.
      } else if (analysis.Analyse(frame, analysis.pixels.size(), w, h, face, roi)) {
        std::lock_guard<std::mutex> publish(mx);
        outMask.swap(analysis.mask);
        outW = w;
        outH = h;
        shared = analysis.info;
        ++produced;
        if (analysis.info.hasPerson) NextFaceRoi(analysis.info, aspect, faceRoi);
      }
    } catch (...) {
      // Memory exhaustion in a network load or a buffer growth: this frame is lost.
      if (!logged.exchange(true)) Log("analysis frame skipped (exception)");
    }

    lock.lock();
    busy = false;
  }
}

}  // namespace fx
