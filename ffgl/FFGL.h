// The FFGL 2.x binary interface as this module speaks it: result codes, function codes,
// capability and parameter type codes, and the structures that cross plugMain. Layouts follow
// the interface's 64-bit (and 32-bit) ABI exactly; the static_asserts below pin them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define FF_CALL __stdcall
#define FF_EXPORT extern "C" __declspec(dllexport)
#else
#define FF_CALL
#define FF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using FFUInt32 = uint32_t;
using FFResult = uint32_t;

// One argument or result of plugMain: an integer or a pointer in one register-sized union.
// Floats travel as their IEEE bit pattern in UIntValue.
union FFMixed {
  FFUInt32 UIntValue;
  void* PointerValue;
};

constexpr FFResult FF_SUCCESS = 0;
constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
constexpr FFUInt32 FF_TRUE = 1;
constexpr FFUInt32 FF_FALSE = 0;
constexpr FFUInt32 FF_SUPPORTED = 1;
constexpr FFUInt32 FF_UNSUPPORTED = 0;

enum FFFunctionCode : FFUInt32 {
  FF_GET_INFO = 0,
  FF_INITIALISE = 1,  // 1.x, retired
  FF_DEINITIALISE = 2,
  FF_PROCESSFRAME = 3,  // 1.x, retired
  FF_GET_NUM_PARAMETERS = 4,
  FF_GET_PARAMETER_NAME = 5,
  FF_GET_PARAMETER_DEFAULT = 6,
  FF_GET_PARAMETER_DISPLAY = 7,
  FF_SET_PARAMETER = 8,
  FF_GET_PARAMETER = 9,
  FF_GET_PLUGIN_CAPS = 10,
  FF_INSTANTIATE = 11,    // 1.x, retired
  FF_DEINSTANTIATE = 12,  // 1.x, retired
  FF_GET_EXTENDED_INFO = 13,
  FF_PROCESSFRAMECOPY = 14,  // 1.x, retired
  FF_GET_PARAMETER_TYPE = 15,
  FF_GET_INPUT_STATUS = 16,
  FF_PROCESS_OPENGL = 17,
  FF_INSTANTIATE_GL = 18,
  FF_DEINSTANTIATE_GL = 19,
  FF_SET_TIME = 20,
  FF_CONNECT = 21,
  FF_DISCONNECT = 22,
  FF_RESIZE = 23,
  FF_GET_NUM_PARAMETER_ELEMENTS = 31,
  FF_GET_PARAMETER_USAGE = 32,
  FF_GET_PLUGIN_SHORT_NAME = 33,
  FF_INITIALISE_V2 = 34,
  FF_GET_PARAMETER_ELEMENT_NAME = 35,
  FF_GET_PARAMETER_ELEMENT_VALUE = 36,
  FF_SET_PARAMETER_ELEMENT_VALUE = 37,
  FF_SET_BEATINFO = 38,
  FF_SET_HOSTINFO = 39,
  FF_SET_SAMPLERATE = 40,
  FF_GET_RANGE = 41,
  FF_GET_THUMBNAIL = 42,
  FF_GET_NUM_FILE_PARAMETER_EXTENSIONS = 43,
  FF_GET_FILE_PARAMETER_EXTENSION = 44,
  FF_GET_PARAMETER_VISIBILITY = 45,
  FF_GET_PARAMETER_EVENTS = 46,
  FF_GET_NUM_ELEMENT_SEPARATORS = 47,
  FF_GET_SEPARATOR_ELEMENT_INDEX = 48,
  FF_ENABLE_PLUGIN_CAP = 49,
  FF_GET_PARAM_GROUP = 50,
  FF_GET_PARAM_DISPLAY_NAME = 51,
};

// Capability codes of FF_GET_PLUGIN_CAPS.
constexpr FFUInt32 FF_CAP_SET_TIME = 5;
constexpr FFUInt32 FF_CAP_MINIMUM_INPUT_FRAMES = 10;
constexpr FFUInt32 FF_CAP_MAXIMUM_INPUT_FRAMES = 11;
constexpr FFUInt32 FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16;

constexpr FFUInt32 FF_EFFECT = 0;
constexpr FFUInt32 FF_SOURCE = 1;
constexpr FFUInt32 FF_MIXER = 2;

