// The person key's passes before its own: choke (separable grey-scale erosion or dilation of the
// final mask at its own resolution) and the Blur mode's background layer (weighted down-sampling
// and a separable Gaussian at a quarter of the output's resolution).
#include "effects/person-key/key_layers.h"

#include <cmath>

#include "effects/person-key/key_passes.h"
#include "fx/fx_pass_effect.h"
#include "fx/subject/subject.h"

namespace fx {

namespace {

// Radii below this (in texels) leave the mask as it is: the edge would move by less than one
// level of an 8-bit mask.
constexpr float kMinChokeTexels = 1.0f / 256.0f;
// The Gaussian's sigma is a third of the blur radius; taps reach the radius.
constexpr float kSigmasPerRadius = 3.0f;

}  // namespace

bool KeyLayers::InitGL() {
  return quad.Init() && BuildPass(chokeProg, kKeyChokeGLSL, "choke") &&
         BuildPass(downProg, kKeyBlurDownGLSL, "blur-down") &&
         BuildPass(blurProg, kKeyBlurGLSL, "blur");
}

void KeyLayers::DeInitGL() {
  DestroyTarget(chokeA);
  DestroyTarget(chokeB);
  DestroyTarget(blurA);
  DestroyTarget(blurB);
  chokeProg.Release();
  downProg.Release();
  blurProg.Release();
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
  if (static_cast<int>(std::lround(v[kKeyBackground])) == kBgBlur && v[kKeyBlur] > 0.0f &&
      Blur(frame, v[kKeyInvert])) {
    blurTex = blurA.tex.id;
    const float radius = v[kKeyBlur] * kBlurRadiusOfHeight * static_cast<float>(frame.height);
    blurMix = std::fmin(1.0f, radius / static_cast<float>(kBlurScale));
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

bool KeyLayers::Blur(const Frame& frame, float invert) {
  const int w = (frame.width + kBlurScale - 1) / kBlurScale;
  const int h = (frame.height + kBlurScale - 1) / kBlurScale;
  if (!EnsureTarget(blurA, w, h, GL_RGBA16F, true, false) ||
      !EnsureTarget(blurB, w, h, GL_RGBA16F, true, false)) {
    return false;
  }
  BeginPass(blurA, downProg);
  downProg.SetTex("uIn", 0, frame.inTex, GL_TEXTURE_2D);
  downProg.SetTex("uKeyMask", 1, keyMask, GL_TEXTURE_2D);
  downProg.Set2f("uMax", frame.inMax[0], frame.inMax[1]);
  downProg.Set1f("uInvert", invert);
  downProg.Set2f("uPixel", 1.0f / static_cast<float>(frame.width),
                 1.0f / static_cast<float>(frame.height));
  quad.Draw();
  glBindTexture(GL_TEXTURE_2D, 0);

  // Radius in texels of the layer; below one texel the down-sampling alone is the blur.
  const float radius = frame.values[kKeyBlur] * kBlurRadiusOfHeight *
                       static_cast<float>(frame.height) / static_cast<float>(kBlurScale);
  const float sigma = std::fmax(radius / kSigmasPerRadius, 0.25f);
  const int taps = static_cast<int>(std::ceil(radius));
  const float step[2][2] = {{1.0f / static_cast<float>(w), 0.0f},
                            {0.0f, 1.0f / static_cast<float>(h)}};
  const Target* src[2] = {&blurA, &blurB};
  const Target* dst[2] = {&blurB, &blurA};
  for (int pass = 0; pass < 2; ++pass) {
    BeginPass(*dst[pass], blurProg);
    blurProg.SetTex("uSrc", 0, src[pass]->tex.id, GL_TEXTURE_2D);
    blurProg.Set2f("uStep", step[pass][0], step[pass][1]);
    blurProg.Set1f("uSigma", sigma);
    blurProg.Set1i("uTaps", taps);
    quad.Draw();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

}  // namespace fx
