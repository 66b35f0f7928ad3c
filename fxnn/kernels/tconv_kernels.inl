// TConv kernel body (part of kernel_table.inl, see kernels_common.inl) for layers whose taps do
// not overlap along a row. Value of one output: bias, then one partial sum per contributing
// (input pixel, tap) in input-row order; each partial sum is one running sum from 0.0 over the
// input channels ascending.
//
// Lanes are neighbouring input pixels of one row: a span of T tiles of L pixels. The span's
// channels are transposed first (L x L blocks in registers, into a tile on the stack), so that
// channel ci of the span's pixels is one vector; then up to G (ky, kx, co) combinations at a time
// keep T * G independent running sums, one rounded product added at a time, and each finished sum
// is added to its output (or, when the layer tiles exactly, to its bias: the output was not filled
// with the biases). No dot product is ever split, so every output keeps its order.

constexpr int kTConvTiles = L < 16 ? 16 / L : 1;  // T of a whole span: 16 pixels
constexpr int kTConvGroup = 4;    // G
constexpr int kTConvChunk = 128;  // input channels transposed at a time

// Channels [c0, c0 + cn) of the span's pixels [0, n) (pixel p at x + p * cin) into
// xt[(ci - c0) * T * L + p]; lanes of pixels from n on hold 0.
template <int T>
inline void TConvTranspose(const float* x, int cin, int n, int c0, int cn, float* xt) {
  for (int t = 0; t < T; ++t)
    for (int cb = 0; cb < cn; cb += L) {
      const int lanes = MinI(L, cn - cb);
      const M m = Isa::MaskFor(lanes);
      V r[L];
      FXNN_UNROLL
      for (int j = 0; j < L; ++j)
        r[j] = t * L + j < n ? LoadN(x + static_cast<long>(t * L + j) * cin + c0 + cb, lanes, m)
                             : Isa::Set1(0.0f);
      Isa::Transpose(r);
      FXNN_UNROLL
      for (int k = 0; k < L; ++k)
        if (k < lanes) Isa::Store(xt + (cb + k) * T * L + t * L, r[k]);
    }
}

// Adds lanes [0, lanes) of one finished vector of sums to the outputs (row, column ox0 + j *
// strideW, channel co already in row), or to the bias when the layer tiles exactly (nothing was
// filled in); columns outside the output are skipped.
inline void TConvAddLanes(const ConvArgs& a, bool exact, int co, float* row, int ox0, int lanes,
                          V v) {
  alignas(64) float sums[L];
  Isa::Store(sums, v);
  for (int j = 0; j < lanes; ++j) {
    const int ox = ox0 + j * a.strideW;
    if (ox >= 0 && ox < a.wout) {
      float* o = row + static_cast<long>(ox) * a.cout;
      *o = (exact ? a.b[co] : *o) + sums[j];
    }
  }
}

// One (ky, kx, co) combination: a tap and an output channel.
struct TConvCombo {
  int ky, kx, co;
};

// The combination after c in (ky, kx, co) order.
inline TConvCombo NextCombo(const ConvArgs& a, TConvCombo c) {
  if (++c.co == a.cout) {
    c.co = 0;
    if (++c.kx == a.kw) {
      c.kx = 0;
      ++c.ky;
    }
  }
  return c;
}

// Adds the finished sums of combinations slot[0 .. g - 1] (acc[s][i]: pixel s * L + j of the
// span in lane j) to their outputs; lanes from n on are not used.
template <int T>
inline void TConvAddSums(const ConvArgs& a, bool exact, int iy, int ix0, int n,
                         const TConvCombo* slot, int g, const V (&acc)[T][kTConvGroup]) {
  // One output channel and a 2-wide kernel at stride 2 (the segmentation output layer): kx 0 and
  // 1 of one ky, consecutive combinations, cover 2 * L neighbouring outputs of a tile, interleaved.
  const bool pairs = a.cout == 1 && a.kw == 2 && a.strideW == 2;
  if (pairs && exact && n == T * L) {
    // Every combination pairs up and every output lies inside: no test per output.
    const V b = Isa::Set1(a.b[0]);
    FXNN_UNROLL
    for (int i = 0; i < kTConvGroup; i += 2) {
      if (i >= g) break;
      float* o = a.out + static_cast<long>(iy * a.strideH + slot[i].ky) * a.wout + ix0 * 2;
      FXNN_UNROLL
      for (int s = 0; s < T; ++s) {
        V lo, hi;
        Isa::Zip(acc[s][i], acc[s][i + 1], lo, hi);
        Isa::Store(o + 2 * s * L, Isa::Add(b, lo));
        Isa::Store(o + 2 * s * L + L, Isa::Add(b, hi));
      }
    }
    return;
  }
  for (int i = 0; i < g; ++i) {
    const int ky = slot[i].ky, kx = slot[i].kx, co = slot[i].co;
    const int oy = iy * a.strideH - a.padTop + ky;
    const bool pair = pairs && kx == 0 && i + 1 < g;
    if (oy >= 0 && oy < a.hout) {
      float* row = a.out + static_cast<long>(oy) * a.wout * a.cout + co;
      for (int s = 0; s < T && s * L < n; ++s) {
        const int lanes = MinI(L, n - s * L);
        const int ox0 = (ix0 + s * L) * a.strideW - a.padLeft + kx;
        if (pair && lanes == L && ox0 >= 0 && ox0 + 2 * L <= a.wout) {
          V lo, hi;
          Isa::Zip(acc[s][i], acc[s][i + 1], lo, hi);
          float* o = row + ox0;
          const V b = Isa::Set1(a.b[0]);
          Isa::Store(o, Isa::Add(exact ? b : Isa::Load(o), lo));
          Isa::Store(o + L, Isa::Add(exact ? b : Isa::Load(o + L), hi));
          continue;
        }
        TConvAddLanes(a, exact, co, row, ox0, lanes, acc[s][i]);
        if (pair) TConvAddLanes(a, exact, co, row, ox0 + 1, lanes, acc[s][i + 1]);
      }
    }
    if (pair) ++i;
  }
}

