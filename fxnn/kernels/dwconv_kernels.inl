// DwConv kernel bodies (part of kernel_table.inl, see kernels_common.inl). Summation order of every
// output value: bias, then the valid taps in row-major (ky, kx) order, one rounded product added at
// a time; then the fused activation. Vectors run across channels only. Fused stages run on each
// output row as soon as it is complete.

// One output pixel, one channel vector, taps [ky0, ky1) x [kx0, kx1); off is the input offset of
// the pixel's (0, 0) tap at this channel vector, w the weights at this channel vector.
inline V DwPixel(const ConvArgs& a, long off, const float* w, V acc, long rowStride, int ky0,
                 int ky1, int kx0, int kx1, M m, bool full) {
  for (int ky = ky0; ky < ky1; ++ky)
    for (int kx = kx0; kx < kx1; ++kx) {
      const long t = static_cast<long>(ky * a.kw + kx);
      const float* ip = a.in + (off + ky * rowStride + kx * static_cast<long>(a.cout));
      const V wv = full ? Isa::Load(w + t * a.cout) : Isa::LoadM(w + t * a.cout, m);
      const V xv = full ? Isa::Load(ip) : Isa::LoadM(ip, m);
      acc = Isa::Add(acc, Isa::Mul(wv, xv));
    }
  return acc;
}

// P neighbouring output pixels of one channel vector whose taps in kernel rows [ky0, ky1) are all
// inside the input; the weights come in registers. P independent sums keep the adders busy.
template <int KH, int KW, int P, bool FULL, bool ALL_ROWS>
inline void DwTile(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0, int ky1,
                   const V* wv, V bias, M m, float* out, long outStride) {
  V acc[P];
  FXNN_UNROLL
  for (int j = 0; j < P; ++j) acc[j] = bias;
  const int c = a.cout;
  FXNN_UNROLL
  for (int ky = 0; ky < KH; ++ky) {
    if (!ALL_ROWS && (ky < ky0 || ky >= ky1)) continue;
    FXNN_UNROLL
    for (int kx = 0; kx < KW; ++kx) {
      const float* tp = a.in + (off + ky * rowStride + static_cast<long>(kx) * c);
      FXNN_UNROLL
      for (int j = 0; j < P; ++j) {
        const V x = FULL ? Isa::Load(tp + j * pixStride) : Isa::LoadM(tp + j * pixStride, m);
        acc[j] = Isa::Add(acc[j], Isa::Mul(wv[ky * KW + kx], x));
      }
    }
  }
  FXNN_UNROLL
  for (int j = 0; j < P; ++j) {
    const V r = Activate(acc[j], a.act);
    if (FULL)
      Isa::Store(out + j * outStride, r);
    else
      Isa::StoreM(out + j * outStride, r, m);
  }
}

// count pixels of one channel vector: tiles of P, then single pixels.
template <int KH, int KW, int P, bool FULL, bool ALL_ROWS>
inline void DwRun(const ConvArgs& a, long base, long pixStride, long rowStride, int ky0, int ky1,
                  const V* wv, V bias, M m, float* o, int count) {
  const int c = a.cout;
  int j = 0;
  for (; j + P <= count; j += P)
    DwTile<KH, KW, P, FULL, ALL_ROWS>(a, base + j * pixStride, pixStride, rowStride, ky0, ky1, wv,
                                      bias, m, o + static_cast<long>(j) * c, c);
  for (; j < count; ++j)
    DwTile<KH, KW, 1, FULL, ALL_ROWS>(a, base + j * pixStride, pixStride, rowStride, ky0, ky1, wv,
                                      bias, m, o + static_cast<long>(j) * c, c);
}

