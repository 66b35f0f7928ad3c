// Helpers shared by the convolution and pooling entries (Net::Conv, Net::DwConv, Net::TConv, Run's
// pooling): padding from the shapes, the fused activation in scalar form and the bias-only fill of
// degenerate kernels.
// Pure functions, called on the thread that runs the Net.
#pragma once

#include "fxnn/kernels/kernels.h"
#include "fxnn/net.h"

namespace fxnn {

// Leading padding of one axis: half of the window overhang, rounded down, 0 when none.
inline int LeadingPad(int outSize, int stride, int kernel, int inSize) {
  const int total = (outSize - 1) * stride + kernel - inSize;
  return total > 0 ? total / 2 : 0;
}

// 1: ReLU, 2: ReLU6, else unchanged; the same comparisons as the vector paths.
inline float ActivateScalar(float r, int act) {
  if (act == 1) return r > 0.0f ? r : 0.0f;
  if (act == 2) {
    const float t = 0.0f > r ? 0.0f : r;
    return 6.0f < t ? 6.0f : t;
  }
  return r;
}

// Every output pixel becomes the activated biases (a kernel without taps or input channels).
inline void BiasFill(float* out, long pixels, int cout, const float* b, int act) {
  for (long p = 0; p < pixels; ++p)
    for (int co = 0; co < cout; ++co) out[p * cout + co] = ActivateScalar(b[co], act);
}

// How a node's window maps input to output: forward (Conv, DwConv, pooling) or transposed (TConv,
// whose padding is that of the forward convolution it inverts, input and output roles exchanged;
// it pads as SAME whatever the node says).
enum class Window { Forward, Transposed };

// The kernel arguments of a windowed node: shapes from its tensors, padding resolved. cin and cout
// are the channel counts the kernel indexes input and output with (DwConv passes the output's for
// both, pooling the input's).
inline ConvArgs WindowArgs(const Net::Node& node, const TensorDef& ti, const TensorDef& to,
                           const float* in, float* out, int cin, int cout,
                           Window window = Window::Forward) {
  ConvArgs a;
  a.in = in;
  a.out = out;
  a.w = node.w.data();
  a.b = node.b.data();
  a.hin = ti.h;
  a.win = ti.w;
  a.cin = cin;
  a.hout = to.h;
  a.wout = to.w;
  a.cout = cout;
  a.kh = node.kh;
  a.kw = node.kw;
  a.strideH = node.strideH;
  a.strideW = node.strideW;
  if (window == Window::Transposed) {
    a.padTop = LeadingPad(ti.h, node.strideH, node.kh, to.h);
    a.padLeft = LeadingPad(ti.w, node.strideW, node.kw, to.w);
  } else {
    a.padTop = node.padValid != 0 ? 0 : LeadingPad(to.h, node.strideH, node.kh, ti.h);
    a.padLeft = node.padValid != 0 ? 0 : LeadingPad(to.w, node.strideW, node.kw, ti.w);
  }
  a.act = node.act;
  a.stages = 0;
  return a;
}

// Whether a Conv (withCin) or DwConv node runs through the blocked kernels, which take fused
// stages; the other cases (no output, no taps or input channels, strides below 1) do not.
inline bool BlockedWindow(const Net::Node& node, const TensorDef& ti, const TensorDef& to,
                          bool withCin) {
  return to.c >= 1 && to.h >= 1 && to.w >= 1 && node.kh >= 1 && node.kw >= 1 &&
         (!withCin || ti.c >= 1) && node.strideH >= 1 && node.strideW >= 1;
}

}  // namespace fxnn
