// The facility's lifetime, the worker's start and stop, the render thread's locked side of the
// hand-off, and the render thread's handling of published results.
#include "fx/subject/subject.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "fx/fx_log.h"

namespace fx {

PixelSize FinalMaskSize(int width, int height) {
  // 64-bit products: hosts never send such sizes, but an int overflow must not decide the mask.
  const int64_t wd = width < 2 ? 1 : width;
  const int64_t hd = height < 2 ? 1 : height;
  int64_t q = width >= height ? 1280 : int64_t{width} * 1280 / hd;
  q = std::min<int64_t>(q, width);
  if (q < 2) q = 1;
  int64_t p = q * height / wd;
  if (p < 2) p = 1;
  return {static_cast<int>(q), static_cast<int>(p)};
}

float InputAspect(int width, int height) {
  return static_cast<float>(width) / static_cast<float>(height < 2 ? 1 : height);
}

PixelSize AnalysisSize(float aspect) { return {256, aspect >= 1.3f ? 144 : 256}; }

Subject::Subject() : handOff(std::make_shared<HandOff>()) {}

Subject::~Subject() { StopWorker(); }

bool Subject::StartWorker(double now) {
  if (WorkerRunning()) return true;
  if (startFailedAt >= 0.0 && now >= startFailedAt && now - startFailedAt < kStartRetrySeconds)
    return false;
  fxp::PinModule();
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(handOff->mx);
    generation = ++handOff->generation;
    handOff->running = true;
  }
  try {
    if (hooks.onStart != nullptr && !hooks.onStart(hooks.context))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(&Subject::Worker, handOff, generation, hooks, skipStill).detach();
  } catch (const std::exception&) {  // std::system_error, std::bad_alloc
    {
      std::lock_guard<std::mutex> lock(handOff->mx);
      if (handOff->generation == generation) handOff->running = false;
    }
    startFailedAt = now;
    // A host out of threads would otherwise see this line on every frame.
    if (!startFailLogged) Log("cannot start analysis thread");
    startFailLogged = true;
    return false;
  }
  startFailedAt = -1.0;
  return true;
}

void Subject::StopWorker() {
  // The dropped frame's buffer stays in the record: the abandoned worker frees it on its way out
  // (or the record's last owner does), so the render thread does not pay for the unmap.
  {
    std::lock_guard<std::mutex> lock(handOff->mx);
    if (handOff->running) ++handOff->generation;
    handOff->running = false;
    handOff->pending = false;
    handOff->busy = false;
  }
  handOff->cv.notify_all();
}

bool Subject::WorkerRunning() const {
  std::lock_guard<std::mutex> lock(handOff->mx);
  return handOff->running;
}

bool Subject::HandOffIdle() const {
  std::lock_guard<std::mutex> lock(handOff->mx);
  return !handOff->pending && !handOff->busy;
}

void Subject::HandOver(const void* bytes, std::size_t count, int w, int h, bool face,
                       const float roi[4], float stability) {
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  HandOff& link = *handOff;
  std::lock_guard<std::mutex> lock(link.mx);
  // Each of the two alternating buffers is made at the largest read-back's size the first time
  // it comes here, so that a face crop asked for later does not make it grow in a later frame.
  if (link.inPixels.capacity() < kReadbackBytes) link.inPixels.reserve(kReadbackBytes);
  link.inPixels.assign(src, src + count);
  link.inW = w;
  link.inH = h;
  link.inFace = face;
  std::memcpy(link.inRoi, roi, sizeof link.inRoi);
  link.inStability = stability;
  link.pending = true;
}

void Subject::NotifyWorker() { handOff->cv.notify_one(); }

bool Subject::StoreAspect(float a) {
  std::lock_guard<std::mutex> lock(handOff->mx);
  handOff->aspect = a;
  return !handOff->pending && !handOff->busy;
}

void Subject::CopyFaceRoi(float roi[4]) {
  std::lock_guard<std::mutex> lock(handOff->mx);
  std::memcpy(roi, handOff->faceRoi, sizeof handOff->faceRoi);
}

void Subject::ApplyResult(const SubjectInfo& r) {
  info.hasPerson = r.hasPerson;
  if (!haveInfo) {
    info = r;
  } else {
    // The geometry and the luma follow through Smooth; these jump.
    info.hasFace = r.hasFace;
    info.faceScore = r.faceScore;
    info.coverage = r.coverage;
  }
  info.motion = r.motion;
  info.alphaMatte = r.alphaMatte;
  latest = r;
  haveInfo = true;
}

namespace {

void Approach(float* v, const float* target, int count, float rate) {
  for (int i = 0; i < count; ++i) v[i] = v[i] + (target[i] - v[i]) * rate;
}

}  // namespace

void Subject::Smooth(double dt) {
  if (!haveInfo) return;
  const double d = std::max(dt, 0.0);
  // Time constants 1/14 s for the geometry, 1/3 s for the luma percentiles.
  const float geometry = static_cast<float>(1.0 - std::exp(-14.0 * d));
  const float luma = static_cast<float>(1.0 - std::exp(-3.0 * d));
  Approach(info.box, latest.box, 4, geometry);
  if (latest.hasFace) {
    // A face box that was never set (x1 not above 0) jumps to the first detection.
    Approach(info.face, latest.face, 4, info.face[2] > 0.0f ? geometry : 1.0f);
  }
  Approach(info.head, latest.head, 3, geometry);
  Approach(info.personLuma, latest.personLuma, 3, luma);
  Approach(info.frameLuma, latest.frameLuma, 3, luma);
}

}  // namespace fx
