// Turns the face detector's two outputs into scored boxes: the 896 anchor centres (16 x 16 grid
// with 2 anchors per cell, then 8 x 8 with 6), a sigmoid of each clamped logit, and the box from
// the anchor centre plus the regressed offsets and size. Plain functions, any thread.
#pragma once

#include <vector>

namespace fxnn_tool {

constexpr int kFaceAnchors = 896;
constexpr float kFaceInputSize = 128.0f;

struct FaceBox {
  int anchor = 0;
  float score = 0.0f;  // sigmoid of the logit, 0..1
  // Crop units 0..1, y down.
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

// 896 (x, y) anchor centres in crop units, y down.
std::vector<float> FaceAnchors();

// Every anchor's box, highest score first; ties keep anchor order. `regressors` holds 896 x 16
// floats, `logits` 896.
std::vector<FaceBox> DecodeFaces(const float* regressors, const float* logits);

}  // namespace fxnn_tool
