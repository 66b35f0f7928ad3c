// DwConv kernel bodies (part of kernel_table.inl, see kernels_common.inl). Summation order of every
// output value: bias, then the valid taps in row-major (ky, kx) order, one rounded product added at
// a time; then the fused activation. Vectors run across channels only. Fused stages run on each
// stripe's sums while they are still in registers (3 x 3 and 5 x 5 kernels, see DwRowsFixed), or
// else on each output row as soon as it is complete.
//
// Work order: each output row in stripes of neighbouring output pixels, and within a stripe every
// channel vector in turn, so that the few input rows under the stripe are read while they are in
// the first-level cache, whatever the channel count. The weights are read from memory (a few
// hundred bytes per channel vector, always cached); one weight load serves the whole stripe, whose
// independent sums keep the adders busy.
//
// A channel count that is not a multiple of L ends with the last L channels as one more whole
// vector overlapping the one before it: its channels are computed again in the same order, so they
// are stored again with the same bits. Only fewer than L channels take masked loads and stores.

// A stripe's loop over its input columns runs up to 19 times (5 x 5 at stride 2): unrolled whole,
// so that its sums stay in registers.
#if defined(__GNUC__) || defined(__clang__)
#define FXNN_UNROLL_COLUMNS _Pragma("GCC unroll 32")
#else
#define FXNN_UNROLL_COLUMNS
#endif

// The taps [ky0, ky1) x [kx0, kx1) of the kernel that lie inside the input for an output pixel.
struct DwTaps {
  int ky0, ky1, kx0, kx1;
};

// P output pixels (consecutive in the output, pixStride floats apart in the input) at the channel
// vector that starts at channel k, any kernel size: off is the input offset of pixel 0's tap
// (0, 0) at channel k (outside the input when that tap is), out points at pixel 0's output at
// channel k. FULL: a whole vector, else the lanes of m.
template <int P, bool FULL>
inline void DwTile(const ConvArgs& a, long off, long pixStride, long rowStride, const DwTaps& t,
                   int k, M m, float* out) {
  const int c = a.cout;
  const V bias = FULL ? Isa::Load(a.b + k) : Isa::LoadM(a.b + k, m);
  V acc[P];
  FXNN_UNROLL
  for (int j = 0; j < P; ++j) acc[j] = bias;
  for (int ky = t.ky0; ky < t.ky1; ++ky)
    for (int kx = t.kx0; kx < t.kx1; ++kx) {
      const float* wp = a.w + static_cast<long>(ky * a.kw + kx) * c + k;
      const V wv = FULL ? Isa::Load(wp) : Isa::LoadM(wp, m);
      const float* xp = a.in + (off + ky * rowStride + static_cast<long>(kx) * c);
      FXNN_UNROLL
      for (int j = 0; j < P; ++j) {
        const V x = FULL ? Isa::Load(xp + j * pixStride) : Isa::LoadM(xp + j * pixStride, m);
        acc[j] = Isa::Add(acc[j], Isa::Mul(wv, x));
      }
    }
  FXNN_UNROLL
  for (int j = 0; j < P; ++j) {
    const V r = Activate(acc[j], a.act);
    if (FULL)
      Isa::Store(out + static_cast<long>(j) * c, r);
    else
      Isa::StoreM(out + static_cast<long>(j) * c, r, m);
  }
}

// DwTile over all channels.
template <int P>
inline void DwPixels(const ConvArgs& a, long off, long pixStride, long rowStride, const DwTaps& t,
                     float* out) {
  const int c = a.cout;
  if (c < L) {
    DwTile<P, false>(a, off, pixStride, rowStride, t, 0, Isa::MaskFor(c), out);
    return;
  }
  const M m = Isa::MaskFor(L);
  int k = 0;
  for (; k + L <= c; k += L) DwTile<P, true>(a, off + k, pixStride, rowStride, t, k, m, out + k);
  if (k < c)
    DwTile<P, true>(a, off + (c - L), pixStride, rowStride, t, c - L, m, out + (c - L));
}

