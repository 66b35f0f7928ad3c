// The effect interface and the two records it is driven with. The plug-in instance owns exactly
// one effect, made by the effect definition's factory, and calls it on the host's render thread
// with the GL context current: InitGL/DeInitGL around any number of Render calls.
#pragma once

#include <cstdint>

#include "fx/gl/gl.h"

namespace fx {

// Subject-analysis results in texture coordinates of the input (0..1, y up). Default-constructed
// it holds the values the common uniforms show while no analysis runs.
struct SubjectInfo {
  bool hasPerson = false;
  float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};  // x0, y0, x1, y1
  float head[3] = {0.5f, 0.8f, 0.06f};      // centre x, y; radius in units of the height
  bool hasFace = false;
  float face[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float faceScore = 0.0f;
  float coverage = 0.0f;  // fraction of analysed pixels with person probability >= 0.5
  float motion = 0.0f;    // mean absolute change of the probability against the last analysis
  bool alphaMatte = false;
  float personLuma[3] = {0.1f, 0.45f, 0.9f};  // 10 %, 50 %, 90 % points
  float frameLuma[3] = {0.1f, 0.45f, 0.9f};
};

// One frame as the plug-in hands it to the effect; lives on the plug-in's stack for one frame.
struct Frame {
  int32_t width = 0;  // output size in pixels
  int32_t height = 0;
  double time = 0.0;   // effect time, seconds
  double delta = 0.0;  // seconds since the previous frame
  int64_t frameIndex = 0;
  float bpm = 120.0f;
  float barPhase = 0.0f;  // 0 <= barPhase < 1
  GLuint inTex = 0;
  float inMax[2] = {1.0f, 1.0f};  // used part of the input: width / allocated width, height / ...
  GLuint maskTex = 0;
  // The analysis mask maskTex was refined from this frame (GL_R8, the worker's size, uploaded,
  // not drawn: a pass may read it without waiting for this frame's drawing); 0 when the mask
  // does not come from an analysis.
  GLuint analysisMaskTex = 0;
  bool person = false;
  const SubjectInfo* subjectInfo = nullptr;  // always set by the plug-in
  GLuint fbo = 0;                            // the host's framebuffer
  const float* values = nullptr;             // every parameter value, by index
  float mix = 1.0f;
};

class Effect {
 public:
  virtual ~Effect() = default;  // makes no GL call
  virtual bool InitGL() = 0;
  // Also called after a failed or partial InitGL: must work on a partly initialised effect.
  virtual void DeInitGL() = 0;
  // Called with the host's framebuffer bound and the viewport at the output size.
  virtual void Render(const Frame& frame) = 0;
  // Whether subject analysis should run for these parameter values.
  virtual bool UseMask(const float* values) const {
    (void)values;
    return true;
  }
  // Called before the first Render after frames that were copied through.
  virtual void Restart() {}
};

}  // namespace fx
