// EglContext: a headless OpenGL 4.1 core context on Mesa's surfaceless EGL platform, made current
// on the calling thread. No window, no default framebuffer: all drawing goes to framebuffer
// objects. One per process, created and destroyed on the thread that renders.
#pragma once

#include <string>

namespace fxhost {

class EglContext {
 public:
  EglContext() = default;
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  bool Create(std::string* error);
  void Destroy();
  // "4.5 (Core Profile) Mesa 22.3.6, llvmpipe (...)" and the like.
  std::string Describe() const;

 private:
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
};

}  // namespace fxhost
