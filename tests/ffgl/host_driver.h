// Test support for driving a built module as a host does: dlopen, plugMain alone, the host side's
// own declarations of the interface (tools/common/ffgl_abi.h), and a host's input texture and
// output framebuffer. Calls run on the thread that has the test's GL context current, except
// where a test says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fx/gl/gl.h"
#include "tools/common/ffgl_abi.h"

namespace hosttest {

using host::P;
using host::U;
inline host::Mixed FloatArg(float f) { return U(host::FloatBits(f)); }
inline float AsFloat(host::Mixed m) { return host::BitsFloat(m.u); }

// One loaded module. Lines the module logs are collected module-wide in Log(), in order.
class Module {
 public:
  // dlopen (RTLD_NOW | RTLD_LOCAL), both entry points, the log callback. False with dlerror().
  bool Load(const char* path, std::string* error);
  // FF_DEINITIALISE, then dlclose. Harmless when not loaded.
  void Unload();

  uint32_t Call(uint32_t code, host::Mixed in = U(0), void* instance = nullptr) const;
  void* CallPtr(uint32_t code, host::Mixed in = U(0), void* instance = nullptr) const;
  // Null when instantiation failed.
  void* Instantiate(uint32_t w, uint32_t h) const;
  bool SetParam(void* instance, uint32_t index, float value) const;

  void* lib = nullptr;
  host::PlugMain plugMain = nullptr;
};

std::vector<std::string>& Log();

// Premultiplied RGBA pattern of w x h with alpha 128..255, rows bottom first.
std::vector<uint8_t> Pattern(int w, int h);

// A host's frame: the input picture (w x h in an allocW x allocH texture, the rest filled with
// 77) and an RGBA8 output of w x h with a depth-stencil buffer, so that depth and stencil state
// left by the host would show. Made and deleted with the GL context current.
struct Frames {
  Frames(int w, int h, const std::vector<uint8_t>& rgba, int allocW = 0, int allocH = 0);
  ~Frames();
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // Clears the output to a colour no frame of the look produces (alpha 4).
  void ClearOutput() const;
  std::vector<uint8_t> Output() const;

  int w, h;
  GLuint in = 0, out = 0, depthStencil = 0, fbo = 0;
  host::Texture tex{};
  host::Texture* inputs[1] = {nullptr};
  host::Process process{};
};

}  // namespace hosttest
