// The FFGL 2.x binary interface as a host sees it, declared here on its own (from the interface's
// published facts, not from the plug-in's layer) so that one mistake cannot pass both sides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// Every argument and reply travels in this one 8-byte word. Writing u sets only four of its bytes,
// so a reply has to be read through the member that its code uses.
union Mixed {
  uint32_t u;
  void* p;
};
static_assert(sizeof(Mixed) == 8, "64-bit host");

using PlugMain = Mixed (*)(uint32_t code, Mixed input, void* instance);
using LogCallback = void (*)(const char* line);
using SetLogCallbackFn = void (*)(LogCallback);

constexpr uint32_t kFail = 0xFFFFFFFFu;
// The same 32 bits widened with zeros, 0x00000000FFFFFFFF on a 64-bit host. It is neither null nor
// an all-ones pointer, so a check for either would take a failure for an address.
constexpr uintptr_t kFailPtr = 0xFFFFFFFFu;

namespace code {
// These values cross the binary interface, so they are fixed. No code is listed from 24 to 30. The
// inner namespace keeps constants such as code::SetParam apart from the structs of the same name.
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

// The characters fill 4 + 16 bytes with no room kept for a terminating zero, so id and name must
// be read by length.
struct Info {
  uint32_t apiMajor, apiMinor;
  char id[4];
  char name[16];
  uint32_t type;
};
struct ExtendedInfo {
  uint32_t major, minor;
  const char* description;
  const char* about;
  uint32_t extSize;
  void* ext;
};
struct SetParam {
  uint32_t index;
  Mixed value;
};
struct Viewport {
  uint32_t x, y, width, height;
};
struct Texture {
  uint32_t width, height, hardwareWidth, hardwareHeight, handle;
};
struct Process {
  uint32_t count;
  Texture** inputs;
  uint32_t hostFbo;
};
struct Pair {
  uint32_t param, second;
};
struct Beat {
  float bpm, barPhase;
};
struct HostInfo {
  const char* name;
  const char* version;
};
struct Range {
  uint32_t param;
  float min, max;
};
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

// Offsets are checked besides sizes because padding can hide a shift: Process has 4 + 8 + 4 bytes
// of members in 24.
static_assert(sizeof(Info) == 32 && sizeof(ExtendedInfo) == 40 && sizeof(SetParam) == 16 &&
                  sizeof(Viewport) == 16 && sizeof(Texture) == 20 && sizeof(Process) == 24 &&
                  offsetof(Process, hostFbo) == 16 && sizeof(Range) == 12 &&
                  sizeof(StringRequest) == 24 && offsetof(StringRequest, maxToWrite) == 16,
              "interface layouts");

}  // namespace host
