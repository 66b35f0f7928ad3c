// TConv kernel body (part of kernel_table.inl, see kernels_common.inl) for layers whose taps do
// not overlap along a row. Value of one output: bias, then one partial sum per contributing
// (input pixel, tap) in input-row order; each partial sum is one running sum from 0.0 over the
// input channels ascending. Vectors run across the (tap, output channel) combinations of one input
// pixel when they fit one vector, else across the input pixels of a row.

// Weights of the narrow form, re-laid as [cin][L] on the stack: at most this many floats.
constexpr int kNarrowWeights = 2048;

// All kh * kw * cout combinations of one input pixel fit one vector (the segmentation output layer
// has 4): lane t holds combination t = (ky * kw + kx) * cout + co. P pixels side by side, each
// lane a running sum from 0.0 over the input channels; then each sum is added to its output.
// rowOff[t]: output offset of combination t for input column 0 of this row (ox = kx - padLeft,
// so possibly negative); rowIn[t]: whether its output row lies inside the image.
template <int P>
inline void TConvNarrowPixels(const ConvArgs& a, const float* x, const float* wt,
                              const long* rowOff, const bool* rowIn, const int* tKx, int combos,
                              int ix0) {
  V acc[P];
  FXNN_UNROLL
  for (int j = 0; j < P; ++j) acc[j] = Isa::Set1(0.0f);
  for (int ci = 0; ci < a.cin; ++ci) {
    const V wv = Isa::Load(wt + ci * L);
    FXNN_UNROLL
    for (int j = 0; j < P; ++j)
      acc[j] = Isa::Add(acc[j], Isa::Mul(Isa::Set1(x[j * a.cin + ci]), wv));
  }
  alignas(64) float sums[P][L];
  FXNN_UNROLL
  for (int j = 0; j < P; ++j) Isa::Store(sums[j], acc[j]);
  const long step = static_cast<long>(a.strideW) * a.cout;  // between neighbouring pixels
  const int oxFirst = ix0 * a.strideW - a.padLeft;
  const bool inside = oxFirst >= 0 && oxFirst + (P - 1) * a.strideW + a.kw <= a.wout;
  for (int t = 0; t < combos; ++t) {
    if (!rowIn[t]) continue;
    const long base = rowOff[t] + static_cast<long>(ix0) * step;  // may precede the image
    if (inside) {
      float* o = a.out + base;
      FXNN_UNROLL
      for (int j = 0; j < P; ++j) o[j * step] = o[j * step] + sums[j][t];
      continue;
    }
    for (int j = 0; j < P; ++j) {
      const int ox = oxFirst + j * a.strideW + tKx[t];
      if (ox >= 0 && ox < a.wout) a.out[base + j * step] = a.out[base + j * step] + sums[j][t];
    }
  }
}

void TConvNarrow(const ConvArgs& a, int combos) {
  constexpr int P = 8;
  alignas(64) float wt[kNarrowWeights];
  int tKy[L], tKx[L], tCo[L];
  long rowOff[L];
  bool rowIn[L];
  for (int t = 0; t < L; ++t) {
    const bool used = t < combos;
    tKy[t] = used ? t / a.cout / a.kw : 0;
    tKx[t] = used ? t / a.cout % a.kw : 0;
    tCo[t] = used ? t % a.cout : 0;
  }
  for (int ci = 0; ci < a.cin; ++ci)
    for (int t = 0; t < L; ++t)
      wt[ci * L + t] =
          t < combos ? a.w[(static_cast<long>(tCo[t] * a.kh + tKy[t]) * a.kw + tKx[t]) * a.cin + ci]
                     : 0.0f;
  for (int iy = 0; iy < a.hin; ++iy) {
    for (int t = 0; t < combos; ++t) {
      const int oy = iy * a.strideH - a.padTop + tKy[t];
      rowIn[t] = oy >= 0 && oy < a.hout;
      rowOff[t] = (static_cast<long>(oy) * a.wout + tKx[t] - a.padLeft) * a.cout + tCo[t];
    }
    const float* row = a.in + static_cast<long>(iy) * a.win * a.cin;
    int ix = 0;
    for (; ix + P <= a.win; ix += P)
      TConvNarrowPixels<P>(a, row + static_cast<long>(ix) * a.cin, wt, rowOff, rowIn, tKx, combos,
                           ix);
    for (; ix < a.win; ++ix)
      TConvNarrowPixels<1>(a, row + static_cast<long>(ix) * a.cin, wt, rowOff, rowIn, tKx, combos,
                           ix);
  }
}