// The n (<= T * L) input pixels from (iy, ix0) on; xt holds kTConvChunk * T * L floats.
template <int T>
void TConvSpan(const ConvArgs& a, bool exact, int iy, int ix0, int n, float* xt) {
  constexpr int G = kTConvGroup;
  const float* x = a.in + (static_cast<long>(iy) * a.win + ix0) * a.cin;
  const bool once = a.cin <= kTConvChunk;
  if (once) TConvTranspose<T>(x, a.cin, n, 0, a.cin, xt);
  const int combos = a.kh * a.kw * a.cout;
  TConvCombo next{0, 0, 0};
  for (int t0 = 0; t0 < combos; t0 += G) {
    const int g = MinI(G, combos - t0);
    TConvCombo slot[G];
    const float* wr[G];
    FXNN_UNROLL
    for (int i = 0; i < G; ++i) {
      // Unused slots compute the last combination again.
      slot[i] = i < g ? next : slot[g - 1];
      if (i < g) next = NextCombo(a, next);
      wr[i] = a.w + (static_cast<long>(slot[i].co * a.kh + slot[i].ky) * a.kw + slot[i].kx) * a.cin;
    }
    V acc[T][G];
    FXNN_UNROLL
    for (int s = 0; s < T; ++s)
      FXNN_UNROLL
      for (int i = 0; i < G; ++i) acc[s][i] = Isa::Set1(0.0f);
    for (int c0 = 0; c0 < a.cin; c0 += kTConvChunk) {
      const int cn = MinI(kTConvChunk, a.cin - c0);
      if (!once) TConvTranspose<T>(x, a.cin, n, c0, cn, xt);
      for (int ci = 0; ci < cn; ++ci) {
        V xv[T];
        FXNN_UNROLL
        for (int s = 0; s < T; ++s) xv[s] = Isa::Load(xt + (ci * T + s) * L);
        FXNN_UNROLL
        for (int i = 0; i < G; ++i) {
          const V wv = Isa::Set1(wr[i][c0 + ci]);
          FXNN_UNROLL
          for (int s = 0; s < T; ++s) acc[s][i] = Isa::Add(acc[s][i], Isa::Mul(xv[s], wv));
        }
      }
    }
    TConvAddSums<T>(a, exact, iy, ix0, n, slot, g, acc);
  }
}

// TConvSpan for a whole span of a layer with one output channel and a 2 x 2 kernel at stride 2
// that tiles exactly (the segmentation networks' output layer), at most kTConvChunk input
// channels: its four combinations (ky, kx) are the weight rows 0..3 in that order, and kx 0 and 1
// of one ky are two neighbouring outputs. The same sums in the same order, without the general
// span's bookkeeping (combination slots, output tests), which took about a third of its time.
template <int T>
void TConvSpanOneChannel2x2(const ConvArgs& a, int iy, int ix0, float* xt) {
  const int cin = a.cin;
  TConvTranspose<T>(a.in + (static_cast<long>(iy) * a.win + ix0) * cin, cin, T * L, 0, cin, xt);
  V acc[T][4];
  FXNN_UNROLL
  for (int s = 0; s < T; ++s)
    FXNN_UNROLL
    for (int i = 0; i < 4; ++i) acc[s][i] = Isa::Set1(0.0f);
  const float* w = a.w;
  for (int ci = 0; ci < cin; ++ci) {
    V xv[T];
    FXNN_UNROLL
    for (int s = 0; s < T; ++s) xv[s] = Isa::Load(xt + (ci * T + s) * L);
    FXNN_UNROLL
    for (int i = 0; i < 4; ++i) {
      const V wv = Isa::Set1(w[i * cin + ci]);
      FXNN_UNROLL
      for (int s = 0; s < T; ++s) acc[s][i] = Isa::Add(acc[s][i], Isa::Mul(xv[s], wv));
    }
  }
  const V b = Isa::Set1(a.b[0]);
  FXNN_UNROLL
  for (int ky = 0; ky < 2; ++ky) {
    float* o = a.out + static_cast<long>(iy * 2 + ky) * a.wout + ix0 * 2;
    FXNN_UNROLL
    for (int s = 0; s < T; ++s) {
      V lo, hi;
      Isa::Zip(acc[s][2 * ky], acc[s][2 * ky + 1], lo, hi);
      Isa::Store(o + 2 * s * L, Isa::Add(b, lo));
      Isa::Store(o + 2 * s * L + L, Isa::Add(b, hi));
    }
  }
}

void TConvNoOverlapEntry(const ConvArgs& a) {
  constexpr int W = kTConvTiles * L;
  alignas(64) float xt[kTConvChunk * W];
  const bool exact = TConvTilesExactly(a);
  const bool oneChannel2x2 = exact && a.cout == 1 && a.kh == 2 && a.kw == 2 && a.strideH == 2 &&
                             a.strideW == 2 && a.cin <= kTConvChunk;
  for (int iy = 0; iy < a.hin; ++iy) {
    int ix = 0;
    if (oneChannel2x2)
      for (; ix + W <= a.win; ix += W) TConvSpanOneChannel2x2<kTConvTiles>(a, iy, ix, xt);
    for (; ix + W <= a.win; ix += W) TConvSpan<kTConvTiles>(a, exact, iy, ix, W, xt);
    for (; ix < a.win; ix += L) TConvSpan<1>(a, exact, iy, ix, MinI(L, a.win - ix), xt);
  }
}
