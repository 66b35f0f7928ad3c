// Kernel bodies shared by every instruction-set path. Included by one translation unit per path,
// inside an anonymous namespace, after the including file has defined the vector record `Isa`:
//   L (lanes), V (vector), M (lane mask), Set1, Load, LoadM, Store, StoreM, MaskFor(n, 1..L),
//   Add, Mul, Div, Max(a, b) = a > b ? a : b, Min(a, b) = a < b ? a : b,
//   and the register-blocking table kPixels[nv] (pixels per pointwise tile for nv vectors).
// Everything here is a template or has internal linkage, so the copies of different paths never
// merge at link time. No standard-library calls: those would be compiled with this path's flags.
//
// Every loop vectorises across channels only; each output value keeps the scalar summation order
// (bias first, then taps in row-major order, within a tap input channels ascending, one rounded
// product added at a time), so all paths agree bit for bit.

using V = typename Isa::V;
using M = typename Isa::M;
constexpr int L = Isa::L;

inline int MinI(int a, int b) { return a < b ? a : b; }
inline int MaxI(int a, int b) { return a > b ? a : b; }
// Floor division for a positive divisor.
inline int FloorDiv(int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }

// Fused activation: 1 ReLU (r > 0 ? r : 0), 2 ReLU6 (r < 0 ? 0 : (r > 6 ? 6 : r)).
inline V Activate(V r, int act) {
  if (act == 1) return Isa::Max(r, Isa::Set1(0.0f));
  if (act == 2) return Isa::Min(Isa::Set1(6.0f), Isa::Max(Isa::Set1(0.0f), r));
  return r;
}

// Loads or stores vector v of a run of channels whose last vector holds only `last` lanes.
template <int NV>
inline V LoadPart(const float* p, int v, M last) {
  return v == NV - 1 ? Isa::LoadM(p + v * L, last) : Isa::Load(p + v * L);
}
template <int NV>
inline void StorePart(float* p, int v, V x, M last) {
  if (v == NV - 1)
    Isa::StoreM(p + v * L, x, last);
  else
    Isa::Store(p + v * L, x);
}

// ---- Conv ---------------------------------------------------------------------------------------

// P output pixels x NV channel vectors of one convolution tile, kept in registers. Pixel j has its
// (0, 0) tap at input offset off + j * pixStride, which may lie outside the image; kernel rows [ky0, ky1) and columns [kx0, kx1) are the valid taps,
// the same for all P pixels. For a pointwise layer there is one tap and pixStride is cin.
template <int P, int NV>
inline void ConvTile(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0, int ky1,
                     int kx0, int kx1, int co0, M last, float* out) {
  V acc[P][NV];
  for (int v = 0; v < NV; ++v) {
    const V bias = LoadPart<NV>(a.b + co0, v, last);
    for (int j = 0; j < P; ++j) acc[j][v] = bias;
  }
  const int cin = a.cin, cout = a.cout;
  for (int ky = ky0; ky < ky1; ++ky) {
    for (int kx = kx0; kx < kx1; ++kx) {
      const float* ip = a.in + (off + ky * rowStride + static_cast<long>(kx) * cin);
      const float* wp = a.w + (static_cast<long>(ky * a.kw + kx) * cin) * cout + co0;
      for (int ci = 0; ci < cin; ++ci, wp += cout) {
        V wv[NV];
        for (int v = 0; v < NV; ++v) wv[v] = LoadPart<NV>(wp, v, last);
        for (int j = 0; j < P; ++j) {
          const V x = Isa::Set1(ip[j * pixStride + ci]);
          for (int v = 0; v < NV; ++v) acc[j][v] = Isa::Add(acc[j][v], Isa::Mul(wv[v], x));
        }
      }
    }
  }
  for (int j = 0; j < P; ++j)
    for (int v = 0; v < NV; ++v) StorePart<NV>(out + static_cast<long>(j) * cout + co0, v, Activate(acc[j][v], a.act), last);
}

