// The down-sampling mirrors the facility's "subject-down" pass in texture coordinates with y up:
// output pixel centre p = roi.xy + uv * roi.zw; taps at p + ((i, j) - 1.5) * 0.25 * step, clamped
// to 0..1, each a bilinear texture fetch with clamped edges; the mean of the premultiplied taps is
// divided by its alpha (black below 0.002) and rounded to 8 bits as the render target stores it.
#include "downsample.h"

#include <algorithm>
#include <cmath>

namespace fxnn_tool {
namespace {

struct Rgba {
  float r, g, b, a;
};

// Premultiplied texel, row index counted from the bottom as GL does.
Rgba Texel(const Image& in, int x, int yUp) {
  x = std::clamp(x, 0, in.width - 1);
  yUp = std::clamp(yUp, 0, in.height - 1);
  const uint8_t* p = in.At(x, in.height - 1 - yUp);
  const float a = p[3] / 255.0f;
  return {p[0] / 255.0f * a, p[1] / 255.0f * a, p[2] / 255.0f * a, a};
}

// GL_LINEAR fetch at texture coordinate (u, v), v up, clamp-to-edge.
Rgba Bilinear(const Image& in, float u, float v) {
  const float fx = u * in.width - 0.5f;
  const float fy = v * in.height - 0.5f;
  const int x0 = static_cast<int>(std::floor(fx));
  const int y0 = static_cast<int>(std::floor(fy));
  const float dx = fx - x0;
  const float dy = fy - y0;
  const Rgba t00 = Texel(in, x0, y0), t10 = Texel(in, x0 + 1, y0);
  const Rgba t01 = Texel(in, x0, y0 + 1), t11 = Texel(in, x0 + 1, y0 + 1);
  auto mix = [&](float a, float b, float c, float d) {
    return (a * (1 - dx) + b * dx) * (1 - dy) + (c * (1 - dx) + d * dx) * dy;
  };
  return {mix(t00.r, t10.r, t01.r, t11.r), mix(t00.g, t10.g, t01.g, t11.g),
          mix(t00.b, t10.b, t01.b, t11.b), mix(t00.a, t10.a, t01.a, t11.a)};
}

uint8_t Unorm8(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

Image Downsample(const Image& in, const Roi& roi, int w, int h) {
  Image out;
  out.width = w;
  out.height = h;
  out.rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  const float stepU = roi.w / w;
  const float stepV = roi.h / h;
  for (int oyUp = 0; oyUp < h; ++oyUp) {
    for (int ox = 0; ox < w; ++ox) {
      const float pu = roi.x + (ox + 0.5f) / w * roi.w;
      const float pv = roi.y + (oyUp + 0.5f) / h * roi.h;
      Rgba acc{0, 0, 0, 0};
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
          const float qu = std::clamp(pu + (i - 1.5f) * 0.25f * stepU, 0.0f, 1.0f);
          const float qv = std::clamp(pv + (j - 1.5f) * 0.25f * stepV, 0.0f, 1.0f);
          const Rgba s = Bilinear(in, qu, qv);
          acc.r += s.r;
          acc.g += s.g;
          acc.b += s.b;
          acc.a += s.a;
        }
      }
      acc = {acc.r / 16, acc.g / 16, acc.b / 16, acc.a / 16};
      uint8_t* o = &out.rgba[(static_cast<size_t>(h - 1 - oyUp) * w + ox) * 4];
      if (acc.a > 0.002f) {
        o[0] = Unorm8(acc.r / acc.a);
        o[1] = Unorm8(acc.g / acc.a);
        o[2] = Unorm8(acc.b / acc.a);
      }
      o[3] = Unorm8(acc.a);
    }
  }
  return out;
}

void ToReadbackRows(const Image& small, uint8_t* dst) {
  const size_t row = static_cast<size_t>(small.width) * 4;
  for (int y = 0; y < small.height; ++y)
    std::copy_n(small.At(0, small.height - 1 - y), row, dst + static_cast<size_t>(y) * row);
}

std::vector<uint8_t> Readback(const Image& in, int w, int h, const Roi* crop) {
  const size_t image = static_cast<size_t>(w) * h * 4;
  std::vector<uint8_t> bytes(image + (crop ? static_cast<size_t>(128) * 128 * 4 : 0));
  ToReadbackRows(Downsample(in, Roi{}, w, h), bytes.data());
  if (crop) ToReadbackRows(Downsample(in, *crop, 128, 128), bytes.data() + image);
  return bytes;
}

}  // namespace fxnn_tool
