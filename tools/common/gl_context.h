// A headless OpenGL 4.1+ core context (forward compatible, so removed entry points fail as they
// would on macOS), made through EGL on Mesa's surfaceless platform and current with no surface:
// framebuffer 0 is not drawable, all drawing goes to framebuffer objects. Mesa's llvmpipe serves
// machines without a GPU.
//
// EglContext is one context owned by its creator (the fxhost tool: one per process, created and
// destroyed on the thread that renders). MakeGlCurrent and its companions share one context per
// process that lives until exit (tests, benchmarks); call them from the thread that uses the
// context, and release it there before another thread makes it current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <GL/glcorearb.h>

namespace fxhost {

class EglContext {
 public:
  EglContext() = default;
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Creates the context and makes it current on the calling thread. False with the reason in
  // *error (EGL error codes in hexadecimal), and then nothing is held.
  bool Create(std::string* error);
  // Makes this context current on the calling thread.
  bool MakeCurrent(std::string* error);
  // Makes no context current on the calling thread.
  void Release();
  void Destroy();
  bool valid() const { return context_ != nullptr; }
  // "OpenGL 4.5 (Core Profile) Mesa 22.3.6, llvmpipe (...)" and the like; empty without context.
  std::string Describe() const;

 private:
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
};

// The process's shared context: created on first use and made current on the calling thread.
// False with the reason in *error when no such context can be had (creation is tried once).
bool MakeGlCurrent(std::string* error);
// Makes no context current on the calling thread.
void ReleaseGlCurrent();
// "vendor | renderer | version" of the current context.
std::string GlDescription();

// RGBA8 pixels of the rectangle (x, y, w, h) of framebuffer fbo's colour attachment 0, rows
// bottom first. Restores the read framebuffer binding, the pack buffer and the pack alignment.
std::vector<uint8_t> ReadPixels(GLuint fbo, int x, int y, int w, int h);
// RGBA8 pixels of level 0 of a 2D texture of size w x h, through a temporary framebuffer.
std::vector<uint8_t> ReadTexture(GLuint tex, int w, int h);
// Creates a w x h GL_RGBA8 texture (nearest, clamp to edge) holding pixels (rows bottom first),
// and a framebuffer around it when fbo is not null. Leaves texture and framebuffer bindings and
// the unpack state as they were. The caller deletes both.
GLuint MakeRgba8Texture(int w, int h, const uint8_t* pixels, GLuint* fbo);

}  // namespace fxhost
