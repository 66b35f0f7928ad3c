// One frame of the worker: segmentation, temporal filter, measures, face, byte mask.
#include "fx/subject/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fx {
namespace {

// Turns one captured frame into scene measures and a byte mask. Analyse runs the stages in a fixed
// order: Segment fills prob, FilterAndMeasure blends it into prev and restarts info, DetectFace
// adds the face to info, and MakeMask writes the stabilised map. The stages pass their results on
// through members such as seg and info, so calling them one by one needs the same order. Gate
// compares a frame with what the last analysis left and tells whether another is due.
void EnsureLoaded(fxnn::Net& net, const fxnn::ModelDef& model) {
  // A load that threw leaves the Net empty, so the next frame that needs it tries again.
  if (net.nodes.empty()) net.Load(model);
}

}  // namespace

int FillSegmentationInput(const uint8_t* rgbaBottomUp, int w, int h, float* dst) {
  const float scale = 1.0f / 255.0f;
  int transparent = 0;
  for (int y = 0; y < h; ++y) {
    // Flips the rows: y = 0 reads source row h - 1, the top of the picture.
    const uint8_t* src = rgbaBottomUp + static_cast<std::size_t>(h - 1 - y) * w * 4;
    float* out = dst + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      out[x * 3 + 0] = src[x * 4 + 0] * scale;
      out[x * 3 + 1] = src[x * 4 + 1] * scale;
      out[x * 3 + 2] = src[x * 4 + 2] * scale;
      // The comparison adds 0 or 1: alpha 127 counts, 128 does not.
      transparent += src[x * 4 + 3] <= 127;
    }
  }
  return transparent;
}

SubjectAnalysis::SubjectAnalysis(const fxnn::ModelDef* segSqDef, const fxnn::ModelDef* segLandDef,
                                 const fxnn::ModelDef* faceDef)
    : segSqModel(segSqDef), segLandModel(segLandDef), faceModel(faceDef) {
  BuildFaceAnchors(anchors);
}

bool SubjectAnalysis::Analyse(const uint8_t* frame, std::size_t bytes, int w, int h, bool face,
                              const float roi[4]) {
  // The render thread captures only these two sizes; anything else would not fit the networks.
  const std::size_t image = static_cast<std::size_t>(w) * h * 4;
  // With a face crop, 256 x 144 needs 147456 + 65536 = 212992 bytes; a longer buffer passes.
  if (w != 256 || (h != 144 && h != 256) || bytes < image + (face ? kFaceCropBytes : 0))
    return false;
  const int transparent = Segment(frame, w, h);
  FilterAndMeasure(w, h, transparent);
  if (face) DetectFace(frame + image, roi);
  MakeMask(stabiliser.Apply(prev.data(), frame, w, h, stability), w, h);
  return true;
}

bool SubjectAnalysis::Gate(const uint8_t* frame, int w, int h, bool face, double now) {
  const std::size_t cells = static_cast<std::size_t>((w + kStabilityCell - 1) / kStabilityCell) *
                            ((h + kStabilityCell - 1) / kStabilityCell);
  // The size test must come before the luma loop, which indexes stabiliser.luma by this frame's
  // cell count. A clock value earlier than the last one also lets the frame through.
  bool still = gateStill && analysedAt >= 0.0 && now >= analysedAt &&
               now - analysedAt < kGateSeconds && face == analysedFace &&
               stabiliser.w == w && stabiliser.h == h;
  if (still) {
    gateLuma.resize(cells);
    CellLuma(frame, w, h, gateLuma.data());
    for (std::size_t c = 0; c < cells && still; ++c) {
      still = std::fabs(gateLuma[c] - stabiliser.luma[c]) < kGateLevels;
    }
  }
  if (still) return false;
  // Also reached with gateStill off, so switching it on finds the last frame's time to compare
  // with.
  analysedAt = now;
  analysedFace = face;
  return true;
}

int SubjectAnalysis::Segment(const uint8_t* frame, int w, int h) {
  const bool landscape = h == 144;
  seg = landscape ? &segLand : &segSq;
  EnsureLoaded(*seg, landscape ? *segLandModel : *segSqModel);
  const int transparent = FillSegmentationInput(frame, w, h, seg->buffers[seg->input].data());
  seg->Run();
  const fxnn::Span<float>& out = seg->buffers[seg->outputs[0]];
  prob.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w) * h);
  return transparent;
}

void SubjectAnalysis::FilterAndMeasure(int w, int h, int transparent) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  info = SubjectInfo{};
  if (prevW == w && prevH == h) {
    // A confident new value replaces the old one almost entirely, an uncertain one (near 0.5)
    // moves it only 35 % of the way.
    double change = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const float c = prob[i];
      const float p = prev[i];
      const float d = c - p;
      // For c = 0.9 and p = 0.5, k is 0.87 and the new value 0.848; motion adds the full 0.4, not
      // the damped step.
      const float k = 0.35f + 0.65f * std::fabs(2.0f * c - 1.0f);
      prev[i] = p + k * d;
      change += std::fabs(d);
    }
    info.motion = static_cast<float>(change / static_cast<double>(n));
  } else {
    // If assign throws, size 0 makes the next frame start over instead of blending with an
    // incomplete map.
    prevW = prevH = 0;  // until the copy below has succeeded
    prev.assign(prob.begin(), prob.end());
    info.motion = 0.0f;
  }
  prevW = w;
  prevH = h;
  // Colours come from the network's input buffer, already 0..1 and top-down like prev, so Segment
  // must have filled it for this frame.
  MeasureScene(prev.data(), seg->buffers[seg->input].data(), w, h, transparent, scratch, info);
}

void SubjectAnalysis::DetectFace(const uint8_t* crop, const float roi[4]) {
  if (!info.hasPerson) return;  // MeasureScene has cleared the face fields
  EnsureLoaded(faceNet, *faceModel);
  FillFaceInput(crop, faceNet.buffers[faceNet.input].data());
  faceNet.Run();
  const FaceHit hit = BestFace(anchors, faceNet.buffers[faceNet.outputs[0]].data(),
                               faceNet.buffers[faceNet.outputs[1]].data());
  PlaceFace(hit, roi, info);
}

void SubjectAnalysis::MakeMask(const float* map, int w, int h) {
  mask.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const float* src = map + static_cast<std::size_t>(y) * w;
    // Flips back to bottom-up; a probability of 0.5 becomes 127.5 and is stored as 128.
    uint8_t* dst = mask.data() + static_cast<std::size_t>(h - 1 - y) * w;
    for (int x = 0; x < w; ++x)
      dst[x] = static_cast<uint8_t>(std::lround(std::clamp(src[x], 0.0f, 1.0f) * 255.0f));
  }
}

}  // namespace fx
