// The person key and the module's effect definition: its parameter table kParams and
// fx::kEffect. The look cuts the person out of the input with the framework's person mask
// (after the key's Choke, see key_layers.h), lays it over a background mode, and shows the mask
// or the analysis that made it ("uBox", "uHead", "uFace").
#include <memory>

#include "effects/person-key/key_layers.h"
#include "fx/fx_effect.h"
#include "fx/fx_effect_def.h"
#include "fx/fx_pass_effect.h"

namespace {

// uP: 0 View (Key, Mask, Overlay), 1 Background (Transparent, Blur, Black, Green), 2 Blur,
// 3 Invert, 4 Choke. Output in premultiplied alpha like the input.
// The mask m is "uKeyMask" (the framework's mask after Choke), 1 - that with Invert. Key with a
// Transparent background scales the whole premultiplied texel by m, so m becomes the alpha. The
// other backgrounds are opaque fills under the kept part: the input's own background blurred
// ("uBlur" read as a cubic B-spline, colour = rgb / a of the weighted layer, moved towards by
// "uBlurMix"), black or chroma green (0, 177, 64). Over an opaque fill the 5 % tails of the soft
// edge would tint the person with the fill (and the fill with the person), so the fill's share
// runs from m 0.05 to 0.95: above that the input itself, below it the fill itself. Mask shows m,
// opaque. Overlay darkens what lies outside m and outlines the smoothed measures: person box
// (green), head circle (yellow), face box (magenta), 2 pixels wide at 1080 lines.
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
uniform sampler2D uKeyMask;
uniform sampler2D uBlur;
uniform float uBlurMix;
uniform float uBlurScale;
uniform vec2 uBlurUsed;
// The blurred layer at uv: a cubic B-spline through its texels (uBlurScale output pixels each,
// uBlurUsed of them drawn from texel 0), from four bilinear taps whose weights are the spline's
// summed in pairs. Taps are held inside the drawn texels, which repeats the edge texels outwards.
vec4 blurAt(vec2 uv) {
  vec2 t = uv * uRes / uBlurScale - 0.5;
  vec2 i = floor(t);
  vec2 f = t - i;
  vec2 f2 = f * f;
  vec2 f3 = f2 * f;
  vec2 w0 = (1.0 - 3.0 * f + 3.0 * f2 - f3) / 6.0;
  vec2 w1 = (4.0 - 6.0 * f2 + 3.0 * f3) / 6.0;
  vec2 w3 = f3 / 6.0;
  vec2 g0 = w0 + w1;
  vec2 g1 = 1.0 - g0;
  vec2 size = vec2(textureSize(uBlur, 0));
  vec2 lo = clamp(i - 0.5 + w1 / g0, vec2(0.5), uBlurUsed - 0.5) / size;
  vec2 hi = clamp(i + 1.5 + w3 / g1, vec2(0.5), uBlurUsed - 0.5) / size;
  return g0.y * (g0.x * texture(uBlur, lo) + g1.x * texture(uBlur, vec2(hi.x, lo.y))) +
         g1.y * (g0.x * texture(uBlur, vec2(lo.x, hi.y)) + g1.x * texture(uBlur, hi));
}
vec4 fill(int background, vec4 s, vec2 uv) {
  if (background == 2) return vec4(0.0, 0.0, 0.0, 1.0);
  if (background == 3) return vec4(0.0, 177.0 / 255.0, 64.0 / 255.0, 1.0);
  vec4 b = blurAt(uv);
  // Where the layer holds (almost) no background, its colour falls back to the input's.
  vec3 c = (b.rgb + 1e-3 * fxUnpremul(s)) / (b.a + 1e-3);
  return mix(s, vec4(c * s.a, s.a), uBlurMix);
}
vec4 effect(vec2 uv) {
  vec4 s = srcPM(uv);
  float m = texture(uKeyMask, clamp(uv, 0.0, 1.0)).r;
  if (uP[3] > 0.5) m = 1.0 - m;
  int view = int(uP[0] + 0.5);
  if (view == 1) return vec4(vec3(m), 1.0);
  if (view != 2) {
    int background = int(uP[1] + 0.5);
    if (background == 0) return s * m;
    return mix(fill(background, s, uv), s, clamp((m - 0.05) / 0.9, 0.0, 1.0));
  }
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

  bool InitExtra() override { return layers.InitGL(); }
  void DeInitExtra() override { layers.DeInitGL(); }
  void Prepare(const fx::Frame& frame) override { layers.Draw(frame); }
  void Bind(const fx::Frame&, fx::Program& p) override {
    p.SetTex("uKeyMask", 2, layers.keyMask, GL_TEXTURE_2D);
    p.SetTex("uBlur", 3, layers.blurTex, GL_TEXTURE_2D);
    p.Set1f("uBlurMix", layers.blurMix);
    p.Set1f("uBlurScale", layers.blurScale);
    p.Set2f("uBlurUsed", layers.blurUsed[0], layers.blurUsed[1]);
  }

 private:
  fx::KeyLayers layers;
};

std::unique_ptr<fx::Effect> Create() { return std::make_unique<PersonKey>(); }

// Rows in the order of fx::KeyParam.
const fx::ParamDef kParams[] = {
    {"View", fx::kParamOption, 0.0f, "Key", "Key|Mask|Overlay", nullptr},
    {"Background", fx::kParamOption, 0.0f, "Key", "Transparent|Blur|Black|Green", nullptr},
    {"Blur", fx::kParamStandard, 0.5f, "Key", nullptr, "0|100|%.0f %%"},
    {"Invert", fx::kParamBoolean, 0.0f, "Key", nullptr, nullptr},
    {"Choke", fx::kParamStandard, 0.5f, "Key", nullptr, "-6|6|%.1f px"},
};
static_assert(sizeof(kParams) / sizeof(kParams[0]) == fx::kKeyParams, "one row per KeyParam");

}  // namespace

namespace fx {

const EffectDef kEffect = {
    "TqK1",
    "Zybrantoluxe Key",
    "zybrantokey",
    "Person key: cuts the person out of the picture with a refined mask over a transparent, "
    "blurred, black or green background, shows the mask or the analysis "
    "(https://zybrantoluxe.org)",
    kFlagSubject | kFlagFaces,
    kParams,
    static_cast<int32_t>(sizeof(kParams) / sizeof(kParams[0])),
    Create,
};

}  // namespace fx