// A run of `count` output pixels that share the tap window [ky0, ky1) x [kx0, kx1) and whose inputs
// lie pixStride apart, all output channels: blocks of P pixels, then single pixels; channels in
// chunks of at most four vectors.
template <int NV>
inline void ConvRunNV(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0, int ky1,
                      int kx0, int kx1, int co0, M last, float* out, int count) {
  constexpr int P = Isa::kPixels[NV];
  int j = 0;
  for (; j + P <= count; j += P)
    ConvTile<P, NV>(a, off + j * pixStride, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, last,
                    out + static_cast<long>(j) * a.cout);
  for (; j < count; ++j)
    ConvTile<1, NV>(a, off + j * pixStride, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, last,
                    out + static_cast<long>(j) * a.cout);
}

inline void ConvRun(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0, int ky1,
                    int kx0, int kx1, float* out, int count) {
  for (int co0 = 0; co0 < a.cout; co0 += 4 * L) {
    const int left = a.cout - co0;
    const int nv = MinI(4, (left + L - 1) / L);
    const M last = Isa::MaskFor(MinI(L, left - (nv - 1) * L));
    switch (nv) {
      case 1: ConvRunNV<1>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, last, out, count); break;
      case 2: ConvRunNV<2>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, last, out, count); break;
      case 3: ConvRunNV<3>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, last, out, count); break;
      default: ConvRunNV<4>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, last, out, count); break;
    }
  }
}

// 1x1, stride 1, equal input and output sizes: pixel p reads input pixel p, no tap loops. The
// pixels go in slabs so that a slab's inputs stay in cache while every channel chunk passes.
void PointwiseConv(const ConvArgs& a) {
  const long pixels = static_cast<long>(a.hout) * a.wout;
  constexpr long kSlab = 64;
  for (long p = 0; p < pixels; p += kSlab) {
    const int count = static_cast<int>(pixels - p < kSlab ? pixels - p : kSlab);
    ConvRun(a, p * a.cin, a.cin, 0, 0, 1, 0, 1, a.out + p * a.cout, count);
  }
}

// Any kernel size and stride. Per output row the valid kernel rows form one range; the columns
// whose window lies inside the input take the blocked path without bounds tests, the border
// columns go one at a time with their own column range.
void GeneralConv(const ConvArgs& a) {
  const long rowStride = static_cast<long>(a.win) * a.cin;
  const long pixStride = static_cast<long>(a.strideW) * a.cin;
  // Columns ox with 0 <= ox * sw - padLeft and ox * sw - padLeft + kw <= win.
  const int oxLo = MinI(a.wout, (a.padLeft + a.strideW - 1) / a.strideW);
  const int oxHi = MaxI(oxLo, MinI(a.wout, FloorDiv(a.win - a.kw + a.padLeft, a.strideW) + 1));
  for (int oy = 0; oy < a.hout; ++oy) {
    const int iy0 = oy * a.strideH - a.padTop;
    const int ky0 = MaxI(0, -iy0), ky1 = MinI(a.kh, a.hin - iy0);
    float* outRow = a.out + static_cast<long>(oy) * a.wout * a.cout;
    // Offsets of (0, 0) taps may lie outside the image; only valid taps become pointers.
    const long rowBase = static_cast<long>(iy0) * rowStride;
    for (int ox = 0; ox < a.wout; ++ox) {
      if (ox == oxLo && oxHi > oxLo) {
        const long off = rowBase + static_cast<long>(ox * a.strideW - a.padLeft) * a.cin;
        ConvRun(a, off, pixStride, rowStride, ky0, ky1, 0, a.kw, outRow + static_cast<long>(ox) * a.cout,
                oxHi - oxLo);
        ox = oxHi - 1;
        continue;
      }
      const int ix0 = ox * a.strideW - a.padLeft;
      const int kx0 = MaxI(0, -ix0), kx1 = MinI(a.kw, a.win - ix0);
      const long off = rowBase + static_cast<long>(ix0) * a.cin;
      ConvRun(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, outRow + static_cast<long>(ox) * a.cout, 1);
    }
  }
}

