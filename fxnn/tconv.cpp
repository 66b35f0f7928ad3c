// Net::TConv: transposed convolution in scatter form. The value of one output is its bias, then
// one partial sum per contributing (input pixel, kernel tap) in the order iy, ix, ky, kx, co; each
// partial sum is a single running sum over the input channels, 0.0 first, one rounded product
// added at a time. Four such sums run side by side (independent chains) and are added to the
// output in their original order, which keeps every output's order of additions. Layers whose
// taps do not overlap along a row use the vector path's form, which keeps the same order.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "fxnn/conv_common.h"
#include "fxnn/kernels/kernels.h"
#include "fxnn/net.h"

namespace fxnn {
namespace {

// Dot products of x with n (1..4) weight rows, then each added to its output, in order.
inline void FlushSums(const float* x, int cin, const float* const* w, float* const* o, int n) {
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  const float* w0 = w[0];
  const float* w1 = n > 1 ? w[1] : w0;
  const float* w2 = n > 2 ? w[2] : w0;
  const float* w3 = n > 3 ? w[3] : w0;
  for (int ci = 0; ci < cin; ++ci) {
    const float xv = x[ci];
    s0 = s0 + xv * w0[ci];
    s1 = s1 + xv * w1[ci];
    s2 = s2 + xv * w2[ci];
    s3 = s3 + xv * w3[ci];
  }
  const float s[4] = {s0, s1, s2, s3};
  for (int i = 0; i < n; ++i) *o[i] = *o[i] + s[i];
}

void ScatterTConv(const ConvArgs& a) {
  for (int iy = 0; iy < a.hin; ++iy)
    for (int ix = 0; ix < a.win; ++ix) {
      const float* x = a.in + (static_cast<long>(iy) * a.win + ix) * a.cin;
      const float* wq[4];
      float* oq[4];
      int n = 0;
      for (int ky = 0; ky < a.kh; ++ky) {
        const int oy = iy * a.strideH - a.padTop + ky;
        if (oy < 0 || oy >= a.hout) continue;
        for (int kx = 0; kx < a.kw; ++kx) {
          const int ox = ix * a.strideW - a.padLeft + kx;
          if (ox < 0 || ox >= a.wout) continue;
          float* o = a.out + (static_cast<long>(oy) * a.wout + ox) * a.cout;
          for (int co = 0; co < a.cout; ++co) {
            wq[n] = a.w + (static_cast<long>(co * a.kh + ky) * a.kw + kx) * a.cin;
            oq[n] = o + co;
            if (++n == 4) {
              FlushSums(x, a.cin, wq, oq, 4);
              n = 0;
            }
          }
        }
      }
      if (n > 0) FlushSums(x, a.cin, wq, oq, n);
    }
}

// Every output pixel's cout values become the biases.
void FillBiases(float* out, long pixels, int cout, const float* b) {
  if (cout == 1) {
    std::fill(out, out + pixels, b[0]);
    return;
  }
  for (long p = 0; p < pixels; ++p)
    std::memcpy(out + p * cout, b, sizeof(float) * static_cast<size_t>(cout));
}

}  // namespace

void Net::TConv(const Node& node) {
  const TensorDef& ti = tensors[static_cast<size_t>(node.in0)];
  const TensorDef& to = tensors[static_cast<size_t>(node.out)];
  if (to.c < 1 || to.h < 1 || to.w < 1) return;
  float* out = buffers[static_cast<size_t>(node.out)].data();
  const long pixels = static_cast<long>(to.h) * to.w;
  if (ti.h < 1 || ti.w < 1 || ti.c < 1 || node.kh < 1 || node.kw < 1) {
    FillBiases(out, pixels, to.c, node.b.data());
    return;
  }
  const ConvArgs a = WindowArgs(node, ti, to, buffers[static_cast<size_t>(node.in0)].data(), out,
                                ti.c, to.c, Window::Transposed);
  // Without overlap along a row the active path's vector form applies (same order per output);
  // it adds the sums to the biases itself when each output receives exactly one.
  const bool vector = a.kw <= a.strideW;
  if (!vector || !TConvTilesExactly(a)) FillBiases(out, pixels, to.c, node.b.data());
  if (vector)
    ActiveKernels().tconvNoOverlap(a);
  else
    ScatterTConv(a);
}

}  // namespace fxnn