// The interior columns of an output row (valid kernel rows [ky0, ky1)) for a kernel of
// compile-time size: per channel vector the weights are loaded once for the whole run.
template <int KH, int KW>
inline void DwInteriorFixed(const ConvArgs& a, long off, float* out, long rowStride, long pixStride,
                            int ky0, int ky1, int count) {
  constexpr int P = 4;
  const int c = a.cout;
  for (int c0 = 0; c0 < c; c0 += L) {
    const bool full = c - c0 >= L;
    const M m = Isa::MaskFor(MinI(L, c - c0));
    V wv[KH * KW];
    FXNN_UNROLL
    for (int t = 0; t < KH * KW; ++t) wv[t] = Isa::LoadM(a.w + t * c + c0, m);
    const V bias = Isa::LoadM(a.b + c0, m);
    const long base = off + c0;
    float* o = out + c0;
    const bool allRows = ky0 == 0 && ky1 == KH;
    if (full && allRows)
      DwRun<KH, KW, P, true, true>(a, base, pixStride, rowStride, ky0, ky1, wv, bias, m, o, count);
    else if (full)
      DwRun<KH, KW, P, true, false>(a, base, pixStride, rowStride, ky0, ky1, wv, bias, m, o, count);
    else
      DwRun<KH, KW, P, false, false>(a, base, pixStride, rowStride, ky0, ky1, wv, bias, m, o,
                                     count);
  }
}

// count pixels pixStride apart with taps [ky0, ky1) x [kx0, kx1), weights read from memory.
inline void DwRunAny(const ConvArgs& a, long off, float* out, long rowStride, long pixStride,
                     int ky0, int ky1, int kx0, int kx1, int count) {
  const int c = a.cout;
  for (int j = 0; j < count; ++j)
    for (int c0 = 0; c0 < c; c0 += L) {
      const bool full = c - c0 >= L;
      const M m = Isa::MaskFor(MinI(L, c - c0));
      V acc = full ? Isa::Load(a.b + c0) : Isa::LoadM(a.b + c0, m);
      acc = DwPixel(a, off + j * pixStride + c0, a.w + c0, acc, rowStride, ky0, ky1, kx0, kx1, m,
                    full);
      acc = Activate(acc, a.act);
      float* op = out + static_cast<long>(j) * c + c0;
      if (full)
        Isa::Store(op, acc);
      else
        Isa::StoreM(op, acc, m);
    }
}

void DwConvEntry(const ConvArgs& a) {
  const int c = a.cout;
  const long rowStride = static_cast<long>(a.win) * c;
  const long pixStride = static_cast<long>(a.strideW) * c;
  const int oxLo = MinI(a.wout, (a.padLeft + a.strideW - 1) / a.strideW);
  const int oxHi = MaxI(oxLo, MinI(a.wout, FloorDiv(a.win - a.kw + a.padLeft, a.strideW) + 1));
  for (int oy = 0; oy < a.hout; ++oy) {
    const int iy0 = oy * a.strideH - a.padTop;
    const int ky0 = MaxI(0, -iy0), ky1 = MinI(a.kh, a.hin - iy0);
    float* outRow = a.out + static_cast<long>(oy) * a.wout * c;
    const long rowBase = static_cast<long>(iy0) * rowStride;
    for (int ox = 0; ox < a.wout; ++ox) {
      if (ox == oxLo && oxHi > oxLo) {
        const long off = rowBase + static_cast<long>(ox * a.strideW - a.padLeft) * c;
        float* out = outRow + static_cast<long>(ox) * c;
        const int count = oxHi - oxLo;
        if (a.kh == 3 && a.kw == 3)
          DwInteriorFixed<3, 3>(a, off, out, rowStride, pixStride, ky0, ky1, count);
        else if (a.kh == 5 && a.kw == 5)
          DwInteriorFixed<5, 5>(a, off, out, rowStride, pixStride, ky0, ky1, count);
        else
          DwRunAny(a, off, out, rowStride, pixStride, ky0, ky1, 0, a.kw, count);
        ox = oxHi - 1;
        continue;
      }
      const int ix0 = ox * a.strideW - a.padLeft;
      const int kx0 = MaxI(0, -ix0), kx1 = MinI(a.kw, a.win - ix0);
      DwRunAny(a, rowBase + static_cast<long>(ix0) * c, outRow + static_cast<long>(ox) * c,
               rowStride, pixStride, ky0, ky1, kx0, kx1, 1);
    }
    RunStages(a, static_cast<long>(oy) * a.wout, a.wout);
  }
}
