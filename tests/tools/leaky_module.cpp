// A deliberately careless FFGL effect module for the fxhost tests: it fills the output with one
// colour and then leaves one piece of GL state changed, chosen by its single parameter "Leak"
// (value × 10, rounded: the case in Leak below; 8 leaks nothing but sends one log line). It lets
// the tests prove that fxhost --check-state catches each kind of leak and that module log lines
// reach stderr. Built on the host-side declarations, as only a fixture should be.
#include <GL/glcorearb.h>

#include <cmath>
#include <cstring>

#include "tools/common/ffgl_abi.h"


namespace {

struct Instance {
  float leak = 0.0f;
  GLuint texture = 0;
};

host::Info s_info = {2, 1, {'L', 'e', 'a', 'k'}, "Leaky", 0};
host::ExtendedInfo s_extended = {1, 0, "leaves GL state changed on purpose", "fxhost tests", 0,
                                 nullptr};
char s_name[] = "Leak";
host::LogCallback s_log = nullptr;

using host::P;
using host::U;

void Leak(Instance* self, int which) {
  switch (which) {
    case 1: glEnable(GL_BLEND); break;
    case 2:
      glActiveTexture(GL_TEXTURE3);
      glBindTexture(GL_TEXTURE_2D_ARRAY, self->texture);
      glActiveTexture(GL_TEXTURE0);
      break;
    case 3: glViewport(0, 0, 1, 1); break;
    case 4: glBindFramebuffer(GL_FRAMEBUFFER, 0); break;
    case 5: glActiveTexture(GL_TEXTURE2); break;
    case 6: glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE); break;
    case 7: glBindTexture(GL_TEXTURE_1D, 1); break;  // name 1 was never made: a GL error
    case 8:
      if (s_log != nullptr) s_log("leaky module says hello\n");
      break;
    default: break;
  }
}

host::Mixed Process(Instance* self, const host::Process* request) {
  if (request == nullptr || request->count < 1) return U(host::kFail);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(0, 0, 0, 0);
  Leak(self, static_cast<int>(std::lround(self->leak * 10.0f)));
  return U(host::kOk);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SetLogCallback(host::LogCallback callback) {
  s_log = callback;
}

extern "C" __attribute__((visibility("default"))) host::Mixed plugMain(uint32_t code,
                                                                       host::Mixed input,
                                                                       void* instance) {
  auto* self = static_cast<Instance*>(instance);
  switch (code) {
    case host::code::GetInfo: return P(&s_info);
    case host::code::InitialiseV2:
    case host::code::Deinitialise: return U(host::kOk);
    case host::code::ExtendedInfo: return P(&s_extended);
    case host::code::Caps:
      return U(input.u == host::cap::MinInputs || input.u == host::cap::MaxInputs ? 1 : 0);
    case host::code::NumParams: return U(1);
    case host::code::ParamName: return input.u == 0 ? P(s_name) : P(nullptr);
    case host::code::ParamType: return U(input.u == 0 ? host::type::Standard : host::kFail);
    case host::code::ParamDefault: return U(0);
    case host::code::InstantiateGL: {
      auto* created = new Instance;
      glGenTextures(1, &created->texture);
      glBindTexture(GL_TEXTURE_2D_ARRAY, created->texture);
      glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
      return P(created);
    }
    case host::code::DeinstantiateGL:
      if (self == nullptr) return U(host::kFail);
      glDeleteTextures(1, &self->texture);
      delete self;
      return U(host::kOk);
    case host::code::SetParam: {
      auto* request = static_cast<const host::SetParam*>(input.p);
      if (self == nullptr || request == nullptr || request->index != 0) return U(host::kFail);
      std::memcpy(&self->leak, &request->value.u, sizeof self->leak);
      return U(host::kOk);
    }
    case host::code::BeatInfo: return U(self ? host::kOk : host::kFail);
    case host::code::ProcessGL:
      if (self == nullptr) return U(host::kFail);
      return Process(self, static_cast<const host::Process*>(input.p));
    default: return U(host::kFail);
  }
}
