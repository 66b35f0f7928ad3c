// Net::Conv: unpacks a Conv node and hands it to the active path's kernel (pointwise layers skip
// the tap loops; other layers split border and interior columns). Summation order of every
// output value: bias, then the valid taps in row-major (ky, kx) order, within a tap the input
// channels ascending, one rounded product added at a time; then the fused activation.
#include <cstddef>

#include "fxnn/conv_common.h"
#include "fxnn/kernels/kernels.h"
#include "fxnn/net.h"

namespace fxnn {
namespace {

// The literal loop nest with a bounds test per tap, for strides below 1 that the blocked kernels
// do not handle (no model has them).
void CheckedConv(const ConvArgs& a) {
  for (int oy = 0; oy < a.hout; ++oy)
    for (int ox = 0; ox < a.wout; ++ox) {
      float* o = a.out + (static_cast<long>(oy) * a.wout + ox) * a.cout;
      for (int co = 0; co < a.cout; ++co) o[co] = a.b[co];
      for (int ky = 0; ky < a.kh; ++ky) {
        const int iy = oy * a.strideH - a.padTop + ky;
        if (iy < 0 || iy >= a.hin) continue;
        for (int kx = 0; kx < a.kw; ++kx) {
          const int ix = ox * a.strideW - a.padLeft + kx;
          if (ix < 0 || ix >= a.win) continue;
          const float* x = a.in + (static_cast<long>(iy) * a.win + ix) * a.cin;
          for (int ci = 0; ci < a.cin; ++ci) {
            const float* w = a.w + (static_cast<long>(ky * a.kw + kx) * a.cin + ci) * a.cout;
            for (int co = 0; co < a.cout; ++co) o[co] = o[co] + w[co] * x[ci];
          }
        }
      }
      for (int co = 0; co < a.cout; ++co) o[co] = ActivateScalar(o[co], a.act);
    }
}

}  // namespace

void Net::Conv(const Node& node) {
  const TensorDef& ti = tensors[static_cast<size_t>(node.in0)];
  const TensorDef& to = tensors[static_cast<size_t>(node.out)];
  if (to.c < 1 || to.h < 1 || to.w < 1) return;
  float* out = buffers[static_cast<size_t>(node.out)].data();
  if (node.kh < 1 || node.kw < 1 || ti.c < 1) {
    BiasFill(out, static_cast<long>(to.h) * to.w, to.c, node.b.data(), node.act);
    return;
  }
  const ConvArgs a =
      WindowArgs(node, ti, to, buffers[static_cast<size_t>(node.in0)].data(), out, ti.c, to.c);
  if (a.strideH < 1 || a.strideW < 1)
    CheckedConv(a);
  else
    ActiveKernels().conv(a);
}

}  // namespace fxnn
