// ffgl_probe MODULE [--instantiate]: loads an FFGL module the way hosts do (LoadLibrary on
// Windows, dlopen elsewhere; then plugMain alone) and prints everything a host reads before it
// makes any GL call: info, extended info, capabilities, and per parameter its name, type,
// default, range, group, usage, visibility and option elements. The output is meant to be
// compared between platforms, so floats are printed as their bits beside a fixed-point value.
//
// --instantiate then asks for an instance although no GL context exists, and prints the result
// and the module's log: the module must refuse cleanly, naming what it could not find.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tools/common/ffgl_abi.h"

namespace {

using host::Mixed;
using host::P;
using host::U;
namespace code = host::code;

host::PlugMain g_main = nullptr;

void PrintLog(const char* line) { std::printf("log: %s\n", line != nullptr ? line : "(null)"); }

Mixed Call(uint32_t c, Mixed in, void* instance = nullptr) { return g_main(c, in, instance); }

std::string Float(uint32_t bits) {
  const float f = host::BitsFloat(bits);
  char text[64];
  // The C libraries spell a NaN differently ("-nan", "nan"); the bits say which one it is.
  if (std::isnan(f))
    std::snprintf(text, sizeof text, "0x%08x (nan)", static_cast<unsigned>(bits));
  else
    std::snprintf(text, sizeof text, "0x%08x (%.6f)", static_cast<unsigned>(bits),
                  static_cast<double>(f));
  return text;
}
std::string Float(float f) { return Float(host::FloatBits(f)); }

std::string Text(const void* p) {
  if (p == nullptr) return "null";
  if (reinterpret_cast<uintptr_t>(p) == host::kFailPtr) return "fail";
  return "\"" + std::string(static_cast<const char*>(p)) + "\"";
}

std::string Result(uint32_t r) { return r == host::kFail ? "fail" : std::to_string(r); }

std::string StringCode(uint32_t c, uint32_t param) {
  char buf[128] = {};
  host::StringRequest r{param, buf, sizeof buf - 1};
  if (Call(c, P(&r)).u != 0) return "fail";
  return "\"" + std::string(buf) + "\"";
}

void PrintInfo() {
  const auto* info = static_cast<const host::Info*>(Call(code::GetInfo, U(0)).p);
  if (info == nullptr) {
    std::printf("info: null\n");
    return;
  }
  std::printf("info: api %u.%u id \"%.4s\" name \"%.16s\" type %u\n", info->apiMajor,
              info->apiMinor, info->id, info->name, info->type);
}

void PrintParameters() {
  const uint32_t count = Call(code::NumParams, U(0)).u;
  std::printf("parameters: %s\n", Result(count).c_str());
  if (count == host::kFail) return;
  for (uint32_t i = 0; i <= count; ++i) {  // one past the end: how a bad index is answered
    const uint32_t type = Call(code::ParamType, U(i)).u;
    host::Range range{i, -1.0f, -1.0f};
    const uint32_t rangeResult = Call(code::Range, P(&range)).u;
    std::printf("parameter %u: name %s type %s default %s\n", i,
                Text(Call(code::ParamName, U(i)).p).c_str(), Result(type).c_str(),
                Float(Call(code::ParamDefault, U(i)).u).c_str());
    std::printf("  range %s %s .. %s group %s usage %s visible %s display name %s\n",
                Result(rangeResult).c_str(), Float(range.min).c_str(), Float(range.max).c_str(),
                StringCode(code::Group, i).c_str(), Result(Call(code::Usage, U(i)).u).c_str(),
                Result(Call(code::Visibility, U(i)).u).c_str(),
                StringCode(code::DisplayName, i).c_str());
    if (type != 11) continue;  // option elements only for options, as careful hosts do
    const uint32_t elements = Call(code::NumElements, U(i)).u;
    std::printf("  elements %s\n", Result(elements).c_str());
    for (uint32_t e = 0; elements != host::kFail && e < elements; ++e) {
      host::Pair pair{i, e};
      std::printf("  element %u: %s %s\n", e, Text(Call(code::ElementName, P(&pair)).p).c_str(),
                  Float(Call(code::ElementValue, P(&pair)).u).c_str());
    }
  }
}

void Instantiate() {
  host::Viewport viewport{0, 0, 64, 32};
  void* instance = Call(code::InstantiateGL, P(&viewport)).p;
  if (instance == nullptr || reinterpret_cast<uintptr_t>(instance) == host::kFailPtr) {
    std::printf("instantiate: %s\n", instance == nullptr ? "null" : "fail");
    return;
  }
  std::printf("instantiate: instance\n");
  std::printf("deinstantiate: %s\n", Result(Call(code::DeinstantiateGL, U(0), instance).u).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--instantiate") != 0)) {
    std::fprintf(stderr, "usage: ffgl_probe MODULE [--instantiate]\n");
    return 2;
  }
#if defined(_WIN32)
  HMODULE lib = LoadLibraryA(argv[1]);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load '%s': error %lu\n", argv[1], GetLastError());
    return 1;
  }
  auto find = [&](const char* name) {
    return reinterpret_cast<void (*)()>(GetProcAddress(lib, name));
  };
#else
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load '%s': %s\n", argv[1], dlerror());
    return 1;
  }
  auto find = [&](const char* name) { return reinterpret_cast<void (*)()>(dlsym(lib, name)); };
#endif
  g_main = reinterpret_cast<host::PlugMain>(find("plugMain"));
  const auto setLog = reinterpret_cast<host::SetLogCallbackFn>(find("SetLogCallback"));
  if (g_main == nullptr) {
    std::fprintf(stderr, "'%s' has no plugMain\n", argv[1]);
    return 1;
  }
  std::printf("SetLogCallback: %s\n", setLog != nullptr ? "present" : "absent");
  if (setLog != nullptr) setLog(PrintLog);

  PrintInfo();
  std::printf("initialise: %s\n", Result(Call(code::InitialiseV2, U(0)).u).c_str());
  const auto* ext = static_cast<const host::ExtendedInfo*>(Call(code::ExtendedInfo, U(0)).p);
  if (ext != nullptr)
    std::printf("extended info: version %u.%u description %s about %s\n", ext->major, ext->minor,
                Text(ext->description).c_str(), Text(ext->about).c_str());
  for (uint32_t cap : {5u, 10u, 11u, 16u})
    std::printf("capability %u: %s\n", cap, Result(Call(code::Caps, U(cap)).u).c_str());
  PrintParameters();
  if (argc == 3) Instantiate();
  std::printf("deinitialise: %s\n", Result(Call(code::Deinitialise, U(0)).u).c_str());
  std::fflush(stdout);
  return 0;
}
