// The person key's layers made before its own pass: the mask after Choke, and the blurred
// background of the Blur mode. Owned by the key effect; render thread only, with the GL context
// current. Programs are built in InitGL; the targets follow the frame's size (fx::EnsureTarget,
// no GL call while it holds) and everything is released in DeInitGL. A frame allocates nothing.
#pragma once

#include "fx/fx_effect.h"
#include "fx/gl/program.h"
#include "fx/gl/quad.h"
#include "fx/gl/texture.h"

namespace fx {

// The key's own parameters, by index in its table (and in "uP").
enum KeyParam : int { kKeyView = 0, kKeyBackground, kKeyBlur, kKeyInvert, kKeyChoke, kKeyParams };
enum KeyBackground : int { kBgTransparent = 0, kBgBlur, kBgBlack, kBgGreen };

// Choke: the parameter's 0..1 as pixels at 1080 output lines, positive shrinks the mask. 0.5 is
// no change.
constexpr float kChokePixels1080 = 6.0f;
// Blur: the radius at 100 %, as a fraction of the output height.
constexpr float kBlurRadiusOfHeight = 0.03f;
// The blurred layer: one texel per `scale` x `scale` output pixels, the scale following the radius
// (BlurScale), never finer than kBlurMinScale; its texture is sized for that finest scale once
// per output size and a coarser layer uses its lower left part.
constexpr int kBlurMinScale = 2;

// The layer's scale, in output pixels per texel, for a blur radius in output pixels. The box of
// the down-sampling and the cubic B-spline that reads it back blur with a sigma of
// sqrt(1/12 + 1/3) = 0.645 texels; the Gaussian asked for has a sigma of a third of the radius.
float BlurScale(float radius);

class KeyLayers {
 public:
  bool InitGL();  // false (with the program's log line) when a pass does not build
  void DeInitGL();
  // Draws the passes this frame's values ask for; leaves one of its targets bound (the caller
  // binds its framebuffer again).
  void Draw(const Frame& frame);

  // For the look, after Draw: the mask to key with (the choked one, or the frame's own when Choke
  // is at its default or its targets failed), the blurred layer (0 when not drawn), its scale
  // (output pixels per texel) and the texels drawn of it (from texel 0; the texture may be
  // larger), and how far the background moves from the sharp input towards it (0 .. 1; below 1
  // for radii under what the finest layer blurs, 0 without a layer).
  GLuint keyMask = 0;
  GLuint blurTex = 0;
  float blurScale = 1.0f;
  float blurUsed[2] = {1.0f, 1.0f};
  float blurMix = 0.0f;

  Program chokeProg;  // "choke"
  Program downProg;   // "blur-down"
  Quad quad;
  Target chokeA;  // GL_R8 at the mask's size: after the horizontal pass
  Target chokeB;  // after the vertical pass: the choked mask
  Target blurLayer;  // GL_RGBA16F at 1 / kBlurMinScale: the weighted, down-sampled input

 private:
  bool Choke(const Frame& frame, float pixels1080);
  bool Blur(const Frame& frame, float scale, float invert);
};

}  // namespace fx
