// Host: the call sequence a VJ host runs against one FFGL 2.x effect module.
#include "ffgl_host.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

Mixed U(uint32_t value) {
  Mixed m;
  m.p = nullptr;  // zero the whole word before filling the low half
  m.u = value;
  return m;
}

Mixed P(void* pointer) {
  Mixed m;
  m.p = pointer;
  return m;
}

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A failed pointer result is null or FF_FAIL widened to pointer width.
bool BadPointer(const void* p) {
  return p == nullptr || reinterpret_cast<uintptr_t>(p) == uintptr_t{kFailed};
}

std::string Fixed(const char* chars, size_t n) {
  size_t len = 0;
  while (len < n && chars[len] != '\0') ++len;
  return std::string(chars, len);
}

std::string Str(const void* p) {
  return BadPointer(p) ? std::string() : std::string(static_cast<const char*>(p));
}

extern "C" void OnModuleLog(const char* line) {
  if (line == nullptr) return;
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
  std::fprintf(stderr, "plugin: %.*s\n", static_cast<int>(len), line);
}

}  // namespace

const char* ParamTypeName(uint32_t type) {
  switch (type) {
    case kTypeBoolean: return "boolean";
    case kTypeEvent: return "event";
    case kTypeRed: return "red";
    case kTypeGreen: return "green";
    case kTypeBlue: return "blue";
    case kTypeXPos: return "x";
    case kTypeYPos: return "y";
    case kTypeStandard: return "standard";
    case kTypeOption: return "option";
    case kTypeBuffer: return "buffer";
    case kTypeInteger: return "integer";
    case kTypeFile: return "file";
    case kTypeText: return "text";
    case kTypeHue: return "hue";
    case kTypeSaturation: return "saturation";
    case kTypeBrightness: return "brightness";
    case kTypeAlpha: return "alpha";
    default: return "unknown";
  }
}

Host::~Host() {
  if (instance_ == nullptr) Unload();
}

Mixed Host::Call(uint32_t code, Mixed input, void* instance) {
  return plugMain_(code, input, instance);
}

bool Host::Load(const std::string& path, std::string* error) {
  // dlopen searches the library path for a bare name; a module is always given as a file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  lib_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load module '" + path + "': " + (why ? why : "unknown reason");
    return false;
  }
  plugMain_ = reinterpret_cast<PlugMainFn>(dlsym(lib_, "plugMain"));
  if (plugMain_ == nullptr) {
    *error = "module '" + path + "' exports no plugMain";
    dlclose(lib_);
    lib_ = nullptr;
    return false;
  }
  auto setLog = reinterpret_cast<SetLogCallbackFn>(dlsym(lib_, "SetLogCallback"));
  if (setLog != nullptr) setLog(&OnModuleLog);
  return true;
}

bool Host::Initialise(std::string* error) {
  auto* info = static_cast<const PluginInfo*>(Call(kGetInfo, U(0), nullptr).p);
  if (BadPointer(info)) {
    *error = "module gives no plug-in information";
    return false;
  }
  meta_.apiMajor = info->apiMajor;
  meta_.apiMinor = info->apiMinor;
  meta_.id = Fixed(info->id, sizeof info->id);
  meta_.name = Fixed(info->name, sizeof info->name);
  meta_.type = info->type;
  if (meta_.apiMajor < 2) {
    *error = "module '" + meta_.name + "' speaks FFGL " + std::to_string(meta_.apiMajor) +
             ".x; this host needs 2.x";
    return false;
  }
  if (Call(kInitialiseV2, U(0), nullptr).u != kOk) {
    *error = "module '" + meta_.name + "' failed to initialise";
    return false;
  }
  initialised_ = true;

  auto* ext = static_cast<const ExtendedInfo*>(Call(kGetExtendedInfo, U(0), nullptr).p);
  if (!BadPointer(ext)) {
    meta_.versionMajor = ext->versionMajor;
    meta_.versionMinor = ext->versionMinor;
    meta_.description = Str(ext->description);
    meta_.about = Str(ext->about);
  }
  meta_.acceptsTime = Call(kGetPluginCaps, U(kCapSetTime), nullptr).u == 1;
  meta_.minInputs = Call(kGetPluginCaps, U(kCapMinInputs), nullptr).u;
  meta_.maxInputs = Call(kGetPluginCaps, U(kCapMaxInputs), nullptr).u;
  meta_.topLeft = Call(kGetPluginCaps, U(kCapTopLeft), nullptr).u == 1;

  uint32_t count = Call(kGetNumParameters, U(0), nullptr).u;
  if (count == kFailed || count > 4096) {
    *error = "module '" + meta_.name + "' gives no usable parameter count";
    return false;
  }
  meta_.params.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadParam(i, &meta_.params[i], error)) return false;
  }
  return true;
}

