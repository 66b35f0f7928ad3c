// Helpers shared by the convolution and pooling entries (Net::Conv, Net::DwConv, Net::TConv, Run's
// pooling): padding from the shapes, the fused activation in scalar form and the bias-only fill of
// degenerate kernels.
// Pure functions, called on the thread that runs the Net.
#pragma once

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

}  // namespace fxnn
