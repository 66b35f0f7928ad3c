// Image conversions between file form and GPU form, and the area-averaging resize.
#include "tools/common/image.h"

#include <algorithm>
#include <cmath>

namespace fxhost {
namespace {

// v (0 .. 255) to the nearest byte, halves up, exactly: not through std::lround, which MinGW-w64
// computes as floor(v + 0.5) and so takes 0.49999999999999994 to 1; the same picture must give
// the same bytes on every platform. v - floor(v) is exact for these values.
uint8_t RoundByte(double v) {
  const double whole = std::floor(v);
  // At v = 255 the fraction is 0, so the sum stays at 255 and never wraps to 0 in the cast. That
  // relies on the callers clamping to 0 .. 255 first.
  return static_cast<uint8_t>(whole + (v - whole >= 0.5 ? 1.0 : 0.0));
}

}  // namespace

// Output row y comes from input row height - 1 - y, so the two buffers must not overlap: a flip in
// place would read rows already overwritten. Each holds width × height × 4 bytes with no padding
// between rows.
void ToGpuRows(const uint8_t* straight, int width, int height, uint8_t* premultiplied) {
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = straight + static_cast<size_t>(height - 1 - y) * row;
    uint8_t* d = premultiplied + static_cast<size_t>(y) * row;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      // Adding 127 before the division rounds to nearest: colour 200 at alpha 128 gives 25727 /
      // 255 = 100. At alpha 255 the colour comes back unchanged.
      d[0] = static_cast<uint8_t>((s[0] * a + 127) / 255);
      d[1] = static_cast<uint8_t>((s[1] * a + 127) / 255);
      d[2] = static_cast<uint8_t>((s[2] * a + 127) / 255);
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

void FromGpuRows(const uint8_t* premultiplied, int width, int height, uint8_t* straight) {
  const size_t row = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = premultiplied + static_cast<size_t>(height - 1 - y) * row;
    uint8_t* d = straight + static_cast<size_t>(y) * row;
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c) {
        // Alpha 0 is split off to avoid dividing by zero. The cap matters when a colour exceeds
        // its alpha, as shader output can: 200 at alpha 100 gives 510, which would wrap in the
        // byte. Small losses remain below full alpha: 100 at 128 gives 199, though 200 went in.
        d[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (s[c] * 255u + a / 2) / a));
      }
      d[3] = static_cast<uint8_t>(a);
    }
  }
}

Image ScaleToWidth(const Image& source, int width) {
  Image out;
  out.width = std::max(1, width);
  out.height = std::max(1, static_cast<int>(std::lround(static_cast<double>(source.height) *
                                                        out.width / source.width)));
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  const double sx = static_cast<double>(source.width) / out.width;
  const double sy = static_cast<double>(source.height) / out.height;
  for (int oy = 0; oy < out.height; ++oy) {
    const double y0 = oy * sy, y1 = (oy + 1) * sy;
    for (int ox = 0; ox < out.width; ++ox) {
      const double x0 = ox * sx, x1 = (ox + 1) * sx;
      double sum[4] = {0, 0, 0, 0}, area = 0;
      // Visits the source pixels that the box of this output pixel touches, each weighted by the
      // overlap. Going from 3 pixels wide to 2, the second box spans 1.5 to 3 and takes half of
      // pixel 1 and all of pixel 2. The bound on the source size keeps a box edge rounded slightly
      // too far from reading outside the picture.
      for (int y = static_cast<int>(y0); y < std::min<double>(y1, source.height); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < std::min<double>(x1, source.width); ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          const uint8_t* p = &source.rgba[(static_cast<size_t>(y) * source.width + x) * 4];
          const double a = p[3] / 255.0;
          sum[0] += w * p[0] * a;
          sum[1] += w * p[1] * a;
          sum[2] += w * p[2] * a;
          sum[3] += w * p[3];
          area += w;
        }
      }
      uint8_t* d = &out.rgba[(static_cast<size_t>(oy) * out.width + ox) * 4];
      const double alpha = area > 0 ? sum[3] / area : 0;
      d[3] = RoundByte(std::clamp(alpha, 0.0, 255.0));
      for (int c = 0; c < 3; ++c) {
        // Divides the averaged alpha back out. An opaque 255 averaged with a transparent pixel
        // gives 127.5 for both colour and alpha, and so 255 again at half alpha.
        const double v = alpha > 0 ? sum[c] / area * 255.0 / alpha : 0;
        d[c] = RoundByte(std::clamp(v, 0.0, 255.0));
      }
    }
  }
  return out;
}

}  // namespace fxhost
