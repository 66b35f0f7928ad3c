// The constant definition that turns one effect into a whole plug-in: identity, description,
// parameter table and factory. A module holds exactly one, fx::kEffect, defined by its effect.
#pragma once

#include <cstdint>
#include <memory>

#include "fx/fx_effect.h"

namespace fx {

enum ParamType : int32_t {
  kParamStandard = 0,  // float 0..1
  kParamBoolean = 1,
  kParamEvent = 2,
  kParamOption = 3,  // value is an element number
};

struct ParamDef {
  const char* name;
  int32_t type;  // ParamType; other values get no host record
  float defaultValue;  // for an option, the default element number
  const char* group;   // or null
  const char* options; // option element names separated by '|', or null
  const char* display; // "lo|hi|printf format" for standard parameters, or null
};

enum EffectFlags : uint32_t {
  kFlagSubject = 1u << 0,  // the effect uses subject analysis
  kFlagFaces = 1u << 1,    // and face detection
};

struct EffectDef {
  const char* id;          // 4 characters
  const char* name;        // at most 16 characters
  const char* shortName;
  const char* description;
  uint32_t flags;  // EffectFlags
  const ParamDef* params;
  int32_t paramCount;
  std::unique_ptr<Effect> (*create)();
};

extern const EffectDef kEffect;

}  // namespace fx