void ConvEntry(const ConvArgs& a) {
  if (a.kh == 1 && a.kw == 1 && a.strideH == 1 && a.strideW == 1 && a.hin == a.hout && a.win == a.wout)
    PointwiseConv(a);
  else
    GeneralConv(a);
}

// ---- DwConv -------------------------------------------------------------------------------------

// One output pixel, one channel vector, taps [ky0, ky1) x [kx0, kx1); off is the input offset of
// the pixel's (0, 0) tap at this channel vector, w the weights at this channel vector.
inline V DwPixel(const ConvArgs& a, long off, const float* w, V acc, long rowStride, int ky0, int ky1,
                 int kx0, int kx1, M m, bool full) {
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

// Interior columns of one output row for a kernel of compile-time size: the channel vector's
// KH x KW weights stay in registers across the row.
template <int KH, int KW>
inline void DwInteriorFixed(const ConvArgs& a, long off, float* out, long rowStride, long pixStride,
                            int ky0, int ky1, int count) {
  const int c = a.cout;
  for (int c0 = 0; c0 < c; c0 += L) {
    const bool full = c - c0 >= L;
    const M m = Isa::MaskFor(MinI(L, c - c0));
    V wv[KH * KW];
    for (int t = 0; t < KH * KW; ++t) wv[t] = full ? Isa::Load(a.w + t * c + c0) : Isa::LoadM(a.w + t * c + c0, m);
    const V bias = full ? Isa::Load(a.b + c0) : Isa::LoadM(a.b + c0, m);
    for (int j = 0; j < count; ++j) {
      const long pixOff = off + j * pixStride + c0;
      V acc = bias;
      for (int ky = 0; ky < KH; ++ky) {
        if (ky < ky0 || ky >= ky1) continue;
        for (int kx = 0; kx < KW; ++kx) {
          const float* tp = a.in + (pixOff + ky * rowStride + kx * c);
          acc = Isa::Add(acc, Isa::Mul(wv[ky * KW + kx], full ? Isa::Load(tp) : Isa::LoadM(tp, m)));
        }
      }
      acc = Activate(acc, a.act);
      if (full)
        Isa::Store(out + static_cast<long>(j) * c + c0, acc);
      else
        Isa::StoreM(out + static_cast<long>(j) * c + c0, acc, m);
    }
  }
}

// count pixels pixStride apart with taps [ky0, ky1) x [kx0, kx1), weights read from memory.
inline void DwRunAny(const ConvArgs& a, long off, float* out, long rowStride, long pixStride, int ky0,
                     int ky1, int kx0, int kx1, int count) {
  const int c = a.cout;
  for (int j = 0; j < count; ++j)
    for (int c0 = 0; c0 < c; c0 += L) {
      const bool full = c - c0 >= L;
      const M m = Isa::MaskFor(MinI(L, c - c0));
      V acc = full ? Isa::Load(a.b + c0) : Isa::LoadM(a.b + c0, m);
      acc = DwPixel(a, off + j * pixStride + c0, a.w + c0, acc, rowStride, ky0, ky1, kx0, kx1, m, full);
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
      DwRunAny(a, rowBase + static_cast<long>(ix0) * c, outRow + static_cast<long>(ox) * c, rowStride,
               pixStride, ky0, ky1, kx0, kx1, 1);
    }
  }
}

// ---- Element-wise operations --------------------------------------------------------------------

