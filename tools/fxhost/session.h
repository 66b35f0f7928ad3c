// Session: everything one sub-command needs to push pictures through a module: the EGL context,
// the loaded module with one instance at the output size, the host's GL objects, the parameter
// values from the command line, and (optionally) the GL state check after every host call.
// Single-threaded; owns all of the above. Open allocates; RenderFrame and the pieces it is made
// of allocate nothing, so a stream of frames runs without allocation (the optional state check
// takes a snapshot that does allocate).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ffgl_host.h"
#include "state_check.h"
#include "gpu_frame.h"
#include "tools/common/gl_context.h"

namespace fxhost {

struct SessionOptions {
  std::string module;
  int width = 64, height = 64;
  bool pad = false;
  bool checkState = false;
  std::vector<std::pair<std::string, std::string>> sets;  // NAME, VALUE as typed
};

// Host value for a parameter from its command-line text: a number in 0 … 1, or for an option
// parameter an element name (case-insensitive) or an element's value.
bool ResolveValue(const ParamMeta& param, const std::string& text, float* value,
                  std::string* error);

class Session {
 public:
  Session() = default;
  // Makes no GL call: Close tears down (the sub-commands call it on every path).
  ~Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Open(const SessionOptions& options, std::string* error);
  // Straight RGBA rows top-down in and out, width × height × 4 bytes each.
  bool RenderFrame(const uint8_t* in, uint8_t* out, std::string* error);
  // The pieces of RenderFrame, for timing.
  void Upload(const uint8_t* straight);
  bool Process(std::string* error);
  void Download(uint8_t* straight);
  bool SetParam(uint32_t index, float value, std::string* error);
  // Teardown in host order; returns false when the module failed to de-instantiate.
  bool Close();

  Host& host() { return host_; }
  int leaks() const { return checker_.leaks(); }
  std::string gl() const { return context_.Describe(); }

 private:
  void Check(const char* call);

  EglContext context_;
  Host host_;
  GpuFrame frame_;
  StateChecker checker_;
  bool checkState_ = false;
  bool open_ = false;
  uint64_t frameIndex_ = 0;
  std::vector<uint8_t> scratch_;  // one premultiplied frame
};

}  // namespace fxhost
