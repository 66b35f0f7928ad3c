// Helpers of the facility's worker tests: the sample photograph, feeding a frame through the
// render thread's hand-off functions, and waiting for the worker's published state (by polling
// it under the facility's lock, never by a clock).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "downsample.h"
#include "fx/subject/subject.h"
#include "tools/common/png_io.h"

namespace fxsubject_test {

inline const fxnn_tool::Image& Photo() {
  static const fxnn_tool::Image pic = [] {
    fxnn_tool::Image p;
    std::string err;
    if (!fxhost::ReadPng(FX_TEST_PICTURE, &p, &err)) ADD_FAILURE() << err;
    return p;
  }();
  return pic;
}

// Polls `done` under the facility's lock until it holds.
template <class Done>
void WaitFor(fx::Subject& s, Done done) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(s.handOff->mx);
      if (done()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline void WaitUntilIdle(fx::Subject& s) {
  WaitFor(s, [&] { return !s.handOff->pending && !s.handOff->busy; });
}

// What Update does with a finished read-back once the worker is idle: the aspect (1, square
// pixels) for the next crop, the copy into the hand-off, the wake-up, and a new worker if the
// last one left when idle.
inline void Feed(fx::Subject& s, const std::vector<uint8_t>& bytes, int w, int h, bool face,
                 const float* roi) {
  const float none[4] = {0, 0, 0, 0};
  WaitUntilIdle(s);
  s.StoreAspect(1.0f);
  ASSERT_TRUE(s.HandOffIdle());
  s.HandOver(bytes.data(), bytes.size(), w, h, face, roi ? roi : none);
  s.NotifyWorker();
  s.StartWorker(0.0);  // as Update does when a frame waits: the worker may have left when idle
}

struct Snapshot {
  int w = 0, h = 0;
  std::vector<uint8_t> mask;
  fx::SubjectInfo info;
  float faceRoi[4] = {};
};

// Waits until the worker has published `count` results in all and copies the newest.
inline Snapshot WaitForResult(fx::Subject& s, uint64_t count) {
  WaitFor(s, [&] { return s.handOff->produced >= count; });
  std::lock_guard<std::mutex> lock(s.handOff->mx);
  Snapshot r;
  r.w = s.handOff->outW;
  r.h = s.handOff->outH;
  r.mask.assign(s.handOff->outMask.begin(), s.handOff->outMask.end());
  r.info = s.handOff->shared;
  std::copy(s.handOff->faceRoi, s.handOff->faceRoi + 4, r.faceRoi);
  return r;
}

}  // namespace fxsubject_test