// Any kernel size and stride: the interior columns of each row in tiles of 8, 4 and 1 pixels,
// the border columns (some taps left or right of the input) one pixel at a time.
inline void DwRowsAny(const ConvArgs& a) {
  const int c = a.cout;
  const long rowStride = static_cast<long>(a.win) * c;
  const long pixStride = static_cast<long>(a.strideW) * c;
  const int oxLo = MinI(a.wout, (a.padLeft + a.strideW - 1) / a.strideW);
  const int oxHi = MaxI(oxLo, MinI(a.wout, FloorDiv(a.win - a.kw + a.padLeft, a.strideW) + 1));
  for (int oy = 0; oy < a.hout; ++oy) {
    const int iy0 = oy * a.strideH - a.padTop;
    const DwTaps rows{MaxI(0, -iy0), MinI(a.kh, a.hin - iy0), 0, a.kw};
    float* outRow = a.out + static_cast<long>(oy) * a.wout * c;
    // Input offset of output column 0's tap (0, 0), at channel 0.
    const long rowBase = static_cast<long>(iy0) * rowStride - static_cast<long>(a.padLeft) * c;
    int ox = 0;
    while (ox < a.wout) {
      const long off = rowBase + static_cast<long>(ox) * pixStride;
      float* out = outRow + static_cast<long>(ox) * c;
      const int inner = ox >= oxLo ? oxHi - ox : 0;
      if (inner >= 8) {
        DwPixels<8>(a, off, pixStride, rowStride, rows, out);
        ox += 8;
      } else if (inner >= 4) {
        DwPixels<4>(a, off, pixStride, rowStride, rows, out);
        ox += 4;
      } else if (inner >= 1) {
        DwPixels<1>(a, off, pixStride, rowStride, rows, out);
        ox += 1;
      } else {
        const int ix0 = ox * a.strideW - a.padLeft;
        const DwTaps t{rows.ky0, rows.ky1, MaxI(0, -ix0), MinI(a.kw, a.win - ix0)};
        DwPixels<1>(a, off, pixStride, rowStride, t, out);
        ox += 1;
      }
    }
    RunStages(a, static_cast<long>(oy) * a.wout, a.wout);
  }
}

// Whether the fused stages run on a stripe's sums while they are in registers: they can for
// activations and for Adds whose other operand has all the channels (a zero-padded shortcut, whose
// padded copy is written too, leaves them to RunStages, row by row). Measured in the segmentation
// networks on AVX2: 5 x 5 steps 5-13 % faster, 3 x 3 stride 2 3-11 %, 3 x 3 stride 1 at 16
// channels 0-9 %; but 3 x 3 stride 1 at 24 and 88 channels (rows of 32 pixels) 8-14 % slower, so
// those keep the pass per row.
inline bool StagesInRegisters(const ConvArgs& a) {
  if (a.kw == 3 && a.strideW == 1 && a.cout > 16) return false;
  for (int s = 0; s < a.stages; ++s)
    if (a.stage[s].kind == Stage::kAdd && a.stage[s].otherC != a.cout) return false;
  return a.stages > 0;
}

// The fused activation on P sums in place (chosen once, not per vector).
template <int P>
inline void ActivateAll(V* acc, int act) {
  if (act == 1) {
    FXNN_UNROLL
    for (int j = 0; j < P; ++j) acc[j] = Activate(acc[j], 1);
  } else if (act == 2) {
    FXNN_UNROLL
    for (int j = 0; j < P; ++j) acc[j] = Activate(acc[j], 2);
  }
}

// P vectors of the output at element e and e + j * stride, already stored there: every stage in
// turn takes them from the previous stage in registers and stores its own tensor at the same
// elements, with the operations RunStages would apply to them (operands in the node's order).
template <int P>
inline void StageVectors(const ConvArgs& a, long e, long stride, V* acc) {
  for (int s = 0; s < a.stages; ++s) {
    // The stage's fields in locals: the stores could alias them.
    const Stage& st = a.stage[s];
    float* out = st.out + e;
    if (st.kind == Stage::kUnary) {
      const Unary op = st.unary;
      if (op == Unary::Relu) {
        FXNN_UNROLL
        for (int j = 0; j < P; ++j) acc[j] = UnaryV(Unary::Relu, acc[j]);
      } else if (op == Unary::HardSwish) {
        FXNN_UNROLL
        for (int j = 0; j < P; ++j) acc[j] = UnaryV(Unary::HardSwish, acc[j]);
      } else {
        FXNN_UNROLL
        for (int j = 0; j < P; ++j) acc[j] = UnaryV(Unary::Relu6, acc[j]);
      }
    } else {
      const float* other = st.other + e;
      const int act = st.act;
      if (st.otherFirst) {
        FXNN_UNROLL
        for (int j = 0; j < P; ++j) acc[j] = Isa::Add(Isa::Load(other + j * stride), acc[j]);
      } else {
        FXNN_UNROLL
        for (int j = 0; j < P; ++j) acc[j] = Isa::Add(acc[j], Isa::Load(other + j * stride));
      }
      ActivateAll<P>(acc, act);
    }
    FXNN_UNROLL
    for (int j = 0; j < P; ++j) Isa::Store(out + j * stride, acc[j]);
  }
}

