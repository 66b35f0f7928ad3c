// Face decoding: one pass over the anchors with one exponential each, a single survivor.
#include "fx/subject/face.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {

namespace {
// Decodes the face detector's raw outputs into at most one face and steers the crop that feeds it.
// BestFace scores the anchors and decodes a box whenever the best score rises, PlaceFace carries
// the winner from crop units into the input, and NextFaceRoi derives the following crop from that
// result. The anchor table has to be built before any decoding.
constexpr float kCrop = static_cast<float>(kFaceCropSize);  // detector input side in pixels
}  // namespace

void BuildFaceAnchors(float anchors[kFaceAnchors * 2]) {
  // 16 x 16 x 2 + 8 x 8 x 6 = 512 + 384 = 896 anchors. Their order must match the detector's
  // outputs, because one index i selects anchor, regressors and logit.
  const int grids[2][2] = {{16, 2}, {8, 6}};  // cells per side, anchors per cell
  int i = 0;
  for (const auto& g : grids) {
    for (int r = 0; r < g[0]; ++r) {
      for (int c = 0; c < g[0]; ++c) {
        for (int k = 0; k < g[1]; ++k) {
          anchors[i++] = (c + 0.5f) / g[0];
          anchors[i++] = (r + 0.5f) / g[0];
        }
      }
    }
  }
}

float FaceScore(float logit) { return 1.0f / (1.0f + std::exp(-std::clamp(logit, -100.0f, 100.0f))); }

void FaceBoxAt(const float* anchors, const float* regressors, int i, float box[4]) {
  const float* r = regressors + static_cast<std::size_t>(i) * 16;
  // An anchor at 0.5 with shift 12.8 and width 32 gives centre 0.6 and x from 0.475 to 0.725.
  const float cx = anchors[i * 2] + r[0] / kCrop;
  const float cy = anchors[i * 2 + 1] + r[1] / kCrop;
  const float w = r[2] / kCrop;
  const float h = r[3] / kCrop;
  box[0] = cx - w / 2;
  box[1] = cy - h / 2;
  box[2] = cx + w / 2;
  box[3] = cy + h / 2;
}

FaceHit BestFace(const float* anchors, const float* regressors, const float* logits) {
  FaceHit hit;
  float best = 0.5f;
  for (int i = 0; i < kFaceAnchors; ++i) {
    const float s = FaceScore(logits[i]);
    // Strict, so a logit of 0 (score 0.5) is no face. Logits above about 17 all round to score 1,
    // and the earliest of them wins.
    if (s > best) {
      best = s;
      hit.anchor = i;
      hit.score = s;
      FaceBoxAt(anchors, regressors, i, hit.box);
    }
  }
  return hit;
}

void PlaceFace(const FaceHit& hit, const float roi[4], SubjectInfo& info) {
  if (hit.anchor < 0) {
    info.hasFace = false;
    std::fill(info.face, info.face + 4, 0.0f);
    info.faceScore = 0.0f;
    return;
  }
  // Crop rows run downwards, the input's texture coordinates upwards.
  info.face[0] = roi[0] + hit.box[0] * roi[2];
  // The flip swaps the edges: with roi y 0.2 and height 0.5, a box from 0.2 to 0.6 down the crop
  // becomes 0.4 to 0.6.
  info.face[1] = roi[1] + (1.0f - hit.box[3]) * roi[3];
  info.face[2] = roi[0] + hit.box[2] * roi[2];
  info.face[3] = roi[1] + (1.0f - hit.box[1]) * roi[3];
  info.hasFace = true;
  info.faceScore = hit.score;
}

void NextFaceRoi(const SubjectInfo& info, float aspect, float roi[4]) {
  float cx, cy, r;
  if (info.hasFace) {
    cx = 0.5f * (info.face[0] + info.face[2]);
    cy = 0.5f * (info.face[1] + info.face[3]);
    r = std::max(0.5f * (info.face[3] - info.face[1]), 0.01f);
  } else {
    cx = info.head[0];
    cy = info.head[1];
    r = info.head[2];
  }
  // r is half a face height: r = 0.1 gives a height of 0.42 and, at 16:9, a width of 0.236, which
  // is square in pixels.
  const float s = std::clamp(4.2f * r, 0.06f, 1.0f);
  const float a = std::max(aspect, 0.1f);
  roi[0] = cx - s / (2.0f * a);
  roi[1] = cy - s / 2.0f;
  roi[2] = s / a;
  roi[3] = s;
}

void FillFaceInput(const uint8_t* cropBottomUp, float* dst) {
  // Byte 0 maps to -1 and 255 to 1, unlike the segmentation input's 0..1.
  const float scale = 2.0f / 255.0f;
  const int side = kFaceCropSize;
  for (int y = 0; y < side; ++y) {
    const uint8_t* src = cropBottomUp + static_cast<std::size_t>(side - 1 - y) * side * 4;
    float* out = dst + static_cast<std::size_t>(y) * side * 3;
    for (int x = 0; x < side; ++x) {
      out[x * 3 + 0] = src[x * 4 + 0] * scale - 1.0f;
      out[x * 3 + 1] = src[x * 4 + 1] * scale - 1.0f;
      out[x * 3 + 2] = src[x * 4 + 2] * scale - 1.0f;
    }
  }
}

}  // namespace fx
