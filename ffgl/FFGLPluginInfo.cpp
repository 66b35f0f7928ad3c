/*
 * Builds the module's registration record and publishes its address through one file-wide pointer,
 * which Registered hands out. The constructor publishes the record as its last step, so it is
 * complete by the time it can be found.
 */
#include "ffgl/FFGLPluginInfo.h"

#include <cstring>

namespace {
const CFFGLPluginInfo* s_registered = nullptr;

// Copies at most n characters, zero-padding the rest: the fields are not NUL-terminated.
void CopyField(char* dst, const char* src, size_t n) {
  // Zeroing first leaves an all-zero field for a null source; "AB" in a field of 4 becomes A, B,
  // 0, 0.
  std::memset(dst, 0, n);
  if (src == nullptr) return;
  for (size_t i = 0; i < n && src[i] != '\0'; ++i) dst[i] = src[i];
}
}  // namespace

CFFGLPluginInfo::CFFGLPluginInfo(FPCreateInstanceGL createFactory, const char* id,
                                 const char* name, FFUInt32 apiMajor, FFUInt32 apiMinor,
                                 FFUInt32 pluginMajor, FFUInt32 pluginMinor,
                                 FFUInt32 pluginType, const char* descriptionText,
                                 const char* aboutText, FFUInt32 extendedDataSize,
                                 const void* extendedData, FPLibraryHook initialiseHook,
                                 FPLibraryHook deinitialiseHook, FPLogHook logHook)
    : factory(createFactory),
      initialise(initialiseHook),
      deinitialise(deinitialiseHook),
      log(logHook),
      info(),
      extended(),
      description(descriptionText != nullptr ? descriptionText : ""),
      about(aboutText != nullptr ? aboutText : "") {
  info.APIMajorVersion = apiMajor;
  info.APIMinorVersion = apiMinor;
  CopyField(info.PluginUniqueID, id, sizeof(info.PluginUniqueID));
  CopyField(info.PluginName, name, sizeof(info.PluginName));
  info.PluginType = pluginType;
  extended.PluginMajorVersion = pluginMajor;
  extended.PluginMinorVersion = pluginMinor;
  // These pointers refer to the record's own strings, so the strings must not change afterwards;
  // copying is deleted, which keeps the pointers from ending up in another record.
  extended.Description = description.c_str();
  extended.About = about.c_str();
  extended.FreeFrameExtendedDataSize = extendedDataSize;
  extended.FreeFrameExtendedDataBlock = const_cast<void*>(extendedData);
  s_registered = this;
}

CFFGLPluginInfo::~CFFGLPluginInfo() {
  // Destroying a record that a later one has replaced must leave the later one registered.
  if (s_registered == this) s_registered = nullptr;
}

const CFFGLPluginInfo* CFFGLPluginInfo::Registered() { return s_registered; }