// Lanes are up to L neighbouring input pixels of one row. For each (ky, kx, co) the L dot
// products run side by side, each a single running sum from 0.0 over the input channels
// ascending; up to G of them share one gather of the input channel across the lanes.
void TConvNoOverlapEntry(const ConvArgs& a) {
  constexpr int G = 4;
  const int combos = a.kh * a.kw * a.cout;
  if (combos <= L && a.cin <= kNarrowWeights / L) {
    TConvNarrow(a, combos);
    return;
  }
  const long outStep = static_cast<long>(a.strideW) * a.cout;  // between neighbouring lanes
  alignas(64) float sums[G][L];
  for (int iy = 0; iy < a.hin; ++iy) {
    for (int ix0 = 0; ix0 < a.win; ix0 += L) {
      const int n = MinI(L, a.win - ix0);
      const M m = Isa::MaskFor(n);
      const float* x = a.in + (static_cast<long>(iy) * a.win + ix0) * a.cin;
      int ky = 0, kx = 0, co = 0;  // of combination t0, in (ky, kx, co) order
      for (int t0 = 0; t0 < combos; t0 += G) {
        const int g = MinI(G, combos - t0);
        const float* wr[G];
        int slotOy[G], slotKx[G], slotCo[G];
        V acc[G];
        FXNN_UNROLL
        for (int i = 0; i < G; ++i) {
          const bool used = i < g;  // unused slots compute the first combination again
          wr[i] =
              a.w +
              (static_cast<long>((used ? co : slotCo[0]) * a.kh + (used ? ky : slotOy[0])) * a.kw +
               (used ? kx : slotKx[0])) *
                  a.cin;
          slotOy[i] = used ? ky : slotOy[0];
          slotKx[i] = used ? kx : slotKx[0];
          slotCo[i] = used ? co : slotCo[0];
          acc[i] = Isa::Set1(0.0f);
          if (used && ++co == a.cout) {
            co = 0;
            if (++kx == a.kw) {
              kx = 0;
              ++ky;
            }
          }
        }
        for (int ci = 0; ci < a.cin; ++ci) {
          const V xv = Isa::GatherStride(x + ci, a.cin, m);
          FXNN_UNROLL
          for (int i = 0; i < G; ++i) acc[i] = Isa::Add(acc[i], Isa::Mul(xv, Isa::Set1(wr[i][ci])));
        }
        FXNN_UNROLL
        for (int i = 0; i < G; ++i) Isa::Store(sums[i], acc[i]);
        for (int i = 0; i < g; ++i) {
          const int oy = iy * a.strideH - a.padTop + slotOy[i];
          if (oy < 0 || oy >= a.hout) continue;
          const int ox0 = ix0 * a.strideW - a.padLeft + slotKx[i];
          float* o = a.out + static_cast<long>(oy) * a.wout * a.cout + slotCo[i];
          if (ox0 >= 0 && ox0 + (n - 1) * a.strideW < a.wout) {
            float* p = o + static_cast<long>(ox0) * a.cout;
            for (int j = 0; j < n; ++j) p[j * outStep] = p[j * outStep] + sums[i][j];
            continue;
          }
          for (int j = 0; j < n; ++j) {
            const int ox = ox0 + j * a.strideW;
            if (ox >= 0 && ox < a.wout)
              o[static_cast<long>(ox) * a.cout] = o[static_cast<long>(ox) * a.cout] + sums[i][j];
          }
        }
      }
    }
  }
}
