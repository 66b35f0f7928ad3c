// Net::DwConv: unpacks a depthwise node (channel multiplier 1) for the active path's kernel.
// Summation order of every output value: bias, then the valid taps in row-major (ky, kx) order,
// one rounded product added at a time; then the fused activation.
#include <cstddef>

#include "fxnn/conv_common.h"
#include "fxnn/kernels/kernels.h"
#include "fxnn/net.h"

namespace fxnn {
namespace {

// The literal loop nest, for strides below 1 that the blocked kernels do not handle.
void CheckedDwConv(const ConvArgs& a) {
  const int c = a.cout;
  for (int oy = 0; oy < a.hout; ++oy)
    for (int ox = 0; ox < a.wout; ++ox) {
      float* o = a.out + (static_cast<long>(oy) * a.wout + ox) * c;
      for (int k = 0; k < c; ++k) o[k] = a.b[k];
      for (int ky = 0; ky < a.kh; ++ky) {
        const int iy = oy * a.strideH - a.padTop + ky;
        if (iy < 0 || iy >= a.hin) continue;
        for (int kx = 0; kx < a.kw; ++kx) {
          const int ix = ox * a.strideW - a.padLeft + kx;
          if (ix < 0 || ix >= a.win) continue;
          const float* x = a.in + (static_cast<long>(iy) * a.win + ix) * c;
          const float* w = a.w + static_cast<long>(ky * a.kw + kx) * c;
          for (int k = 0; k < c; ++k) o[k] = o[k] + w[k] * x[k];
        }
      }
      for (int k = 0; k < c; ++k) o[k] = ActivateScalar(o[k], a.act);
    }
}

}  // namespace

void Net::DwConv(const Node& node) {
  const TensorDef& ti = tensors[static_cast<size_t>(node.in0)];
  const TensorDef& to = tensors[static_cast<size_t>(node.out)];
  if (to.c < 1 || to.h < 1 || to.w < 1) return;
  float* out = buffers[static_cast<size_t>(node.out)].data();
  if (node.kh < 1 || node.kw < 1) {
    BiasFill(out, static_cast<long>(to.h) * to.w, to.c, node.b.data(), node.act);
    return;
  }
  // The input is indexed with the output's channel count.
  const ConvArgs a =
      WindowArgs(node, ti, to, buffers[static_cast<size_t>(node.in0)].data(), out, to.c, to.c);
  if (a.strideH < 1 || a.strideW < 1)
    CheckedDwConv(a);
  else
    ActiveKernels().dwConv(a);
}

}  // namespace fxnn
