// CPU oracle of the radiograph look. Every step keeps the shader's order of operations.
#include "tests/gl/xray_reference.h"

#include <algorithm>
#include <cmath>

namespace fxtest {
namespace {

// Computes the expected output pixel in two stages: luma samples around the pixel are reduced to
// source colour, centre luma and edge strength, then a tone curve, glow, grid, tint and scanlines
// turn those into a colour. Nothing is kept between calls, so the first stage's result can be
// reused while parameters change.
float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }
float Mix(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// texture(uIn, clamp(clamp(uv, 0, 1) * uMax, h, uMax - h)) with h half a texel, GL_NEAREST and
// GL_CLAMP_TO_EDGE.
void SrcPM(const XRayInput& in, float u, float v, float c[4]) {
  const float hx = 0.5f / static_cast<float>(in.allocW);
  const float hy = 0.5f / static_cast<float>(in.allocH);
  // Stopping half a texel short of the used edge keeps padding out: 432 used of 512 gives at most
  // 431.5, so texel 431.
  const float s = std::min(std::max(Clamp01(u) * in.maxX, hx), in.maxX - hx);
  const float t = std::min(std::max(Clamp01(v) * in.maxY, hy), in.maxY - hy);
  const int tx = std::min(std::max(static_cast<int>(std::floor(s * in.allocW)), 0), in.allocW - 1);
  const int ty = std::min(std::max(static_cast<int>(std::floor(t * in.allocH)), 0), in.allocH - 1);
  const uint8_t* p = in.texels + (static_cast<size_t>(ty) * in.allocW + tx) * 4;
  for (int i = 0; i < 4; ++i) c[i] = p[i] / 255.0f;
}

float LumAt(const XRayInput& in, float u, float v) {
  float c[4];
  SrcPM(in, u, v, c);
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  // Zero alpha yields black instead of a division by zero; the smallest other alpha, 1/255, is
  // well above the threshold.
  if (c[3] > 0.0001f) {
    for (int i = 0; i < 3; ++i) rgb[i] = c[i] / c[3];
  }
  return rgb[0] * 0.2126f + rgb[1] * 0.7152f + rgb[2] * 0.0722f;
}

float SmoothStep(float e0, float e1, float x) {
  const float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

float ModGlsl(float x, float y) { return x - y * std::floor(x / y); }

}  // namespace

XRayTaps XRayTapsAt(const XRayInput& in, int w, int h, int x, int y) {
  const float resX = static_cast<float>(w);
  const float resY = static_cast<float>(h);
  const float u = (static_cast<float>(x) + 0.5f) / resX;
  const float v = (static_cast<float>(y) + 0.5f) / resY;
  // Scales distances by the shorter side: 432 x 540 gives 0.4, so the taps sit 1 pixel away.
  const float unit = std::min(resX, resY) / 1080.0f;
  const float tX = 2.5f * unit / resX;
  const float tY = 2.5f * unit / resY;

  XRayTaps t;
  SrcPM(in, u, v, t.src);
  // Colour above alpha gives luma over 1, and the fractional power of 1 - l in XRayLook would then
  // be NaN.
  t.l = Clamp01(LumAt(in, u, v));
  const float tl = LumAt(in, u - tX, v + tY);
  const float tc = LumAt(in, u, v + tY);
  const float tr = LumAt(in, u + tX, v + tY);
  const float ml = LumAt(in, u - tX, v);
  const float mr = LumAt(in, u + tX, v);
  const float bl = LumAt(in, u - tX, v - tY);
  const float bc = LumAt(in, u, v - tY);
  const float br = LumAt(in, u + tX, v - tY);
  const float gx = (tr + 2.0f * mr + br) - (tl + 2.0f * ml + bl);
  const float gy = (tl + 2.0f * tc + tr) - (bl + 2.0f * bc + br);
  t.e = Clamp01(1.6f * std::sqrt(gx * gx + gy * gy));
  return t;
}

// Size and pixel must be those the taps were taken with, since the grid and scanlines are
// positioned from them.
void XRayLook(const XRayTaps& t, int w, int h, int x, int y, const float p[7], float mix,
              float out[4]) {
  const float resX = static_cast<float>(w);
  const float resY = static_cast<float>(h);
  const float u = (static_cast<float>(x) + 0.5f) / resX;
  const float v = (static_cast<float>(y) + 0.5f) / resY;
  const float pxX = u * resX;
  const float pxY = v * resY;
  const float unit = std::min(resX, resY) / 1080.0f;
  const float* src = t.src;
  const float a = src[3];
  const float l = t.l;
  const float e = t.e;

  const float gam = Mix(1.0f, 6.0f, p[2]);
  const float neg = std::pow(1.0f - l, gam);
  // V-shaped curve: 0 at mid grey, 1 at both black and white.
  const float vee = std::pow(std::fabs(2.0f * l - 1.0f), std::max(1.0f, 0.6f * gam));
  float val = Mix(neg, vee, p[0]) * Mix(0.45f, 1.05f, p[3]);
  // Glow fills a share of the remaining headroom; val can already be 1.05 here, hence the clamp
  // after it.
  val = val + e * p[1] * 0.7f * (1.0f - val);
  val = Clamp01(val);

  const float cell = 48.0f * unit;
  // Distance to the nearest multiple of cell; with cell 48, both 0.5 and 47.5 give 0.5.
  const float gX = std::fabs(ModGlsl(pxX + 0.5f * cell, cell) - 0.5f * cell);
  const float gY = std::fabs(ModGlsl(pxY + 0.5f * cell, cell) - 0.5f * cell);
  const float grid =
      (1.0f - SmoothStep(0.4f * unit, 1.3f * unit, std::min(gX, gY))) * p[5] * 0.16f;
  val = val + grid * (1.0f - val);

  // Rounds to the nearest index: 1.49 picks 1, 1.5 picks 2.
  const int tint = static_cast<int>(p[4] + 0.5f);
  static const float kGrey[3] = {0.99f, 0.985f, 1.0f};
  static const float kColdBlue[3] = {0.80f, 0.93f, 1.06f};
  static const float kFilmGreen[3] = {0.86f, 1.03f, 0.90f};
  const float* f = tint == 1 ? kColdBlue : tint == 2 ? kFilmGreen : kGrey;

  const float per = std::max(2.0f, resY / 640.0f);
  // Subtracting 0.5 starts column 0 at the cosine's peak; with period 2, columns alternate between
  // full and no darkening.
  const float s = 0.5f + 0.5f * std::cos(6.2831853f * (pxX - 0.5f) / per);
  const float scan = 1.0f - p[6] * 0.22f * s;

  float look[4];
  for (int i = 0; i < 3; ++i) look[i] = Clamp01(val * f[i]) * scan * a;
  look[3] = a;
  const float m = Clamp01(mix);
  // src is not clamped, so a partial mix can exceed 1 when colour exceeds alpha.
  for (int i = 0; i < 4; ++i) out[i] = Mix(src[i], Clamp01(look[i]), m);
}

void XRayPixel(const XRayInput& in, int w, int h, int x, int y, const float p[7], float mix,
               float out[4]) {
  XRayLook(XRayTapsAt(in, w, h, x, y), w, h, x, y, p, mix, out);
}

}  // namespace fxtest