bool Host::ReadParam(uint32_t index, ParamMeta* param, std::string* error) {
  void* name = Call(kGetParameterName, U(index), nullptr).p;
  if (BadPointer(name)) {
    *error = "module gives no name for parameter " + std::to_string(index);
    return false;
  }
  param->name = Str(name);
  param->type = Call(kGetParameterType, U(index), nullptr).u;
  if (param->type == kTypeText || param->type == kTypeFile) {
    param->defaultValue = 0.0f;  // the default is a string pointer; this host sets no text
  } else {
    param->defaultValue = BitsFloat(Call(kGetParameterDefault, U(index), nullptr).u);
  }
  RangeRequest range{index, 0.0f, 1.0f};
  if (Call(kGetRange, P(&range), nullptr).u == kOk) {
    param->rangeMin = range.min;
    param->rangeMax = range.max;
  }
  char group[128] = {};
  StringRequest request{index, group, sizeof group - 1};
  if (Call(kGetParamGroup, P(&request), nullptr).u == kOk) param->group = group;

  if (param->type == kTypeOption) {
    uint32_t n = Call(kGetNumParameterElements, U(index), nullptr).u;
    if (n == kFailed || n > 4096) n = 0;
    for (uint32_t e = 0; e < n; ++e) {
      ElementRequest which{index, e};
      ElementMeta element;
      element.name = Str(Call(kGetParameterElementName, P(&which), nullptr).p);
      uint32_t bits = Call(kGetParameterElementValue, P(&which), nullptr).u;
      element.value = bits == kFailed ? static_cast<float>(e) : BitsFloat(bits);
      param->elements.push_back(element);
    }
  }
  return true;
}

bool Host::Instantiate(uint32_t width, uint32_t height, std::string* error) {
  Viewport viewport{0, 0, width, height};
  void* id = Call(kInstantiateGL, P(&viewport), nullptr).p;
  if (BadPointer(id)) {
    *error = "module '" + meta_.name + "' failed to instantiate at " + std::to_string(width) +
             "x" + std::to_string(height);
    return false;
  }
  instance_ = id;
  return true;
}

bool Host::SetParameter(uint32_t index, float value) {
  SetParameterRequest request{index, U(FloatBits(value))};
  return Call(kSetParameter, P(&request), instance_).u == kOk;
}

float Host::GetParameter(uint32_t index) {
  return BitsFloat(Call(kGetParameter, U(index), instance_).u);
}

std::string Host::ParameterDisplay(uint32_t index) {
  if (instance_ == nullptr) return std::string();
  return Str(Call(kGetParameterDisplay, U(index), instance_).p);
}

bool Host::SetBeat(float bpm, float barPhase) {
  BeatInfo beat{bpm, barPhase};
  return Call(kSetBeatInfo, P(&beat), instance_).u == kOk;
}

bool Host::SetTime(double seconds) {
  return Call(kSetTime, P(&seconds), instance_).u == kOk;
}

bool Host::Process(const TextureRecord& input, uint32_t hostFbo) {
  TextureRecord record = input;
  TextureRecord* inputs[1] = {&record};
  ProcessRequest request{1, inputs, hostFbo};
  return Call(kProcessOpenGL, P(&request), instance_).u == kOk;
}

bool Host::Deinstantiate() {
  if (instance_ == nullptr) return true;
  bool ok = Call(kDeinstantiateGL, U(0), instance_).u == kOk;
  instance_ = nullptr;
  return ok;
}

void Host::Unload() {
  if (lib_ == nullptr) return;
  if (initialised_) Call(kDeinitialise, U(0), nullptr);
  initialised_ = false;
  dlclose(lib_);
  lib_ = nullptr;
  plugMain_ = nullptr;
}

int Host::FindParam(const std::string& name) const {
  for (size_t i = 0; i < meta_.params.size(); ++i) {
    if (strcasecmp(meta_.params[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace fxhost
