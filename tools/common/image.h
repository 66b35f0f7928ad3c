// Image: an RGBA8 picture with straight (not premultiplied) alpha, rows top to bottom, as in
// files and raw video; a plain value owned by whoever holds it. The conversions to and from the
// GPU's form (premultiplied alpha, rows bottom to top) are pure functions over pointers that
// allocate nothing, so they run per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxhost {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4 bytes

  // The four bytes of pixel (x, y), y counted from the top.
  const uint8_t* At(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
  }
};

// Straight rows top-down → premultiplied rows bottom-up (c × a / 255, rounded).
void ToGpuRows(const uint8_t* straight, int width, int height, uint8_t* premultiplied);
// Premultiplied rows bottom-up → straight rows top-down (c × 255 / a, rounded, at most 255;
// colour 0 where a is 0). Exact inverse of ToGpuRows for opaque pixels.
void FromGpuRows(const uint8_t* premultiplied, int width, int height, uint8_t* straight);
// Area-averaged resize to width × round(height × width / source width), at least 1 × 1,
// averaging in premultiplied form so that transparent pixels lend no colour.
Image ScaleToWidth(const Image& source, int width);

}  // namespace fxhost
