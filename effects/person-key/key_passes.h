// Fragment bodies of the person key's passes before its own: the mask choked or grown, and the
// background layer of the Blur mode, each drawn with fx::kFullscreenVS and built through
// fx::BuildPass. Every target of these passes covers the whole output, so vUV is also the
// output position; reads of the input stay on texel centres of its used part ("uMax").
#pragma once

namespace fx {

// "choke" ("uSrc", "uStep", "uRadius", "uGrow"): one direction of a grey-scale erosion (uGrow 0)
// or dilation (uGrow 1) of uSrc's red channel over uRadius texels (uStep: one texel in uv along
// the direction). The whole texels take the minimum or maximum; a fractional rest blends the
// next pair in, so the edge moves continuously with the radius.
extern const char* const kKeyChokeGLSL;
// "blur-down" ("uIn", "uMax", "uKeyMask", "uInvert", "uPixel"): the input at a quarter of the
// output's resolution (2 x 2 bilinear taps over 4 x 4 output pixels, uPixel one output pixel in
// uv), each tap weighted by the region that the fill replaces (1 - mask, or the mask when
// inverted). Out: (premultiplied rgb x weight, alpha x weight), so that the layer's colour is
// rgb / a after any linear filtering: the person's colours never leak into the background.
extern const char* const kKeyBlurDownGLSL;
// "blur" ("uSrc", "uStep", "uSigma", "uTaps"): one direction of a Gaussian of uSigma texels cut
// at uTaps texels on each side, normalised by the weights used.
extern const char* const kKeyBlurGLSL;

}  // namespace fx
