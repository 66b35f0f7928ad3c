// "Stability": motion-aware temporal smoothing of the analysis mask. Each cell of 8 x 8 analysis
// pixels moves its part of the published mask towards the newest one at a rate that depends on
// how much the picture changed there since the last analysed frame: at once where it moved (so a
// moving performer drags no ghost and one who leaves is gone with the next result), slowly where
// it is still (so a still edge stops shimmering with the network's frame-to-frame jitter). One
// per worker, inside its SubjectAnalysis; worker thread only. Buffers keep their capacity, so a
// frame allocates nothing once they have the analysis size.
#pragma once

#include <cstdint>

#include "fxnn/pages.h"

namespace fx {

constexpr int kStabilityCell = 8;  // analysis pixels per cell side
// Change of a cell's mean luma (0..255 levels) between two analysed frames below which it counts
// as still, and from which on it counts as moving. Sensor noise of a few levels per pixel
// averages to well under one level over a cell (and the capture's box filter lowers it further).
constexpr float kStillLevels = 1.0f;
constexpr float kMovingLevels = 4.0f;

// Mean luma (0..255) of each cell of a picture as read back (w x h RGBA8, rows bottom-up), into
// ceil(w / 8) x ceil(h / 8) cells, rows top-down; partial cells at the right and bottom edges.
void CellLuma(const uint8_t* picture, int w, int h, float* out);

// The share of the way to the newest mask that a cell moves per analysis: 1 for amount 0 or a
// moving cell; (1 - amount)^3 (at least 0.05, a time constant of 20 analyses, 2/3 s at 30 a
// second) for a still one; a smooth step between.
float StabilityRate(float amount, float motionLevels);

class MaskStabiliser {
 public:
  // map: this analysis's probability map, w x h rows top-down; picture: the analysed frame as
  // read back (w x h RGBA8, rows bottom-up); amount: Stability 0..1. Returns the map to publish:
  // `map` itself for amount 0 (the smoothing still follows it, so that raising the amount later
  // starts from the present), else the smoothed map, valid until the next call. The first frame
  // and a change of size start afresh from `map`. Throws only when a buffer cannot grow.
  const float* Apply(const float* map, const uint8_t* picture, int w, int h, float amount);

  fxnn::PageVector<float> luma;    // mean luma per cell of the last analysed picture, rows top-down
  fxnn::PageVector<float> change;  // per cell: the change of that mean in this frame
  fxnn::PageVector<float> rate;    // per cell: the rate for the largest change of it and its neighbours
  fxnn::PageVector<float> smooth;  // the smoothed map, w x h rows top-down
  int w = 0;
  int h = 0;
};

}  // namespace fx
