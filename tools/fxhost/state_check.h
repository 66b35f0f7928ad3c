// StateChecker: after every host call, reads back the GL state a plug-in must leave at its defaults
// (the contract of tools/common/gl_state.h), plus the host's framebuffer and viewport, and a pending
// GL error. Render thread only, with the context current. It reports and counts; it restores
// nothing.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace fxhost {

class StateChecker {
 public:
  // Compares the current state with the defaults; each new difference is printed once on stderr
  // as "state: after CALL: WHAT is X, expected Y". Returns false when anything differed.
  bool Check(const char* call, uint32_t hostFbo, int width, int height);
  int leaks() const { return leaks_; }

 private:
  void Report(const char* call, const std::string& what);

  std::set<std::string> seen_;
  int leaks_ = 0;
  bool ok_ = true;
};

}  // namespace fxhost
