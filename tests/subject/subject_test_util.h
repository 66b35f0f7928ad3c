// Helpers of the facility's worker tests: the sample photograph, feeding a frame through the
// render thread's hand-off functions, waiting for the worker's published state (by polling it
// under the facility's lock, never by a clock), and capturing host log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/FFGLLog.h"
#include "fx/fx_log.h"
#include "fx/subject/subject.h"
#include "downsample.h"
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
      std::lock_guard<std::mutex> lock(s.mx);
      if (done()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline void WaitUntilIdle(fx::Subject& s) {
  WaitFor(s, [&] { return !s.pending && !s.busy; });
}

// What Update does with a finished read-back once the worker is idle: the aspect (1, square
// pixels) for the next crop, the copy into the hand-off, the wake-up.
inline void Feed(fx::Subject& s, const std::vector<uint8_t>& bytes, int w, int h, bool face,
                 const float* roi) {
  const float none[4] = {0, 0, 0, 0};
  WaitUntilIdle(s);
  s.StoreAspect(1.0f);
  ASSERT_TRUE(s.HandOffIdle());
  s.HandOver(bytes.data(), bytes.size(), w, h, face, roi ? roi : none);
  s.NotifyWorker();
}

struct Snapshot {
  int w = 0, h = 0;
  std::vector<uint8_t> mask;
  fx::SubjectInfo info;
  float faceRoi[4] = {};
};

// Waits until the worker has published `count` results in all and copies the newest.
inline Snapshot WaitForResult(fx::Subject& s, uint64_t count) {
  WaitFor(s, [&] { return s.produced >= count; });
  std::lock_guard<std::mutex> lock(s.mx);
  Snapshot r;
  r.w = s.outW;
  r.h = s.outH;
  r.mask = s.outMask;
  r.info = s.shared;
  std::copy(s.faceRoi, s.faceRoi + 4, r.faceRoi);
  return r;
}

// Host log lines delivered while it exists; the constructing thread becomes the host's thread.
class LogLines {
 public:
  LogLines() {
    Lines().clear();
    FFGLLog::SetCallback(&Collect);
    fx::LogFlush();
    Lines().clear();
  }
  ~LogLines() { FFGLLog::SetCallback(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  int Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line;
    return n;
  }
  int Total() const { return static_cast<int>(Lines().size()); }
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines()) all += "'" + l + "' ";
    return all;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(const char* line) { Lines().emplace_back(line); }
};

}  // namespace fxsubject_test
