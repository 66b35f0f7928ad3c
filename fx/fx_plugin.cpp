// Construction of the plug-in instance: the parameter list built from fx::kEffect plus the
// framework's own parameters, and its registration with the FFGL layer.
#include "fx/fx_plugin.h"

#include <cstring>

namespace fx {

namespace {
constexpr ParamDef kMix = {"Mix", kParamStandard, 1.0f, "Mix", nullptr, "0|100|%.0f %%"};
constexpr ParamDef kPerson = {"Person", kParamOption, 0.0f, "Person",
                              "Auto|AI Person|Input Alpha|Whole Frame", nullptr};
constexpr ParamDef kEdgeSoft = {"Edge Soft", kParamStandard, 0.25f, "Person", nullptr,
                                "0|100|%.0f %%"};
constexpr ParamDef kStability = {"Stability", kParamStandard, 0.5f, "Person", nullptr,
                                 "0|100|%.0f %%"};
}  // namespace

FxPlugin::FxPlugin() : CFFGLPlugin(false) {
  SetMinInputs(1);
  SetMaxInputs(1);
  RegisterParams();
  subject.skipStill = true;  // a still stage costs the worker (almost) nothing
  if (kEffect.create != nullptr) effect = kEffect.create();
}

FxPlugin::~FxPlugin() { effect.reset(); }

void FxPlugin::RegisterParams() {
  for (int32_t i = 0; i < kEffect.paramCount; ++i) defs.push_back(kEffect.params[i]);
  mixIndex = static_cast<int32_t>(defs.size());
  defs.push_back(kMix);
  if ((kEffect.flags & kFlagSubject) != 0) {
    personIndex = static_cast<int32_t>(defs.size());
    defs.push_back(kPerson);
    edgeSoftIndex = static_cast<int32_t>(defs.size());
    defs.push_back(kEdgeSoft);
    stabilityIndex = static_cast<int32_t>(defs.size());
    defs.push_back(kStability);
  }
  values.assign(defs.size(), 0.0f);
  frameValues.assign(defs.size(), 0.0f);

  for (size_t i = 0; i < defs.size(); ++i) {
    const ParamDef& d = defs[i];
    const auto index = static_cast<FFUInt32>(i);
    values[i] = d.defaultValue;
    switch (d.type) {
      case kParamStandard:
        SetParamInfo(index, d.name, FF_TYPE_STANDARD, d.defaultValue);
        // The layer limits the default it is handed to 0..1; the definition's value stands.
        if (ParamInfo* record = FindParamInfo(index)) record->defaultValue = d.defaultValue;
        break;
      case kParamBoolean:
        SetParamInfo(index, d.name, FF_TYPE_BOOLEAN, d.defaultValue > 0.5f);
        break;
      case kParamEvent:
        SetParamInfo(index, d.name, FF_TYPE_EVENT, false);
        break;
      case kParamOption: {
        // n = bars + 1 element names, empty names kept; a null text is the empty text.
        const char* text = d.options != nullptr ? d.options : "";
        FFUInt32 n = 1;
        for (const char* c = text; *c != '\0'; ++c) n += (*c == '|') ? 1 : 0;
        SetOptionParamInfo(index, d.name, n, d.defaultValue);
        const char* start = text;
        for (FFUInt32 j = 0; j < n; ++j) {
          const char* end = std::strchr(start, '|');
          size_t len = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
          std::string element(start, len);
          SetParamElementInfo(index, j, element.c_str(), static_cast<float>(j));
          start = end != nullptr ? end + 1 : start + len;
        }
        break;
      }
      default:
        continue;  // no host record, so no group either
    }
    if (d.group != nullptr && d.group[0] != '\0') SetParamGroup(index, d.group);
  }
}

}  // namespace fx
