// The GLSL of the subject passes. The constants (tap offsets, weights, thresholds) are the
// facility's: the analysis and the tests on the CPU side assume exactly these.
#include "fx/subject/subject_programs.h"

namespace fx {

// Taps sit at -0.375, -0.125, 0.125 and 0.375 of uStep per axis, the centres of a 4x4 split of the
// footprint. Clamped taps still count, so the divisor stays 16. Dividing colour by alpha after
// averaging weights each tap by coverage: half opaque red, half clear gives red 0.5 / 0.5 = 1.
const char* const kSubjectDownGLSL = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec4 uRoi;
uniform vec2 uStep;
void main() {
  vec2 p = uRoi.xy + vUV * uRoi.zw;
  vec4 acc = vec4(0.0);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      vec2 q = clamp(p + (vec2(float(i), float(j)) - 1.5) * 0.25 * uStep, 0.0, 1.0);
      acc += fxUsedAt(uIn, uMax, q);
    }
  }
  acc /= 16.0;
  vec3 c = acc.a > 0.002 ? acc.rgb / acc.a : vec3(0.0);
  fragColor = vec4(clamp(c, 0.0, 1.0), acc.a);
}
)";

// mp counts mask cells with centres at whole numbers, so offsets -1 to 2 from its floor surround
// the pixel. The 0.02 added to the colour weight lets plain distance weighting take over when no
// cell matches the guide. uPrev is sampled only with uStability above 0. At 0.5, still is 0.125,
// so a gap of 0.04 closes by 0.005 per frame.
const char* const kSubjectRefineGLSL = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uMask;
uniform sampler2D uIn;
uniform vec2 uMax;
uniform vec2 uMaskSize;
uniform float uSoft;
uniform sampler2D uPrev;
uniform float uStability;
void main() {
  vec3 g = fxUsedAt(uIn, uMax, vUV).rgb;
  vec2 mp = vUV * uMaskSize - 0.5;
  vec2 base = floor(mp);
  float sum = 0.0;
  float wsum = 0.0;
  for (int j = -1; j <= 2; ++j) {
    for (int i = -1; i <= 2; ++i) {
      vec2 cell = base + vec2(float(i), float(j));
      vec2 c = (cell + 0.5) / uMaskSize;
      float m = texture(uMask, c).r;
      vec3 gc = fxUsedAt(uIn, uMax, clamp(c, 0.0, 1.0)).rgb;
      vec2 d = cell - mp;
      float ws = exp(-dot(d, d) * 0.78);
      vec3 dg = g - gc;
      float wr = exp(-dot(dg, dg) * 40.0);
      float w = ws * (wr + 0.02);
      sum += m * w;
      wsum += w;
    }
  }
  float m = sum / max(wsum, 1e-5);
  float s = 0.03 + 0.45 * uSoft;
  float o = smoothstep(0.5 - s, 0.5 + s, m);
  if (uStability > 0.0) {
    // A small change (the guide picture's noise moving the edge a little) is damped, a large
    // one (the edge moved) goes through at once. Beyond one level at least one level per frame,
    // so that the 8-bit history cannot stop short of a still mask by more than that.
    float p = texture(uPrev, vUV).r;
    float d = o - p;
    float still = max((1.0 - uStability) * (1.0 - uStability) * (1.0 - uStability), 0.05);
    float step = abs(d) * mix(still, 1.0, smoothstep(0.08, 0.3, abs(d)));
    o = p + sign(d) * (abs(d) > 1.5 / 255.0 ? max(step, 1.0 / 255.0) : step);
  }
  fragColor = vec4(o);
}
)";

// Alpha passes without threshold or smoothing, so partial coverage of 0.4 stays 0.4.
const char* const kSubjectAlphaGLSL = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() { fragColor = vec4(fxUsedAt(uIn, uMax, vUV).a); }
)";

}  // namespace fx