// Output pixels [ox, ox + P) of one row of a KH x KW kernel at horizontal stride S, kernel rows
// [ky0, ky1) inside the input, all channels (at least L of them), for n stripes: ox = oxFirst +
// t * P for t < n, the last stripe of the row at wout - P at most. rowBase is the input offset of
// the row's kernel row 0 at column 0. A stripe reads input columns ix0 + i, i < S * (P - 1) + KW,
// of which [LO, kCols - CUT) lie inside the input; LO < 0: bounds computed per stripe. Each kernel
// row holds its KW weights in registers and reads each input pixel under the stripe once, adding
// it to every output it reaches: column i is tap kx = i - S * j of output j, so each output still
// receives its taps in ascending kx within ascending ky.
template <int KH, int KW, int S, int P, int LO, int CUT, bool STAGES>
inline void DwStripe(const ConvArgs& a, long rowBase, long rowStride, int ky0, int ky1,
                     int oxFirst, int n, float* outRow) {
  constexpr int kCols = S * (P - 1) + KW;
  const long c = a.cout;
  const int act = a.act;
  const long kLast = c - L;
  for (int t = 0; t < n; ++t) {
    const int ox = MinI(oxFirst + t * P, a.wout - P);
    const int ix0 = ox * S - a.padLeft;
    const int iLo = LO >= 0 ? LO : MaxI(0, -ix0);
    const int iHi = LO >= 0 ? kCols - CUT : MinI(kCols, a.win - ix0);
    const long off = rowBase + static_cast<long>(ix0) * c;
    float* out = outRow + static_cast<long>(ox) * c;
    for (long k = 0;; k += L) {
      if (k > kLast) k = kLast;  // the overlapping last vector
      V acc[P];
      const V bias = Isa::Load(a.b + k);
      FXNN_UNROLL
      for (int j = 0; j < P; ++j) acc[j] = bias;
      for (int ky = ky0; ky < ky1; ++ky) {
        V wv[KW];
        const float* wp = a.w + ky * KW * c + k;
        FXNN_UNROLL
        for (int kx = 0; kx < KW; ++kx) wv[kx] = Isa::Load(wp + kx * c);
        const long rowOff = off + ky * rowStride + k;
        FXNN_UNROLL_COLUMNS
        for (int i = 0; i < kCols; ++i) {
          if (i < iLo || i >= iHi) continue;
          const V x = Isa::Load(a.in + (rowOff + i * c));
          FXNN_UNROLL
          for (int kx = 0; kx < KW; ++kx) {
            const int j = (i - kx) / S;
            if (i >= kx && (i - kx) % S == 0 && j < P)
              acc[j] = Isa::Add(acc[j], Isa::Mul(wv[kx], x));
          }
        }
      }
      ActivateAll<P>(acc, act);
      FXNN_UNROLL
      for (int j = 0; j < P; ++j) Isa::Store(out + k + j * c, acc[j]);
      if (STAGES) StageVectors<P>(a, (out + k) - a.out, c, acc);
      if (k == kLast) break;
    }
  }
}

// One stripe at ox with taps left or right of the input. For 3 x 3 kernels the usual cases (one
// column cut on one side, as padding 1 gives) have their columns fixed at compile time when P is
// the row's stripe width W: 5-10 % faster than a loop of branches. Not for 5 x 5: in a run of the
// network their 16-pixel rows, all edge stripes, took 3-5 % longer with the extra code.
template <int KH, int KW, int S, int P, int W, bool STAGES>
inline void DwEdgeStripe(const ConvArgs& a, long rowBase, long rowStride, int ky0, int ky1, int ox,
                         float* outRow) {
  if constexpr (P == W && KW == 3) {
    const int ix0 = ox * S - a.padLeft;
    const int lo = MaxI(0, -ix0), cut = MaxI(0, ix0 + S * (P - 1) + KW - a.win);
    if (lo == 1 && cut == 0)
      return DwStripe<KH, KW, S, P, 1, 0, STAGES>(a, rowBase, rowStride, ky0, ky1, ox, 1, outRow);
    if (lo == 0 && cut == 1)
      return DwStripe<KH, KW, S, P, 0, 1, STAGES>(a, rowBase, rowStride, ky0, ky1, ox, 1, outRow);
  }
  DwStripe<KH, KW, S, P, -1, 0, STAGES>(a, rowBase, rowStride, ky0, ky1, ox, 1, outRow);
}

