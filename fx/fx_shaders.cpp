// The shared GLSL text. All constants of the looks' building blocks live here.
#include "fx/fx_shaders.h"

namespace fx {

const char* const kFullscreenVS = R"(#version 410 core
out vec2 vUV;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUV = p;
  gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// fxNoise blends the hashes of the four surrounding lattice points with smoothed weights, so
// neighbouring cells meet without a step. fxStripe is 1 while the fraction of the period is at
// most duty: period 4 and duty 0.5 give 1 at coord 1 and 0 at coord 3; period must not be 0. In
// fxUsedAt, 800 used texels of 1024 put q.x = 1 at texel position 799.5, the centre of the last
// used one.
const char* const kCommonGLSL = R"(
float fxHash12(vec2 p) {
  vec3 q = fract(p.xyx * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}
vec2 fxHash22(vec2 p) {
  vec3 q = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
  q += dot(q, q.yzx + 33.33);
  return fract((q.xx + q.yz) * q.zy);
}
float fxHash11(float p) {
  p = fract(p * 0.1031);
  p *= p + 33.33;
  p *= p + p;
  return fract(p);
}
float fxNoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = fxHash12(i);
  float b = fxHash12(i + vec2(1.0, 0.0));
  float c = fxHash12(i + vec2(0.0, 1.0));
  float d = fxHash12(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fxLuma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
vec3 fxUnpremul(vec4 c) { return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0); }
float fxStripe(float coord, float period, float duty) { return step(fract(coord / period), duty); }
// tex at q (0..1 over its used part, the lower-left "used" fraction of the allocation), clamped
// to the used part's texel centres: at its edges a plain q * used would land on the border with
// the padding of a larger allocation. q is not clamped to 0..1 first.
vec4 fxUsedAt(sampler2D tex, vec2 used, vec2 q) {
  vec2 h = 0.5 / vec2(textureSize(tex, 0));
  return texture(tex, clamp(q * used, h, used - h));
}
)";

const char* const kEffectGLSL = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;    // premultiplied alpha
uniform sampler2D uMask;  // red: 1 = subject
uniform vec2 uMax;        // used part of uIn
uniform vec2 uRes;        // output pixels
uniform float uTime;
uniform float uMix;
uniform float uP[32];
uniform vec4 uBox;
uniform vec3 uHead;
uniform vec4 uFace;
uniform float uHasFace;
uniform float uHasPerson;
uniform float uPerson;
uniform float uBeat;
uniform float uFrame;
uniform vec3 uPLum;
uniform vec3 uFLum;
float autoLevel(float l, vec3 r) { return clamp((l - r.x) / max(r.z - r.x, 0.08), 0.0, 1.0); }
vec4 srcPM(vec2 uv) { return fxUsedAt(uIn, uMax, clamp(uv, 0.0, 1.0)); }
vec3 srcRGB(vec2 uv) {
  vec4 c = srcPM(uv);
  return c.a > 0.0001 ? c.rgb / c.a : vec3(0.0);
}
float srcA(vec2 uv) { return srcPM(uv).a; }
float person(vec2 uv) { return texture(uMask, clamp(uv, 0.0, 1.0)).r; }
// The cosine is taken at the pixel's left edge (px.x - 0.5): at pixel centres a 2-pixel period
// lands every column on a zero of the cosine, and the stripes vanish into a uniform dimming.
float scanV(vec2 px, float amount) {
  float per = max(2.0, uRes.y / 640.0);
  float s = 0.5 + 0.5 * cos(6.2831853 * (px.x - 0.5) / per);
  return 1.0 - amount * 0.22 * s;
}
)";

// The input sample is premultiplied, so effect() must return premultiplied colour for the blend to
// be right. With uMix at 0.25, an input of 0.8 and a look of 0.4 give 0.7.
const char* const kMainGLSL = R"(
void main() {
  vec4 o = effect(vUV);
  vec4 s = srcPM(vUV);
  fragColor = mix(s, clamp(o, 0.0, 1.0), clamp(uMix, 0.0, 1.0));
}
)";

}  // namespace fx
