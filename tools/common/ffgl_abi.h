// The FFGL 2.x binary interface as a host sees it: function codes, result values and structure
// layouts. Declared here on its own (from the interface's published facts, not from the plug-in's
// layer ffgl/) so that one mistake cannot pass both sides; fxhost and the tests that load modules
// use it. Pure declarations; the layout checks pin the 64-bit offsets the modules are built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

// One machine word that carries either a 32-bit integer (floats as their bit pattern) or a
// pointer; passed and returned by value.
union Mixed {
  uint32_t u;
  void* p;
};
static_assert(sizeof(Mixed) == 8, "64-bit host");

extern "C" {
using PlugMain = Mixed (*)(uint32_t code, Mixed input, void* instance);
using LogCallback = void (*)(const char* line);
using SetLogCallbackFn = void (*)(LogCallback);
}

// A word holding a 32-bit value (the upper half zeroed) or a pointer, and floats as their bits.
inline Mixed U(uint32_t value) {
  Mixed m;
  m.p = nullptr;  // zero the whole word before filling the low half
  m.u = value;
  return m;
}
inline Mixed P(const void* pointer) {
  Mixed m;
  m.p = const_cast<void*>(pointer);
  return m;
}
inline uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
inline float BitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

constexpr uint32_t kOk = 0;
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uintptr_t kFailPtr = 0xFFFFFFFFu;

namespace code {
constexpr uint32_t GetInfo = 0, Initialise1 = 1, Deinitialise = 2, ProcessFrame1 = 3,
                   NumParams = 4, ParamName = 5, ParamDefault = 6, ParamDisplay = 7,
                   SetParam = 8, GetParam = 9, Caps = 10, Instantiate1 = 11, Deinstantiate1 = 12,
                   ExtendedInfo = 13, ProcessFrameCopy1 = 14, ParamType = 15, InputStatus = 16,
                   ProcessGL = 17, InstantiateGL = 18, DeinstantiateGL = 19, SetTime = 20,
                   Connect = 21, Disconnect = 22, Resize = 23, NumElements = 31, Usage = 32,
                   ShortName = 33, InitialiseV2 = 34, ElementName = 35, ElementValue = 36,
                   SetElementValue = 37, BeatInfo = 38, HostInfo = 39, SampleRate = 40,
                   Range = 41, Thumbnail = 42, NumFileExt = 43, FileExt = 44, Visibility = 45,
                   Events = 46, NumSeparators = 47, SeparatorIndex = 48, EnableCap = 49,
                   Group = 50, DisplayName = 51;
}  // namespace code

// Capability codes for code::Caps.
namespace cap {
constexpr uint32_t SetTime = 5, MinInputs = 10, MaxInputs = 11, TopLeft = 16;
}  // namespace cap

// Parameter type codes as modules report them (code::ParamType).
namespace type {
constexpr uint32_t Boolean = 0, Event = 1, Red = 2, Green = 3, Blue = 4, XPos = 5, YPos = 6,
                   Standard = 10, Option = 11, Buffer = 12, Integer = 13, File = 14, Text = 100,
                   Hue = 200, Saturation = 201, Brightness = 202, Alpha = 203;
}  // namespace type

struct Info {
  uint32_t apiMajor, apiMinor;
  char id[4];     // not NUL-terminated
  char name[16];  // not NUL-terminated
  uint32_t type;  // 0 effect, 1 source, 2 mixer
};
struct ExtendedInfo {
  uint32_t major, minor;
  const char* description;  // may be null
  const char* about;        // may be null
  uint32_t extSize;
  void* ext;
};
struct SetParam {
  uint32_t index;
  Mixed value;
};
// x, y = bottom-left corner, in pixels.
struct Viewport {
  uint32_t x, y, width, height;
};
// The used picture is width × height inside a hardwareWidth × hardwareHeight GL_TEXTURE_2D.
struct Texture {
  uint32_t width, height, hardwareWidth, hardwareHeight, handle;
};
struct Process {
  uint32_t count;
  Texture** inputs;
  uint32_t hostFbo;
};
// A parameter and a second number: an element index, a capability's argument.
struct Pair {
  uint32_t param, second;
};
struct Beat {
  float bpm, barPhase;  // barPhase 0 … 1
};
struct HostInfo {
  const char* name;
  const char* version;
};
struct Range {
  uint32_t param;
  float min, max;
};
// The module copies at most maxToWrite bytes and no terminating NUL.
struct StringRequest {
  uint32_t param;
  char* address;
  uint32_t maxToWrite;
};
struct Thumbnail {
  uint32_t width, height;
  void* pixels;
};
struct Events {
  uint32_t count;
  void* events;
};

static_assert(sizeof(Info) == 32 && sizeof(ExtendedInfo) == 40 && sizeof(SetParam) == 16 &&
                  sizeof(Viewport) == 16 && sizeof(Texture) == 20 && sizeof(Process) == 24 &&
                  offsetof(Process, hostFbo) == 16 && sizeof(Range) == 12 &&
                  sizeof(StringRequest) == 24 && offsetof(StringRequest, maxToWrite) == 16,
              "interface layouts");

}  // namespace host