// The row in stripes of P pixels at 0, P, 2P, ..., the last one at wout - P (overlapping the one
// before it when the width is not a multiple: its pixels are computed again the same way). Runs
// of interior stripes go to one call, so that its setup is paid once per run, not per stripe.
template <int KH, int KW, int S, int P, int W, bool STAGES>
inline void DwStripes(const ConvArgs& a, long rowBase, long rowStride, int ky0, int ky1,
                      float* outRow) {
  auto at = [&](int ox) { return MinI(ox, a.wout - P); };
  auto inside = [&](int ox) {
    const int ix0 = at(ox) * S - a.padLeft;
    return ix0 >= 0 && ix0 + S * (P - 1) + KW <= a.win;
  };
  for (int ox = 0; ox < a.wout;) {
    if (!inside(ox)) {
      DwEdgeStripe<KH, KW, S, P, W, STAGES>(a, rowBase, rowStride, ky0, ky1, at(ox), outRow);
      ox += P;
      continue;
    }
    int n = 1;
    while (ox + n * P < a.wout && inside(ox + n * P)) ++n;
    DwStripe<KH, KW, S, P, 0, 0, STAGES>(a, rowBase, rowStride, ky0, ky1, ox, n, outRow);
    ox += n * P;
  }
}

// A KH x KW kernel at horizontal stride S, at least L channels: each row in stripes of W pixels
// (4 or 1 in narrower rows). W is 8, but 4 for 3 x 3 at stride 2: a stripe of 8 reads 17 input
// columns, and the 3 x 3 stride-2 kernel ran 15-25 % faster in stripes of 4 on SSE2 and AVX2.
template <int KH, int KW, int S, bool STAGES>
void DwRowsFixed(const ConvArgs& a) {
  constexpr int W = S == 2 && KW == 3 ? 4 : 8;
  const int c = a.cout;
  const long rowStride = static_cast<long>(a.win) * c;
  for (int oy = 0; oy < a.hout; ++oy) {
    const int iy0 = oy * a.strideH - a.padTop;
    const int ky0 = MaxI(0, -iy0), ky1 = MinI(KH, a.hin - iy0);
    float* outRow = a.out + static_cast<long>(oy) * a.wout * c;
    const long rowBase = static_cast<long>(iy0) * rowStride;
    if (a.wout >= W)
      DwStripes<KH, KW, S, W, W, STAGES>(a, rowBase, rowStride, ky0, ky1, outRow);
    else if (a.wout >= 4)
      DwStripes<KH, KW, S, 4, W, STAGES>(a, rowBase, rowStride, ky0, ky1, outRow);
    else
      DwStripes<KH, KW, S, 1, W, STAGES>(a, rowBase, rowStride, ky0, ky1, outRow);
    if (!STAGES) RunStages(a, static_cast<long>(oy) * a.wout, a.wout);
  }
}

// Stages on the sums in registers save reading the row back from the first-level cache and spread
// the stages' stores among the arithmetic (see StagesInRegisters; a pass per stripe from the
// first-level cache was 7-11 % slower than per row).
template <int KH, int KW, int S>
void DwRowsFixed(const ConvArgs& a) {
  if (StagesInRegisters(a))
    DwRowsFixed<KH, KW, S, true>(a);
  else
    DwRowsFixed<KH, KW, S, false>(a);
}

void DwConvEntry(const ConvArgs& a) {
  const bool k3 = a.kh == 3 && a.kw == 3, k5 = a.kh == 5 && a.kw == 5;
  const int s = a.strideW;
  if (a.cout < L || !(k3 || k5) || s > 2)
    DwRowsAny(a);
  else if (k3 && s == 1)
    DwRowsFixed<3, 3, 1>(a);
  else if (k3)
    DwRowsFixed<3, 3, 2>(a);
  else if (s == 1)
    DwRowsFixed<5, 5, 1>(a);
  else
    DwRowsFixed<5, 5, 2>(a);
}

#undef FXNN_UNROLL_COLUMNS
