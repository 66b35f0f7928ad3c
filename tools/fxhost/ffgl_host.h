// Host: one loaded FFGL 2.x effect module driven through plugMain alone, in the order hosts use
// (load, log callback, info, initialise, metadata, instantiate, parameters, frames, teardown).
// Single-threaded: every call comes from the thread that has the GL context current; the
// instance calls (Instantiate, Process, Deinstantiate) need that context. Host owns the module
// handle and at most one instance. The destructor makes no GL call: a caller that instantiated
// must call Deinstantiate first, or the module stays loaded and the instance leaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/ffgl_abi.h"

namespace fxhost {

struct ElementMeta {
  std::string name;
  float value = 0.0f;
};

struct ParamMeta {
  std::string name;
  uint32_t type = 0;
  std::string group;         // empty when the module gives none
  float defaultValue = 0.0f;
  float rangeMin = 0.0f, rangeMax = 1.0f;
  std::vector<ElementMeta> elements;  // option parameters only
};

struct PluginMeta {
  std::string id, name;
  uint32_t apiMajor = 0, apiMinor = 0, type = 0;
  uint32_t versionMajor = 0, versionMinor = 0;
  std::string description, about;
  uint32_t minInputs = 0, maxInputs = 0;
  bool acceptsTime = false, topLeft = false;
  std::vector<ParamMeta> params;
};

const char* ParamTypeName(uint32_t type);

class Host {
 public:
  Host() = default;
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // dlopen + dlsym and registration of the log callback (module lines go to stderr).
  bool Load(const std::string& path, std::string* error);
  // Info, FF_INITIALISE_V2, extended info, capabilities and every parameter's metadata.
  bool Initialise(std::string* error);
  // Needs the GL context current.
  bool Instantiate(uint32_t width, uint32_t height, std::string* error);
  bool SetParameter(uint32_t index, float value);
  float GetParameter(uint32_t index);
  std::string ParameterDisplay(uint32_t index);
  bool SetBeat(float bpm, float barPhase);
  bool SetTime(double seconds);
  // One input texture, drawn into hostFbo, which the caller has bound with the viewport set.
  bool Process(const host::Texture& input, uint32_t hostFbo);
  bool Deinstantiate();
  // FF_DEINITIALISE and dlclose; harmless when nothing is loaded.
  void Unload();

  const PluginMeta& meta() const { return meta_; }
  bool instantiated() const { return instance_ != nullptr; }
  // Index of the parameter with this name (case-insensitive), or -1.
  int FindParam(const std::string& name) const;

 private:
  host::Mixed Call(uint32_t code, host::Mixed input, void* instance);
  bool ReadParam(uint32_t index, ParamMeta* param, std::string* error);

  void* lib_ = nullptr;
  host::PlugMain plugMain_ = nullptr;
  bool initialised_ = false;
  void* instance_ = nullptr;
  PluginMeta meta_;
};

}  // namespace fxhost