// Parameter type codes.
constexpr FFUInt32 FF_TYPE_BOOLEAN = 0;
constexpr FFUInt32 FF_TYPE_EVENT = 1;
constexpr FFUInt32 FF_TYPE_STANDARD = 10;
constexpr FFUInt32 FF_TYPE_OPTION = 11;
constexpr FFUInt32 FF_TYPE_FILE = 14;
constexpr FFUInt32 FF_TYPE_TEXT = 100;

constexpr FFUInt32 FF_USAGE_STANDARD = 0;

struct PluginInfoStruct {
  FFUInt32 APIMajorVersion;
  FFUInt32 APIMinorVersion;
  char PluginUniqueID[4];  // not NUL-terminated
  char PluginName[16];     // not NUL-terminated, zero-padded
  FFUInt32 PluginType;
};

struct PluginExtendedInfoStruct {
  FFUInt32 PluginMajorVersion;
  FFUInt32 PluginMinorVersion;
  const char* Description;
  const char* About;
  FFUInt32 FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};

struct SetParameterStruct {
  FFUInt32 ParameterNumber;
  FFMixed NewParameterValue;
};

// x, y: bottom-left corner.
struct FFGLViewportStructTag {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};
using FFGLViewportStruct = FFGLViewportStructTag;

struct FFGLTextureStruct {
  uint32_t Width;  // used picture
  uint32_t Height;
  uint32_t HardwareWidth;  // allocated texture
  uint32_t HardwareHeight;
  uint32_t Handle;  // GL_TEXTURE_2D name
};

struct ProcessOpenGLStructTag {
  FFUInt32 numInputTextures;
  FFGLTextureStruct** inputTextures;
  uint32_t HostFBO;  // 0 = default framebuffer
};
using ProcessOpenGLStruct = ProcessOpenGLStructTag;

// Element name, element value, separator index and file extension requests.
struct FFParamPairStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 Number;
};

struct SetParameterElementValueStruct {
  FFUInt32 ParameterNumber;
  FFUInt32 ElementNumber;
  FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
  float bpm;
  float barPhase;
};

struct SetHostinfoStruct {
  const char* name;
  const char* version;
};

struct RangeStruct {
  float min;
  float max;
};

struct GetRangeStruct {
  FFUInt32 parameterNumber;
  RangeStruct range;
};

struct StringBufferStruct {
  char* address;  // host memory
  FFUInt32 maxToWrite;  // bytes the plug-in may write; it writes no NUL
};

struct GetStringStruct {
  FFUInt32 parameterNumber;
  StringBufferStruct stringBuffer;
};

struct GetThumbnailStruct {
  FFUInt32 width;
  FFUInt32 height;
  void* rgbaPixelBuffer;
};

struct ParamEventStruct {
  FFUInt32 ParameterNumber;
  uint64_t eventFlags;
};

struct GetParamEventsStruct {
  FFUInt32 numEvents;
  ParamEventStruct* events;
};

static_assert(sizeof(PluginInfoStruct) == 32, "plugin info layout");
static_assert(sizeof(FFGLViewportStruct) == 16, "viewport layout");
static_assert(sizeof(FFGLTextureStruct) == 20, "texture layout");
static_assert(sizeof(SetBeatinfoStruct) == 8, "beat info layout");
static_assert(sizeof(GetRangeStruct) == 12, "range request layout");
static_assert(sizeof(FFParamPairStruct) == 8, "pair request layout");
static_assert(sizeof(FFMixed) == sizeof(void*), "FFMixed is one register");
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(PluginExtendedInfoStruct) == 40, "extended info layout");
static_assert(offsetof(ProcessOpenGLStruct, HostFBO) == 16 && sizeof(ProcessOpenGLStruct) == 24,
              "process layout");
static_assert(sizeof(SetParameterStruct) == 16, "set parameter layout");
static_assert(offsetof(GetStringStruct, stringBuffer) == 8 && sizeof(GetStringStruct) == 24,
              "string request layout");
static_assert(sizeof(SetParameterElementValueStruct) == 16, "set element value layout");
static_assert(sizeof(GetParamEventsStruct) == 16 && sizeof(ParamEventStruct) == 16,
              "events layout");
#endif

using FFGLLogCallback = void(FF_CALL*)(const char* line);

FF_EXPORT FFMixed FF_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, void* instanceID);
FF_EXPORT void FF_CALL SetLogCallback(FFGLLogCallback callback);
