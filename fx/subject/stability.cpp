// The mask's motion-aware temporal smoothing.
#include "fx/subject/stability.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {

// Sums weighted luma into the cells first and divides by the pixel count afterwards, so `out` must
// hold one float for each cell, partial ones included.
void CellLuma(const uint8_t* picture, int w, int h, float* out) {
  const int cw = (w + kStabilityCell - 1) / kStabilityCell;
  const int ch = (h + kStabilityCell - 1) / kStabilityCell;
  std::fill(out, out + static_cast<std::ptrdiff_t>(cw) * ch, 0.0f);
  for (int y = 0; y < h; ++y) {
    // The picture is stored bottom-up, so y = 0 reads its last row; this lines the cells up with
    // the top-down map.
    const uint8_t* row = picture + static_cast<std::size_t>(h - 1 - y) * w * 4;
    float* cells = out + static_cast<std::ptrdiff_t>(y / kStabilityCell) * cw;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = row + x * 4;
      cells[x / kStabilityCell] += 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
  }
  for (int cy = 0; cy < ch; ++cy) {
    const int rows = std::min(kStabilityCell, h - cy * kStabilityCell);
    for (int cx = 0; cx < cw; ++cx) {
      // Edge cells divide by the pixels they really hold: w = 20 gives 3 columns, the last only 4
      // pixels wide.
      const int cols = std::min(kStabilityCell, w - cx * kStabilityCell);
      out[cy * cw + cx] /= static_cast<float>(rows * cols);
    }
  }
}

float StabilityRate(float amount, float motionLevels) {
  const float a = std::clamp(amount, 0.0f, 1.0f);
  // Amount 0.5 gives 0.125; the 0.05 floor keeps a still cell following the map even at amount 1.
  const float still = std::max((1.0f - a) * (1.0f - a) * (1.0f - a), 0.05f);
  float t = std::clamp((motionLevels - kStillLevels) / (kMovingLevels - kStillLevels), 0.0f, 1.0f);
  // Smoothstep eases both ends: a change of 2.5 levels gives t = 0.5, so amount 1 yields 0.05 +
  // 0.95 * 0.5 = 0.525.
  t = t * t * (3.0f - 2.0f * t);
  return a <= 0.0f ? 1.0f : still + (1.0f - still) * t;
}

// Change is measured against the picture of the previous call, so frames must come in order, each
// with its own map.
const float* MaskStabiliser::Apply(const float* map, const uint8_t* picture, int width,
                                   int height, float amount) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  const int cw = (width + kStabilityCell - 1) / kStabilityCell;
  const int ch = (height + kStabilityCell - 1) / kStabilityCell;
  const std::size_t cells = static_cast<std::size_t>(cw) * ch;
  if (width != w || height != h) {
    w = h = 0;  // until the buffers below have their size
    luma.resize(cells);
    change.resize(cells);
    rate.resize(cells);
    smooth.assign(map, map + n);
    // These means are the baseline that the next call compares its picture with.
    CellLuma(picture, width, height, luma.data());
    w = width;
    h = height;
    return amount > 0.0f ? smooth.data() : map;
  }
  // The new means go to `change` first, then become `luma`.
  CellLuma(picture, w, h, change.data());
  for (std::size_t c = 0; c < cells; ++c) {
    const float now = change[c];
    // The old mean must be read before the next line overwrites it.
    change[c] = std::fabs(now - luma[c]);
    luma[c] = now;
  }
  // A cell that did not change itself but borders one that did may hold the moving edge's mask.
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cw; ++cx) {
      float m = 0.0f;
      for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, ch - 1); ++y) {
        for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, cw - 1); ++x) {
          m = std::max(m, change[y * cw + x]);
        }
      }
      rate[cy * cw + cx] = StabilityRate(amount, m);
    }
  }
  for (int y = 0; y < h; ++y) {
    const float* rates = rate.data() + static_cast<std::ptrdiff_t>(y / kStabilityCell) * cw;
    const float* src = map + static_cast<std::size_t>(y) * w;
    float* dst = smooth.data() + static_cast<std::size_t>(y) * w;
    // Each pixel covers its cell's share of the remaining gap: at rate 0.125, a step from 0 to 1
    // first gives 0.125, then about 0.234.
    for (int x = 0; x < w; ++x) dst[x] += rates[x / kStabilityCell] * (src[x] - dst[x]);
  }
  return amount > 0.0f ? smooth.data() : map;
}

}  // namespace fx
