// Net::Run: walks the prepared nodes in table order, one step at a time. The three weighted
// operations go to their kernels, a Conv or DwConv together with the element-wise nodes that
// continue its result (fusion.h); element-wise activations, Add/Mul (a per-channel Mul together
// with the Add after it, fusion.h) and GlobalAvgPool go to the active path's vector loops;
// pooling and bilinear Resize go to their vector loops; nearest Resize, Pad, Reshape and Concat
// (copies) are done here. StepEnd tells the steps apart without running them, for the memory
// plan. Allocates nothing, throws nothing.
// Runs on the thread that owns the Net.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fxnn/conv_common.h"
#include "fxnn/fusion.h"
#include "fxnn/kernels/kernels.h"
#include "fxnn/net.h"
#include "fxnn/run_step.h"

namespace fxnn {
namespace {

using Buffer = Span<float>;

float SigmoidScalar(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Whether the path's vector sigmoid gives this process's library bits: probed once on values
// across the whole range (both saturations, the subnormal and overflow edges of the exponential).
bool VectorSigmoidMatches(const KernelTable& k) {
  constexpr int kProbe = 64;
  float in[kProbe], out[kProbe];
  for (uint32_t start = 0; start < 0x100000000ull - kProbe * 65521u; start += kProbe * 65521u) {
    for (int i = 0; i < kProbe; ++i) {
      const uint32_t bits = start + static_cast<uint32_t>(i) * 65521u;
      std::memcpy(&in[i], &bits, sizeof bits);
      if (in[i] != in[i]) in[i] = 0.0f;  // no NaN: the vector loop stops before those
    }
    if (k.sigmoid(in, out, kProbe) != kProbe) return false;
    for (int i = 0; i < kProbe; ++i) {
      const float want = SigmoidScalar(in[i]);
      if (std::memcmp(&want, &out[i], sizeof want) != 0) return false;
    }
  }
  return true;
}

void RunSigmoid(const Buffer& in, Buffer& out, const KernelTable& k) {
  const long n = static_cast<long>(in.size() < out.size() ? in.size() : out.size());
  long i = 0;
  if (k.sigmoid != nullptr) {
    // Every path that has a vector sigmoid has the same one (SigmoidAvx2Fma): one flag serves.
    static const bool matches = VectorSigmoidMatches(k);
    while (matches && i < n) {
      i += k.sigmoid(in.data() + i, out.data() + i, n - i);
      // The vector stopped before a NaN or at the tail: one vector's worth the plain way.
      for (const long stop = i + 16 < n ? i + 16 : n; i < stop; ++i)
        out[static_cast<size_t>(i)] = SigmoidScalar(in[static_cast<size_t>(i)]);
    }
  }
  for (; i < n; ++i) out[static_cast<size_t>(i)] = SigmoidScalar(in[static_cast<size_t>(i)]);
}

// AvgPool (max == false) or MaxPool over the in-bounds taps of each window.
void RunPool(bool max, const Net::Node& n, const TensorDef& ti, const TensorDef& to,
             const float* in, float* out, const KernelTable& k) {
  if (to.h < 1 || to.w < 1 || ti.c < 1) return;
  const ConvArgs a = WindowArgs(n, ti, to, in, out, ti.c, ti.c);
  k.pool(max, a);
}

// Source rows (or columns) of output row o of a bilinear resize with scale s: f = (o + 0.5) * s -
// 0.5 with half-pixel centres, else o * s; i0 = floor(f) clamped below only, i1 = ceil(f) above
// only (to size - 1), so a negative d blends the first row with itself; d = f - i0.
void Source(int o, float s, bool halfPixel, int size, int& i0, int& i1, float& d) {
  const float f =
      halfPixel ? (static_cast<float>(o) + 0.5f) * s - 0.5f : static_cast<float>(o) * s;
  const int lo = FloorToInt(f), hi = CeilToInt(f);
  i0 = lo > 0 ? lo : 0;
  i1 = hi < size - 1 ? hi : size - 1;
  d = f - static_cast<float>(i0);
}

// Output columns whose sources a bilinear resize keeps on the stack at a time.
constexpr int kBilinearColumns = 256;

void RunResize(const Net::Node& n, const TensorDef& ti, const TensorDef& to, const float* in,
               float* out, const KernelTable& k) {
  const int c = ti.c;
  if (ti.h < 1 || ti.w < 1 || c < 1) return;
  if (n.padValid == 1) {
    for (int oy = 0; oy < to.h; ++oy) {
      const int sy = (oy * ti.h / to.h) < ti.h - 1 ? oy * ti.h / to.h : ti.h - 1;
      for (int ox = 0; ox < to.w; ++ox) {
        const int sx = (ox * ti.w / to.w) < ti.w - 1 ? ox * ti.w / to.w : ti.w - 1;
        std::memcpy(out + (static_cast<long>(oy) * to.w + ox) * c,
                    in + (static_cast<long>(sy) * ti.w + sx) * c,
                    sizeof(float) * static_cast<size_t>(c));
      }
    }
    return;
  }
  const bool align = n.strideW != 0, halfPixel = n.strideH != 0;
  const float sh = align && to.h >= 2 ? static_cast<float>(ti.h - 1) / static_cast<float>(to.h - 1)
                                      : static_cast<float>(ti.h) / static_cast<float>(to.h);
  const float sw = align && to.w >= 2 ? static_cast<float>(ti.w - 1) / static_cast<float>(to.w - 1)
                                      : static_cast<float>(ti.w) / static_cast<float>(to.w);
  // The columns' sources and weights, for up to kBilinearColumns columns at a time.
  BilinearColumn col[kBilinearColumns];
  for (int ox0 = 0; ox0 < to.w; ox0 += kBilinearColumns) {
    const int n = to.w - ox0 < kBilinearColumns ? to.w - ox0 : kBilinearColumns;
    for (int i = 0; i < n; ++i) {
      int x0 = 0, x1 = 0;
      float dx = 0.0f;
      Source(ox0 + i, sw, halfPixel, ti.w, x0, x1, dx);
      col[i] = BilinearColumn{x0 * c, x1 * c, 1.0f - dx, dx};
    }
    for (int oy = 0; oy < to.h; ++oy) {
      int y0 = 0, y1 = 0;
      float dy = 0.0f;
      Source(oy, sh, halfPixel, ti.h, y0, y1, dy);
      k.bilinearRow(in + static_cast<long>(y0) * ti.w * c, in + static_cast<long>(y1) * ti.w * c,
                    dy, col, n, c, out + (static_cast<long>(oy) * to.w + ox0) * c);
    }
  }
}

// Amounts: strideW rows above, padValid columns left, wOff channels in front; the rest is what the
// output shape leaves over. An input that would not fit the output is not copied.
void RunPad(const Net::Node& n, const TensorDef& ti, const TensorDef& to, const float* in,
            Buffer& out) {
  std::memset(out.data(), 0, sizeof(float) * out.size());
  const int top = n.strideW, left = n.padValid, front = n.wOff;
  if (top < 0 || left < 0 || front < 0 || ti.h + top > to.h || ti.w + left > to.w ||
      ti.c + front > to.c)
    return;
  for (int y = 0; y < ti.h; ++y)
    for (int x = 0; x < ti.w; ++x)
      std::memcpy(out.data() + ((static_cast<long>(y) + top) * to.w + (x + left)) * to.c + front,
                  in + (static_cast<long>(y) * ti.w + x) * ti.c,
                  sizeof(float) * static_cast<size_t>(ti.c));
}

void RunConcat(const Net::Node& n, const TensorDef& ti, const TensorDef& tj, const Buffer& a,
               const Buffer& b, Buffer& out) {
  if (n.strideW != 3) {
    if (a.size() + b.size() > out.size()) return;
    std::memcpy(out.data(), a.data(), sizeof(float) * a.size());
    std::memcpy(out.data() + a.size(), b.data(), sizeof(float) * b.size());
    return;
  }
  const size_t c0 = ti.c > 0 ? static_cast<size_t>(ti.c) : 0,
               c1 = tj.c > 0 ? static_cast<size_t>(tj.c) : 0;
  if (c0 == 0 || a.size() < c0) return;
  const size_t pixels = a.size() / c0;
  if (pixels * (c0 + c1) > out.size() || pixels * c1 > b.size()) return;
  for (size_t p = 0; p < pixels; ++p) {
    std::memcpy(out.data() + p * (c0 + c1), a.data() + p * c0, sizeof(float) * c0);
    std::memcpy(out.data() + p * (c0 + c1) + c0, b.data() + p * c1, sizeof(float) * c1);
  }
}

// For a Conv or DwConv node that the blocked kernels run: its arguments with the stages fused into
// it, and the index after its step. False for the other cases (the kernels' own entries).
bool PlanConvStep(Net& net, size_t index, ConvArgs& a, size_t& end) {
  const Net::Node& n = net.nodes[index];
  const bool conv = n.op == Op::Conv;
  const TensorDef& ti = net.tensors[static_cast<size_t>(n.in0)];
  const TensorDef& to = net.tensors[static_cast<size_t>(n.out)];
  if (!BlockedWindow(n, ti, to, conv)) return false;
  // DwConv indexes its input with the output's channel count.
  a = WindowArgs(n, ti, to, net.buffers[static_cast<size_t>(n.in0)].data(),
                 net.buffers[static_cast<size_t>(n.out)].data(), conv ? ti.c : to.c, to.c);
  end = PlanStages(net, index, a);
  return true;
}

}  // namespace

void Net::Run() {
  for (size_t k = 0; k < nodes.size();) k = RunStep(*this, k);
}

size_t StepEnd(Net& net, size_t index) {
  const Net::Node& n = net.nodes[index];
  if (n.op == Op::Conv || n.op == Op::DwConv) {
    ConvArgs a;
    size_t end = 0;
    return PlanConvStep(net, index, a, end) ? end : index + 1;
  }
  return n.op == Op::Mul && AddJoinsMul(net, index) ? index + 2 : index + 1;
}

size_t RunStep(Net& net, size_t index) {
  const Net::Node& n = net.nodes[index];
  const size_t next = index + 1;
  if (n.op == Op::Conv || n.op == Op::DwConv) {
    ConvArgs a;
    size_t end = 0;
    if (!PlanConvStep(net, index, a, end)) {
      n.op == Op::Conv ? net.Conv(n) : net.DwConv(n);
      return next;
    }
    const KernelTable& k = ActiveKernels();
    n.op == Op::Conv ? k.conv(a) : k.dwConv(a);
    return end;
  }
  if (n.op == Op::TConv) {
    net.TConv(n);
    return next;
  }
  if (n.op < Op::Conv || n.op > Op::TConv) return next;  // unknown codes are skipped
  const KernelTable& k = ActiveKernels();
  std::vector<TensorDef>& tensors = net.tensors;
  std::vector<Buffer>& buffers = net.buffers;
  if (n.op == Op::Mul && AddJoinsMul(net, index)) {
    const Net::Node& add = net.nodes[next];
    const bool yFirst = add.in1 == n.out;
    Buffer& m = buffers[static_cast<size_t>(n.out)];
    k.mulAdd(buffers[static_cast<size_t>(n.in0)].data(), buffers[static_cast<size_t>(n.in1)].data(),
             buffers[static_cast<size_t>(yFirst ? add.in0 : add.in1)].data(), yFirst, m.data(),
             buffers[static_cast<size_t>(add.out)].data(), static_cast<long>(m.size()),
             tensors[static_cast<size_t>(n.out)].c);
    return next + 1;
  }
  const TensorDef& ti = tensors[static_cast<size_t>(n.in0)];
  const TensorDef& to = tensors[static_cast<size_t>(n.out)];
  const Buffer& in = buffers[static_cast<size_t>(n.in0)];
  Buffer& out = buffers[static_cast<size_t>(n.out)];
  switch (n.op) {
    case Op::HardSwish:
    case Op::Relu:
    case Op::Relu6: {
      const Unary u = n.op == Op::HardSwish ? Unary::HardSwish
                      : n.op == Op::Relu    ? Unary::Relu
                                            : Unary::Relu6;
      const size_t count = in.size() < out.size() ? in.size() : out.size();
      k.unary(u, in.data(), out.data(), static_cast<long>(count));
      break;
    }
    case Op::Sigmoid:
      RunSigmoid(in, out, k);
      break;
    case Op::Add:
    case Op::Mul: {
      const Buffer& in1 = buffers[static_cast<size_t>(n.in1)];
      const size_t count = out.size();
      const int c = to.c;
      const bool aFull = in.size() == count, bFull = in1.size() == count;
      // A per-channel operand must hold at least one pixel; the models guarantee it.
      if (count == 0 || c < 1 || (!aFull && in.size() < static_cast<size_t>(c)) ||
          (!bFull && in1.size() < static_cast<size_t>(c)))
        break;
      k.addMul(n.op == Op::Mul, in.data(), aFull, in1.data(), bFull, out.data(),
               static_cast<long>(count), c, n.act);
      break;
    }
    case Op::GlobalAvgPool: {
      const int c = ti.c;
      if (c < 1 || out.size() < static_cast<size_t>(c)) break;
      k.globalAvgPool(in.data(), static_cast<long>(ti.h) * ti.w, c, out.data());
      break;
    }
    case Op::AvgPool:
    case Op::MaxPool:
      RunPool(n.op == Op::MaxPool, n, ti, to, in.data(), out.data(), k);
      break;
    case Op::Resize:
      RunResize(n, ti, to, in.data(), out.data(), k);
      break;
    case Op::Pad:
      RunPad(n, ti, to, in.data(), out);
      break;
    case Op::Reshape:
      std::memcpy(out.data(), in.data(),
                  sizeof(float) * (in.size() < out.size() ? in.size() : out.size()));
      break;
    case Op::Concat:
      RunConcat(n, ti, tensors[static_cast<size_t>(n.in1)], in, buffers[static_cast<size_t>(n.in1)],
                out);
      break;
    default:
      break;
  }
  return next;
}

}  // namespace fxnn
