// A worker thread: takes frames from the hand-off, analyses them without the lock and publishes
// mask and results. Everything it uses is its own (the analysis state on its stack, the hook
// copy) or held through its share of the HandOff, so it may outlive the facility that started it.
// It touches no module-wide state but the once-only `logged` flag and the log, which are never
// destroyed, so a worker still running at process exit is safe.
#include <atomic>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "fx/fx_log.h"
#include "fx/subject/analysis.h"
#include "fx/subject/subject.h"

namespace fx {

double SteadySeconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

namespace {

// CPU time of the calling thread, ms.
double ThreadCpuMs() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
  auto ticks = [](const FILETIME& t) {  // 100 ns each
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-4;
#else
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
#endif
}

// An abandoned worker that no other has replaced takes the hand-off's frame buffer along and
// frees it after releasing the lock.
void LeaveAbandoned(HandOff& link, std::unique_lock<std::mutex>& lock) {
  fxnn::PageVector<uint8_t> dropped;
  if (!link.running) dropped.swap(link.inPixels);
  lock.unlock();
}

}  // namespace

void Subject::Worker(std::shared_ptr<HandOff> handOff, uint64_t generation, SubjectHooks hooks,
                     bool skipStill) {
  // Once per process, across every instance's worker.
  static std::atomic<bool> logged{false};
  HandOff& link = *handOff;
  // Networks, previous map and scratch die with this function. Making it allocates nothing, so
  // nothing can throw outside the per-frame guard.
  SubjectAnalysis analysis(hooks.segSq, hooks.segLand, hooks.face);
  analysis.gateStill = skipStill;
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
        fxnn::PageVector<uint8_t>().swap(link.inPixels);
        return;
      }
    }
    if (link.generation != generation) return LeaveAbandoned(link, lock);
    // The worker's previous buffer goes back into the hand-off: the two alternate, nothing is
    // copied.
    analysis.pixels.swap(link.inPixels);
    const int w = link.inW;
    const int h = link.inH;
    const bool face = link.inFace;
    float roi[4];
    std::memcpy(roi, link.inRoi, sizeof roi);
    analysis.stability = link.inStability;
    link.pending = false;
    link.busy = true;
    lock.unlock();
    const double cpu0 = ThreadCpuMs();

    if (hooks.onTaken != nullptr) hooks.onTaken(hooks.context);
    try {
      const uint8_t* frame = analysis.pixels.data();
      if (analysis.pixels.size() >= static_cast<std::size_t>(w) * h * 4 &&
          !analysis.Gate(frame, w, h, face, hooks.clock())) {
        // A still picture: the last mask and record stay published.
      } else if (analysis.Analyse(frame, analysis.pixels.size(), w, h, face, roi)) {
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

    const double cpu = ThreadCpuMs() - cpu0;
    lock.lock();
    link.workerCpuMs += cpu;
    // Abandoned: `busy` is the next worker's now.
    if (link.generation != generation) return LeaveAbandoned(link, lock);
    link.busy = false;
  }
}

}  // namespace fx
