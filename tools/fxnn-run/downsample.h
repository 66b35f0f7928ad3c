// A CPU copy of the subject facility's "subject-down" GPU pass: a region of a picture box-filtered
// by sixteen bilinear taps per output pixel, colour un-premultiplied, 8-bit result. It is the
// oracle of that pass's tests, and it feeds the facility's analysis in the fxnn-run tool, the
// facility's worker tests and the benchmarks with what the render thread would read back. Plain
// functions, any thread; the caller owns every buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/common/image.h"

namespace fxnn_tool {

using fxhost::Image;

// A region of the picture in texture coordinates: x, y of its lower-left corner, width and
// height, with y pointing up (0 = bottom row of the picture, 1 = top), as the facility's regions.
struct Roi {
  float x = 0.0f;
  float y = 0.0f;
  float w = 1.0f;
  float h = 1.0f;
};

// The region of `in` sampled down (or up) to w x h pixels, rows top-down, alpha = mean coverage.
Image Downsample(const Image& in, const Roi& roi, int w, int h);

// A small picture's rows in read-back order (bottom-up) into dst, width * height * 4 bytes.
void ToReadbackRows(const Image& small, uint8_t* dst);

// A read-back as the facility hands it to its worker: the whole picture at w x h, rows bottom-up,
// followed, when crop is given, by the 128 x 128 face crop of that region.
std::vector<uint8_t> Readback(const Image& in, int w, int h, const Roi* crop);

}  // namespace fxnn_tool
