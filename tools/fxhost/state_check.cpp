// StateChecker over the shared snapshot and contract check.
#include "state_check.h"

#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/common/gl_state.h"

namespace fxhost {
namespace {

std::string Describe(const char* label, long long value, long long expected) {
  char text[160];
  std::snprintf(text, sizeof text, "%s is 0x%llx, expected 0x%llx", label, value, expected);
  return text;
}

}  // namespace

void StateChecker::Report(const char* call, const std::string& what) {
  ok_ = false;
  std::string line = std::string("after ") + call + ": " + what;
  if (seen_.insert(line).second) {
    ++leaks_;
    std::fprintf(stderr, "fxhost: state: %s\n", line.c_str());
  }
}

bool StateChecker::Check(const char* call, uint32_t hostFbo, int width, int height) {
  ok_ = true;
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    char text[64];
    std::snprintf(text, sizeof text, "GL error 0x%x pending", error);
    Report(call, text);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  const GlState state = SnapshotGlState();
  bool colourMaskReported = false;
  for (const StateDifference& d : ContractDifferences(state, hostFbo)) {
    if (std::strcmp(d.name, "GL_COLOR_WRITEMASK") == 0) {
      if (!colourMaskReported) Report(call, "GL_COLOR_WRITEMASK is not all on");
      colourMaskReported = true;
    } else if (std::strcmp(d.name, "GL_DRAW_FRAMEBUFFER_BINDING") == 0 ||
               std::strcmp(d.name, "GL_READ_FRAMEBUFFER_BINDING") == 0) {
      Report(call, Describe((std::string(d.name) + " (host FBO)").c_str(), d.value, d.expected));
    } else if (d.unit >= 0) {
      Report(call, Describe(d.name, d.value, d.expected) + " on unit " + std::to_string(d.unit));
    } else {
      Report(call, Describe(d.name, d.value, d.expected));
    }
  }
  const GLint* viewport = state.viewport;
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != width || viewport[3] != height) {
    char text[128];
    std::snprintf(text, sizeof text, "GL_VIEWPORT is %d,%d %dx%d, expected 0,0 %dx%d", viewport[0],
                  viewport[1], viewport[2], viewport[3], width, height);
    Report(call, text);
  }
  return ok_;
}

}  // namespace fxhost
