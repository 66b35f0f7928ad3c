// Fragment bodies of the person key's passes before its own: the mask choked or grown, and the
// background layer of the Blur mode, each drawn with fx::kFullscreenVS and built through
// fx::BuildPass. The choke's target covers the whole output, so vUV is also the output position;
// reads of the input stay on texel centres of its used part ("uMax").
#pragma once

namespace fx {

// "choke" ("uSrc", "uStep", "uRadius", "uGrow"): one direction of a grey-scale erosion (uGrow 0)
// or dilation (uGrow 1) of uSrc's red channel over uRadius texels (uStep: one texel in uv along
// the direction). The whole texels take the minimum or maximum; a fractional rest blends the
// next pair in, so the edge moves continuously with the radius.
extern const char* const kKeyChokeGLSL;
// "blur-down" ("uIn", "uMax", "uKeyMask", "uAnalysisMask", "uFromAnalysis", "uInvert", "uRes",
// "uScale", "uTaps"): the input box-filtered down to one texel per uScale x uScale output pixels
// (uRes: the output's size in pixels; the layer's texel i covers output pixels
// [i * uScale, (i + 1) * uScale), read with uTaps x uTaps bilinear taps spread over the block, at
// most 2 pixels apart), each tap weighted by the region that the fill replaces (1 - mask, or the
// mask when inverted). The mask is the analysis mask that the frame's mask was refined from when
// uFromAnalysis is 1, else the key's mask: a pass that reads nothing drawn in the same frame
// costs drivers that rasterise on the CPU no flush and hand-over. Out: (premultiplied
// rgb x weight, alpha x weight), so that the layer's colour is rgb / a after any filtering with
// non-negative weights: the person's colours never leak into the background. The key's own pass
// reads the layer as a cubic B-spline, which with the box makes the blur.
extern const char* const kKeyBlurDownGLSL;

}  // namespace fx
