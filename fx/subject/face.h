// Face detection around the detector's outputs and the tracking of the face crop: the anchor
// table, the single best detection mapped back into the input, and the region of the next crop.
// Plain functions over plain arrays, any thread.
//
// Detector outputs, per anchor i (896 anchors): regressors[i * 16 + 0..3] = x and y shift of the
// box centre from the anchor, box width and height, in pixels of the 128 x 128 crop; logits[i] =
// face score as a logit. Crop units are 0..1 with y down; regions and face boxes of the input are
// texture coordinates with y up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx/fx_effect.h"

namespace fx {

constexpr int kFaceAnchors = 896;
// The face crop: 128 x 128 RGBA8 behind the analysis image in a read-back.
constexpr int kFaceCropSize = 128;
constexpr std::size_t kFaceCropBytes = std::size_t{kFaceCropSize} * kFaceCropSize * 4;

// anchors[2 i], anchors[2 i + 1]: centre of anchor i in crop units: a 16 x 16 grid with 2
// anchors per cell, then an 8 x 8 grid with 6; cells row by row from the top.
void BuildFaceAnchors(float anchors[kFaceAnchors * 2]);

// Sigmoid of the logit clamped to -100..100.
float FaceScore(float logit);
// Box of anchor i: x0, y0, x1, y1 in crop units, y down.
void FaceBoxAt(const float* anchors, const float* regressors, int i, float box[4]);

struct FaceHit {
  int anchor = -1;  // -1: no anchor scored above 0.5
  float score = 0.0f;
  float box[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // crop units, y down
};

// The single most confident anchor above 0.5; of equal scores the earlier anchor. No merging.
FaceHit BestFace(const float* anchors, const float* regressors, const float* logits);

// hasFace, face and faceScore of `info` from the hit, the box mapped from the crop region roi
// (x, y, w, h) into the input (not clamped); no hit clears them.
void PlaceFace(const FaceHit& hit, const float roi[4], SubjectInfo& info);

// Region of the next crop for a result that holds a person: square in input pixels, 2.1 face
// heights (or head diameters) high, clamped to 0.06..1.0 of the input height, centred on the face
// (or the head estimate); aspect = input width / height, at least 0.1. Not clamped to the input.
void NextFaceRoi(const SubjectInfo& info, float aspect, float roi[4]);

// Detector input from a 128 x 128 RGBA8 crop with rows bottom-up: 128 x 128 x 3 floats, rows
// top-down, byte x (2/255) - 1.
void FillFaceInput(const uint8_t* cropBottomUp, float* dst);

}  // namespace fx
