#include "face_decode.h"

#include <algorithm>
#include <cmath>

namespace fxnn_tool {

std::vector<float> FaceAnchors() {
  std::vector<float> a;
  a.reserve(kFaceAnchors * 2);
  const int grids[2][2] = {{16, 2}, {8, 6}};  // cells per side, anchors per cell
  for (const auto& g : grids) {
    for (int r = 0; r < g[0]; ++r) {
      for (int c = 0; c < g[0]; ++c) {
        for (int k = 0; k < g[1]; ++k) {
          a.push_back((c + 0.5f) / g[0]);
          a.push_back((r + 0.5f) / g[0]);
        }
      }
    }
  }
  return a;
}

std::vector<FaceBox> DecodeFaces(const float* regressors, const float* logits) {
  const std::vector<float> anchors = FaceAnchors();
  std::vector<FaceBox> boxes(kFaceAnchors);
  for (int i = 0; i < kFaceAnchors; ++i) {
    const float* r = regressors + i * 16;
    const float cx = anchors[i * 2] + r[0] / kFaceInputSize;
    const float cy = anchors[i * 2 + 1] + r[1] / kFaceInputSize;
    const float w = r[2] / kFaceInputSize;
    const float h = r[3] / kFaceInputSize;
    FaceBox& b = boxes[i];
    b.anchor = i;
    b.score = 1.0f / (1.0f + std::exp(-std::clamp(logits[i], -100.0f, 100.0f)));
    b.x0 = cx - w / 2;
    b.y0 = cy - h / 2;
    b.x1 = cx + w / 2;
    b.y1 = cy + h / 2;
  }
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const FaceBox& a, const FaceBox& b) { return a.score > b.score; });
  return boxes;
}

}  // namespace fxnn_tool
