#include "ffgl/FFGLLog.h"

#include <atomic>

namespace FFGLLog {
namespace {
// Atomic so that a host registering its callback while another thread logs is well defined.
std::atomic<FFGLLogCallback> s_callback{nullptr};
}  // namespace

void SetCallback(FFGLLogCallback callback) { s_callback.store(callback); }

void LogToHost(const char* line) {
  FFGLLogCallback callback = s_callback.load();
  if (callback != nullptr && line != nullptr) callback(line);
}

}  // namespace FFGLLog
