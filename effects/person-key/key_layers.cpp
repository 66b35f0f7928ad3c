// The person key's passes before its own: choke (separable grey-scale erosion or dilation of the
// final mask at its own resolution) and the Blur mode's background layer (a weighted box
// down-sampling, as coarse as the radius allows, which the key's pass reads as a cubic B-spline).
// One pass for the blur: on drivers that do the GPU's work on the CPU (llvmpipe), every pass
// that reads what the frame has just drawn costs the render thread a flush and a hand-over to
// the rasteriser threads, which a separable blur in the layer would pay twice more.
#include "effects/person-key/key_layers.h"

#include <algorithm>
#include <cmath>

#include "effects/person-key/key_passes.h"
#include "fx/fx_pass_effect.h"
#include "fx/subject/subject.h"

namespace fx {

namespace {

// Radii below this (in texels) leave the mask as it is: the edge would move by less than one
// level of an 8-bit mask.
constexpr float kMinChokeTexels = 1.0f / 256.0f;
// The Gaussian's sigma is a third of the blur radius.
constexpr float kSigmasPerRadius = 3.0f;
// The blur of the box and the cubic B-spline, in texels: sqrt(1/12 + 1/3).
constexpr float kLayerSigma = 0.6455f;
// Bilinear taps of the down-sampling are at most this many output pixels apart, so that each
// pixel of the block is read.
constexpr float kTapSpacing = 2.0f;

}  // namespace

float BlurScale(float radius) {
  return std::fmax(static_cast<float>(kBlurMinScale), radius / (kSigmasPerRadius * kLayerSigma));
}

bool KeyLayers::InitGL() {
  return quad.Init() && BuildPass(chokeProg, kKeyChokeGLSL, "choke") &&
         BuildPass(downProg, kKeyBlurDownGLSL, "blur-down");
}

void KeyLayers::DeInitGL() {
  DestroyTarget(chokeA);
  DestroyTarget(chokeB);
  DestroyTarget(blurLayer);
  chokeProg.Release();
  downProg.Release();
  quad.Release();
  keyMask = blurTex = 0;
  blurMix = 0.0f;
}

void KeyLayers::Draw(const Frame& frame) {
  const float* v = frame.values;
  const float choke = (v[kKeyChoke] - 0.5f) * 2.0f * kChokePixels1080;
  keyMask = Choke(frame, choke) ? chokeB.tex.id : frame.maskTex;
  blurTex = 0;
  blurMix = 0.0f;
  if (static_cast<int>(std::lround(v[kKeyBackground])) != kBgBlur || v[kKeyBlur] <= 0.0f) return;
  const float radius = v[kKeyBlur] * kBlurRadiusOfHeight * static_cast<float>(frame.height);
  const float scale = BlurScale(radius);
  if (Blur(frame, scale, v[kKeyInvert])) {
    blurTex = blurLayer.tex.id;
    blurScale = scale;
    // Radii below what the finest layer blurs move the background only part of the way.
    blurMix = std::fmin(1.0f, radius / (kSigmasPerRadius * kLayerSigma * scale));
  }
}

// The mask is the subject facility's final mask, sized by FinalMaskSize (a 1 x 1 texture in the
// "Whole Frame" mode: sampled at every texel centre it gives the same, a full mask).
bool KeyLayers::Choke(const Frame& frame, float pixels1080) {
  const PixelSize size = FinalMaskSize(frame.width, frame.height);
  const float texels = std::fabs(pixels1080) * static_cast<float>(size.h) / 1080.0f;
  if (texels < kMinChokeTexels) return false;
  if (!EnsureTarget(chokeA, size.w, size.h, GL_R8, true, false) ||
      !EnsureTarget(chokeB, size.w, size.h, GL_R8, true, false)) {
    return false;
  }
  const float grow = pixels1080 < 0.0f ? 1.0f : 0.0f;
  const float step[2][2] = {{1.0f / static_cast<float>(size.w), 0.0f},
                            {0.0f, 1.0f / static_cast<float>(size.h)}};
  const Target* dst[2] = {&chokeA, &chokeB};
  GLuint src = frame.maskTex;
  for (int pass = 0; pass < 2; ++pass) {
    BeginPass(*dst[pass], chokeProg);
    chokeProg.SetTex("uSrc", 0, src, GL_TEXTURE_2D);
    chokeProg.Set2f("uStep", step[pass][0], step[pass][1]);
    chokeProg.Set1f("uRadius", texels);
    chokeProg.Set1f("uGrow", grow);
    quad.Draw();
    src = dst[pass]->tex.id;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

bool KeyLayers::Blur(const Frame& frame, float scale, float invert) {
  const int w = (frame.width + kBlurMinScale - 1) / kBlurMinScale;
  const int h = (frame.height + kBlurMinScale - 1) / kBlurMinScale;
  if (!EnsureTarget(blurLayer, w, h, GL_RGBA16F, true, false)) return false;
  const int usedW =
      std::min(w, static_cast<int>(std::ceil(static_cast<float>(frame.width) / scale)));
  const int usedH =
      std::min(h, static_cast<int>(std::ceil(static_cast<float>(frame.height) / scale)));
  BeginPass(blurLayer, downProg);
  glViewport(0, 0, usedW, usedH);
  downProg.SetTex("uIn", 0, frame.inTex, GL_TEXTURE_2D);
  // Only the mask the pass reads is bound: a driver may treat a bound texture drawn this frame
  // as read, whether or not the shader samples it.
  const bool fromAnalysis = frame.analysisMaskTex != 0;
  downProg.SetTex("uKeyMask", 1, fromAnalysis ? 0 : keyMask, GL_TEXTURE_2D);
  downProg.SetTex("uAnalysisMask", 2, frame.analysisMaskTex, GL_TEXTURE_2D);
  downProg.Set1f("uFromAnalysis", fromAnalysis ? 1.0f : 0.0f);
  downProg.Set2f("uMax", frame.inMax[0], frame.inMax[1]);
  downProg.Set1f("uInvert", invert);
  downProg.Set2f("uRes", static_cast<float>(frame.width), static_cast<float>(frame.height));
  downProg.Set1f("uScale", scale);
  downProg.Set1i("uTaps", static_cast<int>(std::ceil(scale / kTapSpacing)));
  quad.Draw();
  glBindTexture(GL_TEXTURE_2D, 0);
  blurUsed[0] = static_cast<float>(usedW);
  blurUsed[1] = static_cast<float>(usedH);
  return true;
}

}  // namespace fx
