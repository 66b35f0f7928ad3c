// A worker thread: takes frames from the hand-off, analyses them without the lock and publishes
// mask and results. Everything it uses is its own (the analysis state on its stack, the hook
// copy) or held through its share of the HandOff, so it may outlive the facility that started it.
// It touches no module-wide state but the once-only `logged` flag and the log, which are never
// destroyed, so a worker still running at process exit is safe.
#include <atomic>
#include <chrono>
#include <cstring>

#include "fx/fx_log.h"
#include "fx/subject/analysis.h"
#include "fx/subject/subject.h"

namespace fx {

void Subject::Worker(std::shared_ptr<HandOff> handOff, uint64_t generation, SubjectHooks hooks) {
  // Once per process, across every instance's worker.
  static std::atomic<bool> logged{false};
  HandOff& link = *handOff;
  // Networks, previous map and scratch die with this function. Making it allocates nothing, so
  // nothing can throw outside the per-frame guard.
  SubjectAnalysis analysis(hooks.segSq, hooks.segLand, hooks.face);
  const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(hooks.idleSeconds));
  std::unique_lock<std::mutex> lock(link.mx);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + idle;
    while (link.generation == generation && !link.pending) {
      if (link.cv.wait_until(lock, deadline) == std::cv_status::timeout &&
          link.generation == generation && !link.pending) {
        // Idle: the render thread starts a new worker with its next capture.
        link.running = false;
        std::vector<uint8_t>().swap(link.inPixels);
        return;
      }
    }
    if (link.generation != generation) return;  // abandoned
    // The worker's previous buffer goes back into the hand-off: the two alternate, nothing is
    // copied.
    analysis.pixels.swap(link.inPixels);
    const int w = link.inW;
    const int h = link.inH;
    const bool face = link.inFace;
    float roi[4];
    std::memcpy(roi, link.inRoi, sizeof roi);
    link.pending = false;
    link.busy = true;
    lock.unlock();

    if (hooks.onTaken != nullptr) hooks.onTaken(hooks.context);
    try {
      if (analysis.Analyse(analysis.pixels.data(), analysis.pixels.size(), w, h, face, roi)) {
        std::lock_guard<std::mutex> publish(link.mx);
        if (link.generation == generation) {
          link.outMask.swap(analysis.mask);
          link.outW = w;
          link.outH = h;
          link.shared = analysis.info;
          ++link.produced;
          if (analysis.info.hasPerson) NextFaceRoi(analysis.info, link.aspect, link.faceRoi);
        }
      }
    } catch (...) {
      // Memory exhaustion in a network load or a buffer growth: this frame is lost.
      if (!logged.exchange(true)) Log("analysis frame skipped (exception)");
    }

    lock.lock();
    if (link.generation != generation) return;  // abandoned: `busy` is the next worker's now
    link.busy = false;
  }
}

}  // namespace fx