inline V UnaryV(Unary op, V x) {
  switch (op) {
    case Unary::HardSwish: {
      V t = Isa::Add(x, Isa::Set1(3.0f));
      t = Isa::Min(Isa::Max(t, Isa::Set1(0.0f)), Isa::Set1(6.0f));
      return Isa::Mul(Isa::Mul(t, x), Isa::Set1(0.16666667f));
    }
    case Unary::Relu:
      return Isa::Max(x, Isa::Set1(0.0f));
    default:
      return Isa::Min(Isa::Max(x, Isa::Set1(0.0f)), Isa::Set1(6.0f));
  }
}

void UnaryEntry(Unary op, const float* in, float* out, long n) {
  long i = 0;
  for (; i + L <= n; i += L) Isa::Store(out + i, UnaryV(op, Isa::Load(in + i)));
  if (i < n) {
    const M m = Isa::MaskFor(static_cast<int>(n - i));
    Isa::StoreM(out + i, UnaryV(op, Isa::LoadM(in + i, m)), m);
  }
}

void AddMulEntry(bool mul, const float* a, bool aFull, const float* b, bool bFull, float* out, long n, int c,
                 int act) {
  if (aFull && bFull) {
    long i = 0;
    for (; i + L <= n; i += L) {
      const V x = Isa::Load(a + i), y = Isa::Load(b + i);
      Isa::Store(out + i, Activate(mul ? Isa::Mul(x, y) : Isa::Add(x, y), act));
    }
    if (i < n) {
      const M m = Isa::MaskFor(static_cast<int>(n - i));
      const V x = Isa::LoadM(a + i, m), y = Isa::LoadM(b + i, m);
      Isa::StoreM(out + i, Activate(mul ? Isa::Mul(x, y) : Isa::Add(x, y), act), m);
    }
    return;
  }
  for (long p = 0; p < n; p += c) {
    const float* ap = aFull ? a + p : a;
    const float* bp = bFull ? b + p : b;
    for (int k = 0; k < c; k += L) {
      const M m = Isa::MaskFor(MinI(L, c - k));
      const V x = Isa::LoadM(ap + k, m), y = Isa::LoadM(bp + k, m);
      Isa::StoreM(out + p + k, Activate(mul ? Isa::Mul(x, y) : Isa::Add(x, y), act), m);
    }
  }
}

void GlobalAvgPoolEntry(const float* in, long pixels, int c, float* out) {
  const V div = Isa::Set1(static_cast<float>(pixels));
  for (int k = 0; k < c; k += L) {
    const M m = Isa::MaskFor(MinI(L, c - k));
    V acc = Isa::Set1(0.0f);
    for (long p = 0; p < pixels; ++p) acc = Isa::Add(acc, Isa::LoadM(in + p * c + k, m));
    Isa::StoreM(out + k, Isa::Div(acc, div), m);
  }
}

void BilinearPixelEntry(const float* tl, const float* tr, const float* bl, const float* br, float dy, float dx,
                        float* out, int c) {
  const float ry = 1.0f - dy, rx = 1.0f - dx;
  const V vry = Isa::Set1(ry), vrx = Isa::Set1(rx), vdy = Isa::Set1(dy), vdx = Isa::Set1(dx);
  for (int k = 0; k < c; k += L) {
    const M m = Isa::MaskFor(MinI(L, c - k));
    V s = Isa::Add(Isa::Mul(Isa::Mul(Isa::LoadM(tl + k, m), vry), vrx), Isa::Mul(Isa::Mul(Isa::LoadM(tr + k, m), vry), vdx));
    s = Isa::Add(Isa::Mul(Isa::Mul(Isa::LoadM(bl + k, m), vdy), vrx), s);
    s = Isa::Add(Isa::Mul(Isa::Mul(Isa::LoadM(br + k, m), vdy), vdx), s);
    Isa::StoreM(out + k, s, m);
  }
}

constexpr KernelTable kTable = {ConvEntry, DwConvEntry, UnaryEntry, AddMulEntry, GlobalAvgPoolEntry,
                                BilinearPixelEntry};
