// The radiograph look and the module's effect definition: its parameter table kParams and
// fx::kEffect, from which the framework builds the whole plug-in.
#include <memory>

#include "fx/fx_effect.h"
#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"

namespace {

// The look, in premultiplied alpha; uP holds the parameters of kParams by index. The luma is
// clamped to 0..1 before the curve: a texel whose colour exceeds its alpha (or rounding on white)
// would otherwise raise a negative base to a fractional power, which is undefined in GLSL.
constexpr const char* kXRayGLSL = R"(
float lumAt(vec2 uv) { return fxLuma(srcRGB(uv)); }
vec4 effect(vec2 uv) {
  vec2 px = uv * uRes;
  float u = min(uRes.x, uRes.y) / 1080.0;  // 1 at 1080 lines
  vec2 t = vec2(2.5 * u) / uRes;           // Sobel taps follow shapes, not fine texture
  float a = srcA(uv);
  float l = clamp(lumAt(uv), 0.0, 1.0);
  float tl = lumAt(uv + vec2(-t.x, t.y));
  float tc = lumAt(uv + vec2(0.0, t.y));
  float tr = lumAt(uv + vec2(t.x, t.y));
  float ml = lumAt(uv + vec2(-t.x, 0.0));
  float mr = lumAt(uv + vec2(t.x, 0.0));
  float bl = lumAt(uv + vec2(-t.x, -t.y));
  float bc = lumAt(uv + vec2(0.0, -t.y));
  float br = lumAt(uv + vec2(t.x, -t.y));
  float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
  float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
  float e = clamp(1.6 * length(vec2(gx, gy)), 0.0, 1.0);

  float gam = mix(1.0, 6.0, uP[2]);
  float neg = pow(1.0 - l, gam);
  float vee = pow(abs(2.0 * l - 1.0), max(1.0, 0.6 * gam));
  float x = mix(neg, vee, uP[0]) * mix(0.45, 1.05, uP[3]);
  x = x + e * uP[1] * 0.7 * (1.0 - x);
  x = clamp(x, 0.0, 1.0);

  float cell = 48.0 * u;
  vec2 g = abs(mod(px + 0.5 * cell, cell) - 0.5 * cell);  // distance to the nearest grid line
  float grid = (1.0 - smoothstep(0.4 * u, 1.3 * u, min(g.x, g.y))) * uP[5] * 0.16;
  x = x + grid * (1.0 - x);

  int tint = int(uP[4] + 0.5);
  vec3 f = tint == 1 ? vec3(0.80, 0.93, 1.06)
         : tint == 2 ? vec3(0.86, 1.03, 0.90)
                     : vec3(0.99, 0.985, 1.0);
  vec3 colour = clamp(x * f, 0.0, 1.0) * scanV(px, uP[6]);
  return vec4(colour * a, a);
}
)";

class XRay final : public fx::PassEffect {
 public:
  XRay() : fx::PassEffect(kXRayGLSL) {}
  ~XRay() override = default;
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
