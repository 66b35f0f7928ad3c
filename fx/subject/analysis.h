// The analysis worker's own state and its per-frame work: person segmentation, the temporal
// filter, the scene measures, face detection and the byte mask. One SubjectAnalysis belongs to
// one worker thread (fx::Subject::Worker makes it on its stack) and is touched by no other; it
// holds no lock and knows nothing of the hand-off. The networks are loaded on first need and stay
// loaded for the object's life; every buffer keeps its capacity, so a frame allocates nothing
// once each network and buffer has been used at its size.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/fx_effect.h"
#include "fx/subject/face.h"
#include "fx/subject/measures.h"
#include "fx/subject/stability.h"
#include "fxnn/model_def.h"
#include "fxnn/net.h"
#include "fxnn/pages.h"

namespace fx {

// Segmentation input from a frame as read back (w x h RGBA8, rows bottom-up): h x w x 3 floats,
// rows top-down, byte x (1/255). Returns the transparent count, the pixels whose alpha byte is
// 127 or less.
int FillSegmentationInput(const uint8_t* rgbaBottomUp, int w, int h, float* dst);

// Motion gating: a cell's mean luma change (levels) that counts as a change of the picture, and
// the longest time a still picture goes without analysis (lighting drift, slow changes).
constexpr float kGateLevels = 2.0f;
constexpr double kGateSeconds = 1.0;

class SubjectAnalysis {
 public:
  // The three models: square and landscape segmentation, face detector (normally the embedded
  // fxnn::seg_sq_model, seg_land_model and face_sr_model).
  SubjectAnalysis(const fxnn::ModelDef* segSq, const fxnn::ModelDef* segLand,
                  const fxnn::ModelDef* faceModel);

  // One frame as taken from the hand-off: w x h RGBA8 rows bottom-up (256 x 144 or 256 x 256),
  // followed by the 128 x 128 face crop when `face`; roi is the crop's region of the input. Fills
  // `info` and `mask` (w x h bytes, rows bottom-up). False, with nothing analysed, for a frame
  // whose size fits no network or whose buffer is too short. The mask is the filtered map
  // smoothed by `stability`; the measures see the filtered map alone. Throws on memory
  // exhaustion (the frame is then lost; see Segment for what stays).
  bool Analyse(const uint8_t* frame, std::size_t bytes, int w, int h, bool face,
               const float roi[4]);

  // Motion gating, when `gateStill` is set: false (skip the networks, publish nothing, the last
  // mask stays) while the frame's cells differ from those of the last analysed frame by less
  // than kGateLevels of mean luma, the face crop is as present or absent as it was then, and
  // less than kGateSeconds have passed since (now: seconds on any steady clock). True otherwise,
  // and then `now` and `face` count as the last analysis.
  bool Gate(const uint8_t* frame, int w, int h, bool face, double now);

  // The stages of Analyse, in its order (public for the benchmark).
  // Loads the network for the frame's height when needed, fills its input, runs it and copies
  // the probability map. Returns the transparent count.
  int Segment(const uint8_t* frame, int w, int h);
  // Filters the map over time against the previous frame's (same size only; otherwise motion
  // 0) and makes the result the previous map; then the scene measures. Starts `info` afresh.
  void FilterAndMeasure(int w, int h, int transparent);
  // Face detection on the crop when the frame holds a person; face fields zero otherwise.
  void DetectFace(const uint8_t* crop, const float roi[4]);
  // A map (the filtered one, or its stabilised version) as bytes, rows bottom-up, probability x
  // 255 rounded half away from zero.
  void MakeMask(const float* map, int w, int h);

  const fxnn::ModelDef* segSqModel;
  const fxnn::ModelDef* segLandModel;
  const fxnn::ModelDef* faceModel;
  fxnn::Net segSq;
  fxnn::Net segLand;
  fxnn::Net faceNet;
  fxnn::Net* seg = nullptr;  // the network of the current frame
  float anchors[kFaceAnchors * 2];
  fxnn::PageVector<uint8_t> pixels;  // the frame buffer the worker exchanges with the hand-off
  fxnn::PageVector<float> prob;      // this frame's network output, rows top-down
  fxnn::PageVector<float> prev;      // the filtered map: this frame's after FilterAndMeasure
  int prevW = 0;
  int prevH = 0;
  MeasureScratch scratch;
  MaskStabiliser stabiliser;
  float stability = 0.0f;  // "Stability" of the frame in analysis, set by the worker at each take
  bool gateStill = false;
  fxnn::PageVector<float> gateLuma;  // cell lumas of the frame at the gate
  double analysedAt = -1.0;     // `now` of the last analysis through the gate; -1 none
  bool analysedFace = false;
  fxnn::PageVector<uint8_t> mask;  // exchanged with the hand-off's outMask at publication
  SubjectInfo info;
};

}  // namespace fx
