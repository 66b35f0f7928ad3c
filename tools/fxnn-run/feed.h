// Prepares network inputs from a picture the way the subject facility does: the GPU's box-filtered
// down-sampling of a region of the input (sixteen bilinear taps per output pixel, un-premultiplied
// colour, 8-bit result), then the worker's value scaling into the input tensor. Plain functions,
// any thread; the caller owns every buffer.
#pragma once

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

// Segmentation input: h * w * 3 floats, top row first, red, green, blue = byte * (1/255).
void FillSegmentationInput(const Image& pic, float* dst);

// Face detector input: h * w * 3 floats, top row first, byte * (2/255) - 1.
void FillFaceInput(const Image& pic, float* dst);

}  // namespace fxnn_tool
