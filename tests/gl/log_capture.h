// Collects the lines the host log delivers to the host callback. Construct it on the test's GL
// thread: it flushes the log there, so that thread counts as the host's and lines arrive at once.
#pragma once

#include <string>
#include <vector>

#include "ffgl/FFGLLog.h"
#include "fx/fx_log.h"

namespace fxtest {

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    FFGLLog::SetCallback(&Collect);
    fx::LogFlush();
    Lines().clear();  // lines queued by earlier code are not this test's
  }
  ~LogCapture() { FFGLLog::SetCallback(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return Lines(); }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(const char* line) { Lines().emplace_back(line); }
};

}  // namespace fxtest
