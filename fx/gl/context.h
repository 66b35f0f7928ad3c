// Which GL context a call runs on, and what version it is. The module links only the GL library
// itself, so the platform's current-context query (EGL or GLX on Linux, CGL on macOS, WGL on
// Windows) is reached through what the host has already loaded, never through a new dependency.
// Any thread; the version query needs the context current.
#pragma once

namespace fx {

// Identity of the context current on the calling thread: comparable, never dereferenced. Null
// when no context is current or when the platform's query cannot be reached; then no check of
// the context is possible.
const void* CurrentContext();

// Version of the current context from GL_VERSION ("4.5 (Core Profile) Mesa ..." gives 4, 5).
// False, with both 0, when there is no current context or the string cannot be read.
bool ContextVersion(int* major, int* minor);

}  // namespace fx
