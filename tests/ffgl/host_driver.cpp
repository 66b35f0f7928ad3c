/*
 * Loads a module, sends it requests through its one entry point and builds the GL objects that a
 * frame request points to. Load has to succeed first, because every call goes through the plugMain
 * pointer it fills in. Module keeps no record of the instances it hands out, so releasing them
 * before Unload is the caller's part. Frames owns its textures, framebuffer and renderbuffer, and
 * its prepared request refers to its own members.
 */
#include "tests/ffgl/host_driver.h"

#include <dlfcn.h>

#include <cstring>

#include "tests/support/gl_context.h"

namespace hosttest {

std::vector<std::string>& Log() {
  static std::vector<std::string> lines;
  return lines;
}

namespace {
void Collect(const char* line) { Log().emplace_back(line); }
}  // namespace

bool Module::Load(const char* path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the module's symbols from resolving those of libraries loaded later.
  lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    *error = dlerror();
    return false;
  }
  plugMain = reinterpret_cast<host::PlugMain>(dlsym(lib, "plugMain"));
  auto setLog = reinterpret_cast<host::SetLogCallbackFn>(dlsym(lib, "SetLogCallback"));
  if (plugMain == nullptr || setLog == nullptr) {
    *error = "entry points missing";
    return false;
  }
  setLog(Collect);
  return true;
}

void Module::Unload() {
  if (lib == nullptr) return;
  // This has to come before dlclose, which may unmap the code that plugMain points to.
  Call(host::code::Deinitialise);
  dlclose(lib);
  lib = nullptr;
  plugMain = nullptr;
}

uint32_t Module::Call(uint32_t code, host::Mixed in, void* instance) const {
  return plugMain(code, in, instance).u;
}

void* Module::CallPtr(uint32_t code, host::Mixed in, void* instance) const {
  return plugMain(code, in, instance).p;
}

void* Module::Instantiate(uint32_t w, uint32_t h) const {
  host::Viewport vp{0, 0, w, h};
  void* inst = CallPtr(host::code::InstantiateGL, P(&vp));
  return reinterpret_cast<uintptr_t>(inst) == host::kFailPtr ? nullptr : inst;
}

bool Module::SetParam(void* instance, uint32_t index, float value) const {
  host::SetParam s{index, FloatArg(value)};
  return Call(host::code::SetParam, P(&s), instance) == 0;
}

std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Alpha multiplies after the modulo, so no colour exceeds it. At x = 10, y = 2 alpha is 128
      // + 70 = 198 and red is 50 * 198 / 255 = 38.
      const int a = 128 + (x * 7) % 128;
      p[0] = static_cast<uint8_t>((x * 5) % 256 * a / 255);
      p[1] = static_cast<uint8_t>((y * 9) % 256 * a / 255);
      p[2] = static_cast<uint8_t>(((x + y) * 3) % 256 * a / 255);
      p[3] = static_cast<uint8_t>(a);
    }
  }
  return px;
}

Frames::Frames(int width, int height, const std::vector<uint8_t>& rgba, int allocW, int allocH)
    : w(width), h(height) {
  allocW = allocW > 0 ? allocW : w;
  allocH = allocH > 0 ? allocH : h;
  // The filler makes a module that samples outside the used part show it in its output.
  std::vector<uint8_t> padded(static_cast<size_t>(allocW) * allocH * 4, 77);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&padded[static_cast<size_t>(y) * allocW * 4], &rgba[static_cast<size_t>(y) * w * 4],
                static_cast<size_t>(w) * 4);
  }
  in = fxtest::MakeRgba8Texture(allocW, allocH, padded.data(), nullptr);
  out = fxtest::MakeRgba8Texture(w, h, nullptr, &fbo);
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glGenRenderbuffers(1, &depthStencil);
  glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            depthStencil);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
  tex = host::Texture{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                      static_cast<uint32_t>(allocW), static_cast<uint32_t>(allocH), in};
  inputs[0] = &tex;
  // The request points to inputs and inputs to tex, so this object must stay in place and outlive
  // each call that uses it.
  process = host::Process{1, inputs, fbo};
}

Frames::~Frames() {
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &depthStencil);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
}

void Frames::ClearOutput() const {
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  // Whole 255ths, so the RGBA8 output holds exactly the bytes 10, 20, 30, 4. The glClearBuffer
  // calls take their values directly and leave the context's own clear values alone.
  const GLfloat sentinel[4] = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 4 / 255.0f};
  glClearBufferfv(GL_COLOR, 0, sentinel);
  glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
}

std::vector<uint8_t> Frames::Output() const { return fxtest::ReadPixels(fbo, 0, 0, w, h); }

}  // namespace hosttest
