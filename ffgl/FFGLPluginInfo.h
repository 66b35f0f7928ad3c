// The module's registration record: built once by a static object at module load, it holds the
// factory of the plug-in class and the information the host reads (FF_GET_INFO and
// FF_GET_EXTENDED_INFO). One record per module; the last one constructed wins.
#pragma once

#include <string>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLPlugin.h"

using FPCreateInstanceGL = FFResult (*)(CFFGLPlugin** instance);
using FPLibraryHook = FFResult (*)();
// Where the layer's own lines go (a call refused for its argument): the plug-in's log, which
// hands them to the host on the host's thread. Called on whatever thread made the call.
using FPLogHook = void (*)(const char* line);

// Factory of a plug-in class: a new T in the out-pointer.
template <class T>
FFResult PluginFactory(CFFGLPlugin** instance) {
  *instance = new T();
  return FF_SUCCESS;
}

class CFFGLPluginInfo {
 public:
  CFFGLPluginInfo(FPCreateInstanceGL factory, const char* id, const char* name,
                  FFUInt32 apiMajor, FFUInt32 apiMinor, FFUInt32 pluginMajor,
                  FFUInt32 pluginMinor, FFUInt32 pluginType, const char* description,
                  const char* about, FFUInt32 extendedDataSize = 0,
                  const void* extendedData = nullptr, FPLibraryHook initialise = nullptr,
                  FPLibraryHook deinitialise = nullptr, FPLogHook log = nullptr);
  ~CFFGLPluginInfo();
  CFFGLPluginInfo(const CFFGLPluginInfo&) = delete;
  CFFGLPluginInfo& operator=(const CFFGLPluginInfo&) = delete;

  // The registered record, or null before any was constructed.
  static const CFFGLPluginInfo* Registered();

  const PluginInfoStruct* GetPluginInfo() const { return &info; }
  const PluginExtendedInfoStruct* GetPluginExtendedInfo() const { return &extended; }
  FPCreateInstanceGL GetFactory() const { return factory; }
  FPLibraryHook GetInitialise() const { return initialise; }
  FPLibraryHook GetDeinitialise() const { return deinitialise; }
  FPLogHook GetLog() const { return log; }

 private:
  FPCreateInstanceGL factory;
  FPLibraryHook initialise;
  FPLibraryHook deinitialise;
  FPLogHook log;
  PluginInfoStruct info;
  PluginExtendedInfoStruct extended;
  std::string description;  // owned copies: the host reads them for the module's life
  std::string about;
};
