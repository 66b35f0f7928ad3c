// Internal interface between the Net (which unpacks nodes into plain argument records) and the
// per-instruction-set kernel tables. Kernels are pure functions over raw pointers and sizes: they
// allocate nothing, call nothing and keep no state. Run on the thread that runs the Net.
#pragma once

namespace fxnn {

enum class Unary : int { HardSwish, Relu, Relu6 };

// An element-wise node that runs in the epilogue of the Conv or DwConv before it, on each slab or
// row of output pixels as soon as the kernel has written it (still in the first-level cache). It
// takes the previous value (the kernel's result, or the previous stage's) and writes its own
// tensor, laid out like the kernel's output, so every tensor gets exactly the values the nodes
// would give one after the other.
struct Stage {
  enum Kind : int { kUnary, kAdd } kind;
  Unary unary;         // kUnary: the activation
  const float* other;  // kAdd: the other operand, otherC channels per pixel
  int otherC;          // == cout, or fewer: a shortcut zero-padded behind its channels
  float* padOut;       // otherC < cout: the zero-padded copy's tensor, written as well
  bool otherFirst;     // kAdd: `other` is the first operand of the sum
  int act;             // kAdd: its fused activation
  float* out;
};
constexpr int kMaxStages = 3;

// One Conv, DwConv, pooling or TConv call. Shapes are the tensors' as declared; padTop/padLeft are
// already resolved (0 for VALID; for TConv, those of the forward convolution it inverts).
// act: 1 ReLU, 2 ReLU6, anything else none. Pooling reads neither w nor b; TConv applies no act
// and reads b only when it tiles exactly (TConvTilesExactly; otherwise the output already holds
// the biases).
struct ConvArgs {
  const float* in;
  float* out;
  const float* w;  // Conv [kh][kw][cin][cout]; DwConv [kh][kw][c]; TConv [cout][kh][kw][cin]
  const float* b;  // cout
  int hin, win, cin;
  int hout, wout, cout;
  int kh, kw, strideH, strideW;
  int padTop, padLeft;
  int act;
  int stages;  // Conv and DwConv: fused element-wise stages, applied in order
  Stage stage[kMaxStages];
};

// One output column of a bilinear resize: the offsets (column times channels) of its left and
// right source pixels in an input row, and their weights 1 - dx and dx.
struct BilinearColumn {
  int left, right;
  float wLeft, wRight;
};

// Floor and ceiling of a float of integer range, without library calls (no rounding
// instructions on the x86-64 baseline). Exact: the conversions and the comparison are.
inline int FloorToInt(float f) {
  const int i = static_cast<int>(f);
  return static_cast<float>(i) > f ? i - 1 : i;
}
inline int CeilToInt(float f) {
  const int i = static_cast<int>(f);
  return static_cast<float>(i) < f ? i + 1 : i;
}

// Whether every output of a transposed convolution receives exactly one (input pixel, tap): the
// kernel size equals the stride, no padding, and the output is the input times the strides.
inline bool TConvTilesExactly(const ConvArgs& a) {
  return a.kh == a.strideH && a.kw == a.strideW && a.padTop == 0 && a.padLeft == 0 &&
         a.hout == a.hin * a.strideH && a.wout == a.win * a.strideW;
}

struct KernelTable {
  // Conv with 1 <= kh, kw, strides, cin; cout, hout, wout >= 1.
  void (*conv)(const ConvArgs& a);
  // DwConv with 1 <= kh, kw, strides; cout, hout, wout >= 1 (cin == cout).
  void (*dwConv)(const ConvArgs& a);
  void (*unary)(Unary op, const float* in, float* out, long n);
  // out[l] = act(a[l or l mod c] op b[l or l mod c]) for l < n; aFull/bFull say which operand has
  // n elements. n is a multiple of c, c >= 1.
  void (*addMul)(bool mul, const float* a, bool aFull, const float* b, bool bFull, float* out,
                 long n, int c, int act);
  // AvgPool (max false) or MaxPool over the in-bounds taps of each window, row-major tap order;
  // a's weights and biases are not used, cin == cout.
  void (*pool)(bool max, const ConvArgs& a);
  // out[k] = (sum over p of in[p * c + k], in pixel order) / float(pixels), k < c.
  void (*globalAvgPool)(const float* in, long pixels, int c, float* out);
  // Adds every (input pixel, tap) partial sum of a transposed convolution to the output, which
  // holds the biases; when TConvTilesExactly(a) it writes bias + partial sum instead, and the
  // output need not be filled first. Only for kw <= strideW, where no two input pixels of one row
  // reach the same output, so computing a row's sums side by side keeps each output's order of
  // additions.
  void (*tconvNoOverlap)(const ConvArgs& a);
  // out[i] = 1 / (1 + e^-in[i]) from i = 0 on, whole vectors at a time, with the C library's
  // single-precision exponential (the one with fused multiply-adds that the library picks on such
  // CPUs) reproduced exactly inside; stops before a vector holding a NaN and before a partial
  // vector, and returns the number of elements done. Null on paths without it. The caller checks
  // once that the reproduction matches this process's library before relying on it.
  long (*sigmoid)(const float* in, float* out, long n);
  // n output pixels of c channels of one row of a bilinear resize, columns col[0 .. n - 1]: input
  // rows row0 (above) and row1 (below) blended by dy. Per channel, in this order:
  // s = (tl * (1 - dy)) * wLeft + (tr * (1 - dy)) * wRight; s = (bl * dy) * wLeft + s;
  // s = (br * dy) * wRight + s.
  void (*bilinearRow)(const float* row0, const float* row1, float dy, const BilinearColumn* col,
                      int n, int c, float* out);
  // A Mul of a full tensor by a per-channel one and the Add of its result to another full tensor,
  // in one pass: m[l] = x[l] * s[l mod c], then out[l] = m[l] + y[l] (y[l] + m[l] when yFirst),
  // for l < n; n a multiple of c, c >= 1; m and out overlap neither each other nor an input.
  void (*mulAdd)(const float* x, const float* s, const float* y, bool yFirst, float* m, float* out,
                 long n, int c);
};

const KernelTable& ActiveKernels();

// The AVX2 path's vector sigmoid (KernelTable::sigmoid), which the AVX-512 path shares: both
// paths need AVX2 and FMA. Defined where the AVX2 path is built.
long SigmoidAvx2Fma(const float* in, float* out, long n);

// Defined by the per-path translation units; a path the build lacks has a null table.
extern const KernelTable* const kPortableKernels;
extern const KernelTable* const kSse2Kernels;
extern const KernelTable* const kAvx2Kernels;
extern const KernelTable* const kAvx512Kernels;
extern const KernelTable* const kNeonKernels;

}  // namespace fxnn
