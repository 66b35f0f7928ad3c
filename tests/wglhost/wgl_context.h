// A host's OpenGL context on Windows: a hidden window of its own and a 4.1 core profile context
// made through wglCreateContextAttribsARB, current on the creating thread. Under wine with an X
// server this is Mesa behind wine's opengl32. One per process; main thread only.
#pragma once

#include <string>

namespace wglhost {

// Makes the window and the context and makes it current. False with the reason in *error.
bool CreateContext(std::string* error);
void DestroyContext();

}  // namespace wglhost
