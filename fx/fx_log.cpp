#include "fx/fx_log.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ffgl/FFGLLog.h"

namespace fx {

namespace {
constexpr size_t kLineBytes = 2048;  // a line is at most 2047 characters
constexpr size_t kQueueLines = 32;   // bound on lines waiting between two flushes

// A host shows one entry per line it receives, so a line never carries a line break or other
// control character (driver info logs hold several messages and end in a newline): control
// characters inside the text become spaces, trailing ones are dropped.
void MakeOneLine(char* line) {
  char* end = line;
  for (char* c = line; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) {
      *c = ' ';
    } else {
      end = c + 1;
    }
  }
  *end = '\0';
}

// The identity of the calling thread, and the value that no thread has.
#if defined(_WIN32)
using ThreadId = DWORD;
constexpr ThreadId kNoThread = 0;  // Windows never gives a thread the identifier 0
ThreadId ThisThread() { return GetCurrentThreadId(); }
bool SameThread(ThreadId a, ThreadId b) { return a == b; }
#else
using ThreadId = pthread_t;
const ThreadId kNoThread = pthread_t();  // zero: pthread_t is a thread's address or handle
ThreadId ThisThread() { return pthread_self(); }
bool SameThread(ThreadId a, ThreadId b) { return pthread_equal(a, b) != 0; }
#endif
}  // namespace

// Built in static storage and never destroyed: a worker thread that outlives its plug-in instance
// may still log while the process exits, after the module's other static objects are gone. The
// storage goes with the module when a host unloads it (only an unpinned module, which has never
// run a worker, can be unloaded). Nothing logs before the module's static initialisation is done.
// s_queue is guarded by s_mx.
alignas(std::mutex) unsigned char s_mxStorage[sizeof(std::mutex)];
alignas(std::vector<std::string>) unsigned char s_queueStorage[sizeof(std::vector<std::string>)];
std::mutex& s_mx = *new (s_mxStorage) std::mutex;
std::vector<std::string>& s_queue = *new (s_queueStorage) std::vector<std::string>;  // oldest first
std::atomic<bool> s_pending{false};
// The host's thread: the one that called LogFlush last. Until the first flush it holds the value
// no thread has, so early lines wait.
std::atomic<ThreadId> s_hostThread{kNoThread};

void Log(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LogV(fmt, args);
  va_end(args);
}

void LogV(const char* fmt, va_list args) {
  char line[kLineBytes];
  if (fmt == nullptr) return;
  std::vsnprintf(line, sizeof line, fmt, args);
  MakeOneLine(line);

  if (SameThread(s_hostThread.load(), ThisThread())) {
    FFGLLog::LogToHost(line);
    return;
  }
  try {
    std::lock_guard<std::mutex> lock(s_mx);
    if (s_queue.size() < kQueueLines) s_queue.emplace_back(line);
    s_pending.store(true);
  } catch (...) {
    // Out of memory while copying the line: the line is lost, the queue stays as it was.
  }
}

void LogFlush() {
  s_hostThread.store(ThisThread());
  if (!s_pending.load()) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(s_mx);
    lines.swap(s_queue);
    s_pending.store(false);
  }
  for (const std::string& line : lines) FFGLLog::LogToHost(line.c_str());
}

}  // namespace fx
