// Host: the call sequence a VJ host runs against one FFGL 2.x effect module.
#include "ffgl_host.h"

#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

using host::BitsFloat;
using host::FloatBits;
using host::P;
using host::U;

// A failed pointer result is null or FF_FAIL widened to pointer width.
bool BadPointer(const void* p) {
  return p == nullptr || reinterpret_cast<uintptr_t>(p) == uintptr_t{host::kFail};
}

// Copies a fixed-size field that may lack a terminating NUL: the length stops at the first NUL or
// at n, so a name that fills its whole field is still read within bounds.
std::string Fixed(const char* chars, size_t n) {
  size_t len = 0;
  while (len < n && chars[len] != '\0') ++len;
  return std::string(chars, len);
}

// Copies the text out of the module, so metadata stays valid after dlclose. A failed result
// becomes an empty string.
std::string Str(const void* p) {
  return BadPointer(p) ? std::string() : std::string(static_cast<const char*>(p));
}

// Trailing line ends are cut and one is added, so "ready\r\n" and "ready" print the same. The
// precision in the format limits the output without touching the module's string.
extern "C" void OnModuleLog(const char* line) {
  if (line == nullptr) return;
  size_t len = std::strlen(line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) --len;
  std::fprintf(stderr, "plugin: %.*s\n", static_cast<int>(len), line);
}

}  // namespace

const char* ParamTypeName(uint32_t type) {
  switch (type) {
    case host::type::Boolean: return "boolean";
    case host::type::Event: return "event";
    case host::type::Red: return "red";
    case host::type::Green: return "green";
    case host::type::Blue: return "blue";
    case host::type::XPos: return "x";
    case host::type::YPos: return "y";
    case host::type::Standard: return "standard";
    case host::type::Option: return "option";
    case host::type::Buffer: return "buffer";
    case host::type::Integer: return "integer";
    case host::type::File: return "file";
    case host::type::Text: return "text";
    case host::type::Hue: return "hue";
    case host::type::Saturation: return "saturation";
    case host::type::Brightness: return "brightness";
    case host::type::Alpha: return "alpha";
    default: return "unknown";
  }
}

// With an instance still alive the library stays mapped, because unloading would remove code and
// data the instance may still use.
Host::~Host() {
  if (instance_ == nullptr) Unload();
}

// Every request to the module passes through here. plugMain_ must be set, so Load has to succeed
// first.
host::Mixed Host::Call(uint32_t code, host::Mixed input, void* instance) {
  return plugMain_(code, input, instance);
}

bool Host::Load(const std::string& path, std::string* error) {
  // dlopen searches the library path for a bare name; a module is always given as a file.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a frame; RTLD_LOCAL
  // keeps the module's symbols from serving libraries loaded later.
  lib_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load module '" + path + "': " + (why ? why : "unknown reason");
    return false;
  }
  plugMain_ = reinterpret_cast<host::PlugMain>(dlsym(lib_, "plugMain"));
  if (plugMain_ == nullptr) {
    *error = "module '" + path + "' exports no plugMain";
    // The handle is dropped and cleared, so a later Unload finds nothing to do.
    dlclose(lib_);
    lib_ = nullptr;
    return false;
  }
  // The log export is optional. It is hooked up before the first plugMain call so that lines
  // logged during Initialise are caught too.
  auto setLog = reinterpret_cast<host::SetLogCallbackFn>(dlsym(lib_, "SetLogCallback"));
  if (setLog != nullptr) setLog(&OnModuleLog);
  return true;
}

// Fills meta_ step by step and stops at the first fatal answer, leaving what was read so far. The
// identity is stored ahead of the version check, so RunInfo can still print it for a refused
// module.
bool Host::Initialise(std::string* error) {
  auto* info = static_cast<const host::Info*>(Call(host::code::GetInfo, U(0), nullptr).p);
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
  if (Call(host::code::InitialiseV2, U(0), nullptr).u != host::kOk) {
    *error = "module '" + meta_.name + "' failed to initialise";
    return false;
  }
  // Set before the metadata is read: if a later step fails, Unload still sends the matching
  // Deinitialise.
  initialised_ = true;

  auto* ext =
      static_cast<const host::ExtendedInfo*>(Call(host::code::ExtendedInfo, U(0), nullptr).p);
  // Extended info is optional; without it the version stays 0.0 and both texts stay empty.
  if (!BadPointer(ext)) {
    meta_.versionMajor = ext->major;
    meta_.versionMinor = ext->minor;
    meta_.description = Str(ext->description);
    meta_.about = Str(ext->about);
  }
  // Only an answer of exactly 1 means yes, so a failure code counts as no.
  meta_.acceptsTime = Call(host::code::Caps, U(host::cap::SetTime), nullptr).u == 1;
  meta_.minInputs = Call(host::code::Caps, U(host::cap::MinInputs), nullptr).u;
  meta_.maxInputs = Call(host::code::Caps, U(host::cap::MaxInputs), nullptr).u;
  meta_.topLeft = Call(host::code::Caps, U(host::cap::TopLeft), nullptr).u == 1;

  uint32_t count = Call(host::code::NumParams, U(0), nullptr).u;
  // The limit keeps a nonsense count from driving a huge allocation and a long loop: 4096 is
  // accepted, 4097 is refused.
  if (count == host::kFail || count > 4096) {
    *error = "module '" + meta_.name + "' gives no usable parameter count";
    return false;
  }
  meta_.params.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadParam(i, &meta_.params[i], error)) return false;
  }
  return true;
}

