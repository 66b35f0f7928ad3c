// The host side of the FFGL 2.x binary interface: function codes, result values and structure
// layouts as a host sees them. Written for this tool alone and deliberately not shared with the
// plug-in layer, so that a mistake in one cannot hide behind the same mistake in the other.
// Pure declarations; the layout checks below pin the 64-bit offsets the modules are built with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

// One machine word that carries either a 32-bit integer (floats as their bit pattern) or a
// pointer; passed and returned by value.
union Mixed {
  uint32_t u;
  void* p;
};

extern "C" {
using PlugMainFn = Mixed (*)(uint32_t code, Mixed input, void* instance);
using LogCallbackFn = void (*)(const char* line);
using SetLogCallbackFn = void (*)(LogCallbackFn callback);
}

constexpr uint32_t kOk = 0;
constexpr uint32_t kFailed = 0xFFFFFFFFu;

// Function codes a host sends (the retired 1.x codes are never sent).
enum Code : uint32_t {
  kGetInfo = 0,
  kDeinitialise = 2,
  kGetNumParameters = 4,
  kGetParameterName = 5,
  kGetParameterDefault = 6,
  kGetParameterDisplay = 7,
  kSetParameter = 8,
  kGetParameter = 9,
  kGetPluginCaps = 10,
  kGetExtendedInfo = 13,
  kGetParameterType = 15,
  kProcessOpenGL = 17,
  kInstantiateGL = 18,
  kDeinstantiateGL = 19,
  kSetTime = 20,
  kGetNumParameterElements = 31,
  kInitialiseV2 = 34,
  kGetParameterElementName = 35,
  kGetParameterElementValue = 36,
  kSetBeatInfo = 38,
  kGetRange = 41,
  kGetParamGroup = 50,
};

// Capability codes for kGetPluginCaps.
enum Cap : uint32_t {
  kCapSetTime = 5,
  kCapMinInputs = 10,
  kCapMaxInputs = 11,
  kCapTopLeft = 16,
};

// Parameter type codes as the module reports them.
enum ParamType : uint32_t {
  kTypeBoolean = 0,
  kTypeEvent = 1,
  kTypeRed = 2,
  kTypeGreen = 3,
  kTypeBlue = 4,
  kTypeXPos = 5,
  kTypeYPos = 6,
  kTypeStandard = 10,
  kTypeOption = 11,
  kTypeBuffer = 12,
  kTypeInteger = 13,
  kTypeFile = 14,
  kTypeText = 100,
  kTypeHue = 200,
  kTypeSaturation = 201,
  kTypeBrightness = 202,
  kTypeAlpha = 203,
};

struct PluginInfo {
  uint32_t apiMajor;
  uint32_t apiMinor;
  char id[4];     // not NUL-terminated
  char name[16];  // not NUL-terminated
  uint32_t type;  // 0 effect, 1 source, 2 mixer
};

struct ExtendedInfo {
  uint32_t versionMajor;
  uint32_t versionMinor;
  const char* description;  // may be null
  const char* about;        // may be null
  uint32_t extendedDataSize;
  void* extendedData;
};

struct SetParameterRequest {
  uint32_t index;
  Mixed value;
};

// x, y = bottom-left corner, in pixels.
struct Viewport {
  uint32_t x, y, width, height;
};

// The used picture is width × height inside a hardwareWidth × hardwareHeight GL_TEXTURE_2D.
struct TextureRecord {
  uint32_t width, height;
  uint32_t hardwareWidth, hardwareHeight;
  uint32_t handle;
};

struct ProcessRequest {
  uint32_t numInputs;
  TextureRecord** inputs;
  uint32_t hostFbo;
};

struct ElementRequest {
  uint32_t index;
  uint32_t element;
};

struct BeatInfo {
  float bpm;
  float barPhase;  // 0 … 1
};

struct RangeRequest {
  uint32_t index;
  float min, max;
};

// The module copies at most maxToWrite bytes and no terminating NUL.
struct StringRequest {
  uint32_t index;
  char* address;
  uint32_t maxToWrite;
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(Mixed) == 8, "Mixed is one 64-bit word");
static_assert(sizeof(PluginInfo) == 32 && offsetof(PluginInfo, name) == 12 &&
                  offsetof(PluginInfo, type) == 28, "plugin info layout");
static_assert(sizeof(ExtendedInfo) == 40 && offsetof(ExtendedInfo, description) == 8 &&
                  offsetof(ExtendedInfo, extendedData) == 32, "extended info layout");
static_assert(sizeof(SetParameterRequest) == 16 && offsetof(SetParameterRequest, value) == 8,
              "set parameter layout");
static_assert(sizeof(Viewport) == 16, "viewport layout");
static_assert(sizeof(TextureRecord) == 20 && offsetof(TextureRecord, handle) == 16,
              "texture layout");
static_assert(sizeof(ProcessRequest) == 24 && offsetof(ProcessRequest, inputs) == 8 &&
                  offsetof(ProcessRequest, hostFbo) == 16, "process layout");
static_assert(sizeof(ElementRequest) == 8, "element request layout");
static_assert(sizeof(BeatInfo) == 8, "beat info layout");
static_assert(sizeof(RangeRequest) == 12 && offsetof(RangeRequest, max) == 8, "range layout");
static_assert(sizeof(StringRequest) == 24 && offsetof(StringRequest, address) == 8 &&
                  offsetof(StringRequest, maxToWrite) == 16, "string request layout");
#endif

}  // namespace fxhost
