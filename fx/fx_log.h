// The module-wide host log. Any thread may log; lines reach the host's log callback only on the
// host's thread, the one that called LogFlush last (the plug-in flushes at the start of GL
// initialisation and of every frame). Lines from other threads wait in a queue of at most 32.
// A line is the formatted text alone, cut at 2047 characters.
#pragma once

#include <cstdarg>

namespace fx {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Log(const char* fmt, ...);
void LogV(const char* fmt, va_list args);
// Host thread only: records the calling thread as the host's and delivers the queued lines.
void LogFlush();

}  // namespace fx
