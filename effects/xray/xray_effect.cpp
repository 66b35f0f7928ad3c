// The radiograph look and the module's effect definition: its parameter table kParams and
// fx::kEffect, from which the framework builds the whole plug-in.
#include <memory>

#include "fx/fx_effect.h"
#include "fx/fx_effect_def.h"

namespace {

// Stands in until the look is drawn: renders nothing.
class XRay final : public fx::Effect {
 public:
  bool InitGL() override { return true; }
  void DeInitGL() override {}
  void Render(const fx::Frame&) override {}
};

std::unique_ptr<fx::Effect> Create() { return std::make_unique<XRay>(); }

constexpr const char* kPercent = "0|100|%.0f %%";

const fx::ParamDef kParams[] = {
    {"Curve", fx::kParamStandard, 0.0f, "Look", nullptr, kPercent},
    {"Bone Glow", fx::kParamStandard, 0.3f, "Look", nullptr, kPercent},
    {"Contrast", fx::kParamStandard, 0.6f, "Look", nullptr, kPercent},
    {"Brightness", fx::kParamStandard, 0.5f, "Look", nullptr, "-50|50|%.0f"},
    {"Tint", fx::kParamOption, 0.0f, "Look", "Grey|Cold Blue|Film Green", nullptr},
    {"Grid", fx::kParamStandard, 0.4f, "Look", nullptr, kPercent},
    {"Scanlines", fx::kParamStandard, 0.55f, "Look", nullptr, kPercent},
};

}  // namespace

namespace fx {

const EffectDef kEffect = {
    "Tq58",
    "Zybrantoluxe",
    "zybrantolux",
    "Radiograph look: steep negative (dark clothes and hair glow white) with glowing outlines and "
    "a film grid (https://zybrantoluxe.org)",
    0,
    kParams,
    static_cast<int32_t>(sizeof(kParams) / sizeof(kParams[0])),
    Create,
};

}  // namespace fx
