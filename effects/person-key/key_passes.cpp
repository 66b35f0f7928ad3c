// The GLSL of the person key's extra passes.
#include "effects/person-key/key_passes.h"

namespace fx {

// The centre texel seeds the result, then symmetric pairs widen the window one texel at a time.
// With uRadius 2.25, n is 2: pairs 1 and 2 count in full and pair 3 moves the value a quarter of
// the way. Below 1 the loop does not run and only the blend acts.
const char* const kKeyChokeGLSL = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uSrc;
uniform vec2 uStep;
uniform float uRadius;
uniform float uGrow;
float pick(float a, float b) { return uGrow > 0.5 ? max(a, b) : min(a, b); }
float pair(float i) {
  return pick(texture(uSrc, vUV + uStep * i).r, texture(uSrc, vUV - uStep * i).r);
}
void main() {
  float v = texture(uSrc, vUV).r;
  int n = int(uRadius);
  for (int i = 1; i <= n; ++i) v = pick(v, pair(float(i)));
  float rest = uRadius - float(n);
  if (rest > 0.0) v = mix(v, pick(v, pair(float(n + 1))), rest);
  fragColor = vec4(v);
}
)";

// Subtracting 0.5 from gl_FragCoord gives the texel's index: at uScale 5 with 3 taps, texel 1
// starts at pixel 5 and samples 5.83, 7.5 and 9.17. The clamp makes blocks overhanging the output
// repeat its edge pixels. The sum is divided by the tap count, not the total weight, so alpha
// keeps the weighting for the reader's division. uTaps must be at least 1.
const char* const kKeyBlurDownGLSL = R"(
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform sampler2D uKeyMask;
uniform sampler2D uAnalysisMask;
uniform float uFromAnalysis;
uniform float uInvert;
uniform vec2 uRes;
uniform float uScale;
uniform int uTaps;
// The share of the region the fill replaces at q. From the analysis mask, the person is taken
// where it reaches 0.5 (the refined mask's own threshold) and the band below that counts half
// way, so that no part of the person's edge weighs in; the background's edge weighs less.
float weight(vec2 q) {
  if (uFromAnalysis > 0.5) {
    float m = texture(uAnalysisMask, q).r;
    return uInvert > 0.5 ? smoothstep(0.5, 0.75, m) : 1.0 - smoothstep(0.25, 0.5, m);
  }
  float k = texture(uKeyMask, q).r;
  return uInvert > 0.5 ? k : 1.0 - k;
}
void main() {
  vec2 origin = (gl_FragCoord.xy - 0.5) * uScale;
  float spacing = uScale / float(uTaps);
  vec4 acc = vec4(0.0);
  for (int j = 0; j < uTaps; ++j) {
    for (int i = 0; i < uTaps; ++i) {
      vec2 p = origin + (vec2(float(i), float(j)) + 0.5) * spacing;
      vec2 q = clamp(p, vec2(0.5), uRes - 0.5) / uRes;
      acc += fxUsedAt(uIn, uMax, q) * weight(q);
    }
  }
  fragColor = acc / float(uTaps * uTaps);
}
)";

}  // namespace fx
