// The parameter records a plug-in registers with the FFGL layer, and its input counts. The layer
// answers the host's parameter queries (name, type, default, range, group, elements) from these
// records, usually those of the GL-free prototype instance. Records are registered once, in the
// plug-in's constructor, on the host's thread.
#pragma once

#include <string>
#include <vector>

#include "ffgl/FFGL.h"

class CFFGLPluginManager {
 public:
  struct ParamElement {
    std::string name;
    float value = 0.0f;
  };

  struct ParamInfo {
    FFUInt32 id = 0;
    std::string name;
    FFUInt32 type = FF_TYPE_STANDARD;
    float defaultValue = 0.0f;
    RangeStruct range{0.0f, 1.0f};
    // Option parameters: their elements. Float parameters count one element, boolean and
    // event parameters none (the interface reports it that way).
    std::vector<ParamElement> elements;
    FFUInt32 elementCount = 0;
    std::string group;
    std::string displayName;
    bool visible = true;
  };

  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager() = default;
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  FFUInt32 GetMinInputs() const { return minInputs; }
  FFUInt32 GetMaxInputs() const { return maxInputs; }

  FFUInt32 GetNumParams() const { return static_cast<FFUInt32>(params.size()); }
  // Null when no record has this index.
  const ParamInfo* FindParamInfo(FFUInt32 index) const;
  ParamInfo* FindParamInfo(FFUInt32 index);
  // Element count of the record: options their elements, float parameters 1, boolean and
  // event parameters 0; 0 when there is no record.
  FFUInt32 GetNumParamElements(FFUInt32 index) const;

 protected:
  void SetMinInputs(FFUInt32 count) { minInputs = count; }
  void SetMaxInputs(FFUInt32 count) { maxInputs = count; }

  // Float form: the default is limited to 0..1 as the record stores it.
  void SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue);
  // Boolean form (boolean and event parameters): the default is stored as 1.0 or 0.0.
  void SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, bool defaultValue);
  // Option parameter with elementCount unnamed elements of value 0, to be named and valued by
  // SetParamElementInfo. The default is stored as given.
  void SetOptionParamInfo(FFUInt32 index, const char* name, FFUInt32 elementCount,
                          float defaultValue);
  void SetParamElementInfo(FFUInt32 index, FFUInt32 element, const char* name, float value);
  void SetParamGroup(FFUInt32 index, const char* group);

 private:
  ParamInfo& AddParam(FFUInt32 index, const char* name, FFUInt32 type);

  FFUInt32 minInputs = 0;
  FFUInt32 maxInputs = 0;
  std::vector<ParamInfo> params;  // in order of registration
};
