// The person key and the module's effect definition: its parameter table kParams and
// fx::kEffect. The look cuts the person out of the input with the framework's person mask
// ("uMask") and shows the analysis that made it ("uBox", "uHead", "uFace").
#include <memory>

#include "fx/fx_effect.h"
#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"

namespace {

// uP[0] is View: 0 Key, 1 Mask, 2 Overlay. Output in premultiplied alpha like the input.
// Key scales the whole premultiplied texel by the mask, so the mask becomes the alpha and the
// background turns transparent. Mask shows the mask texture as it is sampled, opaque. Overlay
// darkens what lies outside the mask and outlines the smoothed measures: person box (green),
// head circle (yellow), face box (magenta), 2 pixels wide at 1080 lines.
constexpr const char* kKeyGLSL = R"(
// 1 on a band of width w (pixels) around the border of the box b (x0, y0, x1, y1 in uv). The
// band is closed, so an edge that falls between two pixel rows marks both rather than neither.
float boxLine(vec2 px, vec4 b, float w) {
  vec2 lo = b.xy * uRes;
  vec2 hi = b.zw * uRes;
  vec2 d = max(lo - px, px - hi);
  float sd = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0);  // signed distance to the box
  return step(abs(sd), 0.5 * w);
}
float ringLine(vec2 px, vec3 c, float w) {
  float r = c.z * uRes.y;  // the radius is in units of the frame height
  return step(abs(length(px - c.xy * uRes) - r), 0.5 * w);
}
vec4 effect(vec2 uv) {
  vec4 s = srcPM(uv);
  float m = person(uv);
  int view = int(uP[0] + 0.5);
  if (view == 1) return vec4(vec3(m), 1.0);
  if (view != 2) return s * m;
  vec4 o = vec4(s.rgb * mix(0.35, 1.0, m), s.a);
  vec2 px = uv * uRes;
  float w = max(1.0, 2.0 * uRes.y / 1080.0);
  if (uHasPerson > 0.5) {
    o = mix(o, vec4(0.2, 1.0, 0.3, 1.0), boxLine(px, uBox, w));
    o = mix(o, vec4(1.0, 0.85, 0.1, 1.0), ringLine(px, uHead, w));
  }
  if (uHasFace > 0.5) o = mix(o, vec4(1.0, 0.2, 0.8, 1.0), boxLine(px, uFace, w));
  return o;
}
)";

class PersonKey final : public fx::PassEffect {
 public:
  PersonKey() : fx::PassEffect(kKeyGLSL) {}
  ~PersonKey() override = default;
};

std::unique_ptr<fx::Effect> Create() { return std::make_unique<PersonKey>(); }

const fx::ParamDef kParams[] = {
    {"View", fx::kParamOption, 0.0f, "Key", "Key|Mask|Overlay", nullptr},
};

}  // namespace

namespace fx {

const EffectDef kEffect = {
    "TqK1",
    "Zybrantoluxe Key",
    "zybrantokey",
    "Person key: cuts the person out of the picture with a refined mask, shows the mask or the "
    "analysis (https://zybrantoluxe.org)",
    kFlagSubject | kFlagFaces,
    kParams,
    static_cast<int32_t>(sizeof(kParams) / sizeof(kParams[0])),
    Create,
};

}  // namespace fx
