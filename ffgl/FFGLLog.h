// The host's log callback, registered through SetLogCallback. LogToHost calls it on the calling
// thread; callers (fx::LogV, fx::LogFlush) make sure that is the host's thread.
#pragma once

#include "ffgl/FFGL.h"

namespace FFGLLog {

// Null clears the callback.
void SetCallback(FFGLLogCallback callback);
// Passes a non-null line to the registered callback; does nothing without one.
void LogToHost(const char* line);

}  // namespace FFGLLog
