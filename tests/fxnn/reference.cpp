/*
 * Recomputes the weighted nodes of a net with plain nested loops and compares the results with the
 * net's buffers. CheckWeightedNodes takes shapes, parameters and weights from a node, picks one of
 * three loops and passes its result to BitDiff. The order of float additions is part of the
 * result, since regrouping them can change the last bits.
 */
#include "reference.h"

#include "fxnn/model_def.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

// Padding before the first input cell: half the total, rounded down, so an odd cell falls after
// the last one. For out 2, stride 2, k 3, in 4 the total is 2 + 3 - 4 = 1 and the lead 0.
int Lead(int out, int stride, int k, int in) {
  const int total = (out - 1) * stride + k - in;
  return total > 0 ? total / 2 : 0;
}

// Other codes pass r through. The two clamps differ on -0.0, which a bitwise comparison sees: act
// 1 gives +0.0, act 2 keeps -0.0.
float Act(float r, int act) {
  if (act == 1) return r > 0.0f ? r : 0.0f;
  if (act == 2) {
    if (r < 0.0f) return 0.0f;
    return r > 6.0f ? 6.0f : r;
  }
  return r;
}

}  // namespace

std::vector<float> RefConv(const std::vector<float>& in, Shape si, Shape so,
                           const std::vector<float>& w, const std::vector<float>& b, ConvParams p) {
  std::vector<float> out(static_cast<size_t>(so.h) * so.w * so.c);
  const int pt = p.padValid ? 0 : Lead(so.h, p.strideH, p.kh, si.h);
  const int pl = p.padValid ? 0 : Lead(so.w, p.strideW, p.kw, si.w);
  for (int oy = 0; oy < so.h; ++oy)
    for (int ox = 0; ox < so.w; ++ox)
      for (int co = 0; co < so.c; ++co) {
        // The sum starts from the bias, then takes the taps row by row, input channels innermost.
        float s = b[co];
        for (int ky = 0; ky < p.kh; ++ky)
          for (int kx = 0; kx < p.kw; ++kx) {
            const int iy = oy * p.strideH - pt + ky, ix = ox * p.strideW - pl + kx;
            if (iy < 0 || iy >= si.h || ix < 0 || ix >= si.w) continue;
            for (int ci = 0; ci < si.c; ++ci) {
              const float prod =
                  w[((ky * p.kw + kx) * si.c + ci) * so.c + co] * in[(iy * si.w + ix) * si.c + ci];
              s = s + prod;
            }
          }
        out[(oy * so.w + ox) * so.c + co] = Act(s, p.act);
      }
  return out;
}

std::vector<float> RefDwConv(const std::vector<float>& in, Shape si, Shape so,
                             const std::vector<float>& w, const std::vector<float>& b,
                             ConvParams p) {
  std::vector<float> out(static_cast<size_t>(so.h) * so.w * so.c);
  const int pt = p.padValid ? 0 : Lead(so.h, p.strideH, p.kh, si.h);
  const int pl = p.padValid ? 0 : Lead(so.w, p.strideW, p.kw, si.w);
  // One count indexes both input and output, so si.c must equal so.c.
  const int c = so.c;
  for (int oy = 0; oy < so.h; ++oy)
    for (int ox = 0; ox < so.w; ++ox)
      for (int k = 0; k < c; ++k) {
        float s = b[k];
        for (int ky = 0; ky < p.kh; ++ky)
          for (int kx = 0; kx < p.kw; ++kx) {
            const int iy = oy * p.strideH - pt + ky, ix = ox * p.strideW - pl + kx;
            if (iy < 0 || iy >= si.h || ix < 0 || ix >= si.w) continue;
            const float prod = w[(ky * p.kw + kx) * c + k] * in[(iy * si.w + ix) * c + k];
            s = s + prod;
          }
        out[(oy * so.w + ox) * c + k] = Act(s, p.act);
      }
  return out;
}

std::vector<float> RefTConv(const std::vector<float>& in, Shape si, Shape so,
                            const std::vector<float>& w, const std::vector<float>& b,
                            ConvParams p) {
  std::vector<float> out(static_cast<size_t>(so.h) * so.w * so.c);
  for (int i = 0; i < so.h * so.w; ++i)
    for (int co = 0; co < so.c; ++co) out[i * so.c + co] = b[co];
  // Input and output swap roles in Lead, as each input cell spreads over the output. With 2 input
  // rows, stride 2, k 3 and 4 output rows the lead is 0: row 0 adds to rows 0 to 2, row 1 to rows
  // 2 and 3, its third tap being dropped.
  const int pt = Lead(si.h, p.strideH, p.kh, so.h);
  const int pl = Lead(si.w, p.strideW, p.kw, so.w);
  for (int iy = 0; iy < si.h; ++iy)
    for (int ix = 0; ix < si.w; ++ix)
      for (int ky = 0; ky < p.kh; ++ky) {
        const int oy = iy * p.strideH - pt + ky;
        if (oy < 0 || oy >= so.h) continue;
        for (int kx = 0; kx < p.kw; ++kx) {
          const int ox = ix * p.strideW - pl + kx;
          if (ox < 0 || ox >= so.w) continue;
          for (int co = 0; co < so.c; ++co) {
            // Channels are summed from zero and added to the output as one value; adding each
            // product to o directly could round differently.
            float s = 0.0f;
            for (int ci = 0; ci < si.c; ++ci) {
              const float prod =
                  in[(iy * si.w + ix) * si.c + ci] * w[((co * p.kh + ky) * p.kw + kx) * si.c + ci];
              s = s + prod;
            }
            float& o = out[(oy * so.w + ox) * so.c + co];
            o = o + s;
          }
        }
      }
  return out;
}

std::string CheckWeightedNodes(const fxnn::Net& net) {
  for (const fxnn::Net::Node& n : net.nodes) {
    if (n.op != fxnn::Op::Conv && n.op != fxnn::Op::DwConv && n.op != fxnn::Op::TConv) continue;
    const fxnn::TensorDef& ti = net.tensors[n.in0];
    const fxnn::TensorDef& to = net.tensors[n.out];
    const Shape si{ti.h, ti.w, ti.c}, so{to.h, to.w, to.c};
    const ConvParams p{n.kh, n.kw, n.strideH, n.strideW, n.padValid, n.act};
    // Read after the run, so this buffer must still hold what the node consumed; memory reused by
    // a later node would show up as a mismatch.
    const std::vector<float> in = Values(net.buffers[n.in0]), w = Values(n.w), b = Values(n.b);
    std::vector<float> want;
    if (n.op == fxnn::Op::Conv) want = RefConv(in, si, so, w, b, p);
    if (n.op == fxnn::Op::DwConv) want = RefDwConv(in, si, so, w, b, p);
    if (n.op == fxnn::Op::TConv) want = RefTConv(in, si, so, w, b, p);
    const std::string diff = BitDiff(net.buffers[n.out], want);
    if (!diff.empty()) return "node writing tensor " + std::to_string(n.out) + ": " + diff;
  }
  return "";
}

}  // namespace fxnn_test