// A missing name is the one fatal answer here. Range, group and elements are optional and keep
// their defaults, so a module without range support yields 0 to 1 and an empty group.
bool Host::ReadParam(uint32_t index, ParamMeta* param, std::string* error) {
  void* name = Call(host::code::ParamName, U(index), nullptr).p;
  if (BadPointer(name)) {
    *error = "module gives no name for parameter " + std::to_string(index);
    return false;
  }
  param->name = Str(name);
  param->type = Call(host::code::ParamType, U(index), nullptr).u;
  if (param->type == host::type::Text || param->type == host::type::File) {
    param->defaultValue = 0.0f;  // the default is a string pointer; this host sets no text
  } else {
    param->defaultValue = BitsFloat(Call(host::code::ParamDefault, U(index), nullptr).u);
  }
  host::Range range{index, 0.0f, 1.0f};
  if (Call(host::code::Range, P(&range), nullptr).u == host::kOk) {
    param->rangeMin = range.min;
    param->rangeMax = range.max;
  }
  char group[128] = {};
  // The module adds no NUL, so it is offered 127 of the 128 zeroed bytes and the last one always
  // ends the string.
  host::StringRequest request{index, group, sizeof group - 1};
  if (Call(host::code::Group, P(&request), nullptr).u == host::kOk) param->group = group;

  if (param->type == host::type::Option) {
    uint32_t n = Call(host::code::NumElements, U(index), nullptr).u;
    // A failed or implausible element count is treated as no elements, not as an error.
    if (n == host::kFail || n > 4096) n = 0;
    for (uint32_t e = 0; e < n; ++e) {
      host::Pair which{index, e};
      ElementMeta element;
      element.name = Str(Call(host::code::ElementName, P(&which), nullptr).p);
      uint32_t bits = Call(host::code::ElementValue, P(&which), nullptr).u;
      // An element without a value gets its position instead: the third one, e = 2, becomes 2.0.
      element.value = bits == host::kFail ? static_cast<float>(e) : BitsFloat(bits);
      param->elements.push_back(element);
    }
  }
  return true;
}

// Keeps the module's handle for the instance calls. Call Deinstantiate before instantiating again,
// since the new handle replaces the old one.
bool Host::Instantiate(uint32_t width, uint32_t height, std::string* error) {
  host::Viewport viewport{0, 0, width, height};
  void* id = Call(host::code::InstantiateGL, P(&viewport), nullptr).p;
  if (BadPointer(id)) {
    *error = "module '" + meta_.name + "' failed to instantiate at " + std::to_string(width) +
             "x" + std::to_string(height);
    return false;
  }
  instance_ = id;
  return true;
}

bool Host::SetParameter(uint32_t index, float value) {
  // The value travels as its bit pattern in an integer, without conversion: 1.0f is sent as
  // 0x3F800000.
  host::SetParam request{index, U(FloatBits(value))};
  return Call(host::code::SetParam, P(&request), instance_).u == host::kOk;
}

float Host::GetParameter(uint32_t index) {
  return BitsFloat(Call(host::code::GetParam, U(index), instance_).u);
}

// The text is asked of the instance, so without one the result is empty and the module is not
// called.
std::string Host::ParameterDisplay(uint32_t index) {
  if (instance_ == nullptr) return std::string();
  return Str(Call(host::code::ParamDisplay, U(index), instance_).p);
}

bool Host::SetBeat(float bpm, float barPhase) {
  host::Beat beat{bpm, barPhase};
  return Call(host::code::BeatInfo, P(&beat), instance_).u == host::kOk;
}

bool Host::SetTime(double seconds) {
  // The time is passed as a pointer to the local double, which is valid for the length of this
  // call.
  return Call(host::code::SetTime, P(&seconds), instance_).u == host::kOk;
}

bool Host::Process(const host::Texture& input, uint32_t hostFbo) {
  // The request needs a non-const pointer, so the module gets a copy and the caller's record
  // cannot change. The copy, the pointer array and the request live on the stack until the call
  // returns.
  host::Texture record = input;
  host::Texture* inputs[1] = {&record};
  host::Process request{1, inputs, hostFbo};
  return Call(host::code::ProcessGL, P(&request), instance_).u == host::kOk;
}

// Without an instance this is a success, so teardown may call it twice. The handle is cleared even
// when the module reports failure: the call is not retried, and the destructor is then free to
// unload.
bool Host::Deinstantiate() {
  if (instance_ == nullptr) return true;
  bool ok = Call(host::code::DeinstantiateGL, U(0), instance_).u == host::kOk;
  instance_ = nullptr;
  return ok;
}

// Deinitialise is sent only after a successful InitialiseV2, and before dlclose, because it runs
// code inside the library. Call Deinstantiate first, as this does not look at instance_.
void Host::Unload() {
  if (lib_ == nullptr) return;
  if (initialised_) Call(host::code::Deinitialise, U(0), nullptr);
  initialised_ = false;
  dlclose(lib_);
  lib_ = nullptr;
  plugMain_ = nullptr;
}

// Returns the first match in module order, so of two names that differ only in case the later one
// cannot be reached by name.
int Host::FindParam(const std::string& name) const {
  for (size_t i = 0; i < meta_.params.size(); ++i) {
    if (strcasecmp(meta_.params[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace fxhost
