// Conv kernel bodies (part of kernel_table.inl, see kernels_common.inl). Summation order of every
// output value: bias, then the valid taps in row-major (ky, kx) order, within a tap the input
// channels ascending, one rounded product added at a time; then the fused activation. Vectors run
// across output channels only, so each channel keeps that order. Fused stages run on each slab or
// row of output pixels as soon as it is complete.

// `tiles` tiles of P output pixels x NV channel vectors of a convolution, each kept in registers
// while it sums. Pixel j of tile t has its (0, 0) tap at input offset off + (t * P + j) *
// pixStride, which may lie outside the image, and its output at out + (t * P + j) * cout; kernel
// rows [ky0, ky1) and columns [kx0, kx1) are the valid taps, the same for all pixels. For a
// pointwise layer there is one tap and pixStride is cin. One call runs all the tiles of a run so
// that the setup (arguments, pointers) is paid once per run, not once per tile: with few input
// channels a tile sums only a few products per accumulator.
// Vector v covers channels co0 + v * L on. With FULL_LAST the last one is whole but starts
// `shift` lanes early, overlapping the one before when the channels end inside a vector: the
// overlapped channels get the same sums again, so the same bits are written twice and no masked
// load or store is needed. Without FULL_LAST (fewer than L channels in all) its lanes are `last`.
template <int P, int NV, bool FULL_LAST>
inline void ConvTiles(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0,
                      int ky1, int kx0, int kx1, int co0, int shift, M last, float* out,
                      int tiles) {
  long vo[NV];
  FXNN_UNROLL
  for (int v = 0; v < NV; ++v) vo[v] = co0 + v * L - (FULL_LAST && v == NV - 1 ? shift : 0);
  const auto load = [&](const float* p, int v) {
    return FULL_LAST || v < NV - 1 ? Isa::Load(p + vo[v]) : Isa::LoadM(p + vo[v], last);
  };
  const int cin = a.cin, cout = a.cout, act = a.act;
  const float* const in = a.in;
  const float* const bias = a.b;
  // Within one kernel row the valid columns' input channels are one contiguous run in the input
  // and in the weights, in (kx, ci) order: a single loop walks them.
  const int run = (kx1 - kx0) * cin;
  const float* const w0 = a.w + static_cast<long>(kx0) * cin * cout;
  const long wRowStride = static_cast<long>(a.kw) * cin * cout;
  const long tileStride = P * pixStride;
  off += static_cast<long>(kx0) * cin;
  for (int t = 0; t < tiles; ++t, off += tileStride, out += static_cast<long>(P) * cout) {
    V acc[P][NV];
    FXNN_UNROLL
    for (int v = 0; v < NV; ++v) {
      const V b = load(bias, v);
      FXNN_UNROLL
      for (int j = 0; j < P; ++j) acc[j][v] = b;
    }
    for (int ky = ky0; ky < ky1; ++ky) {
      const float* ip = in + (off + ky * rowStride);
      const float* wp = w0 + ky * wRowStride;
      for (int r = 0; r < run; ++r, wp += cout) {
        V wv[NV];
        FXNN_UNROLL
        for (int v = 0; v < NV; ++v) wv[v] = load(wp, v);
        FXNN_UNROLL
        for (int j = 0; j < P; ++j) {
          const V x = Isa::Set1(ip[j * pixStride + r]);
          FXNN_UNROLL
          for (int v = 0; v < NV; ++v) acc[j][v] = Isa::Add(acc[j][v], Isa::Mul(wv[v], x));
        }
      }
    }
    FXNN_UNROLL
    for (int j = 0; j < P; ++j) {
      float* o = out + static_cast<long>(j) * cout;
      FXNN_UNROLL
      for (int v = 0; v < NV; ++v) {
        const V r = Activate(acc[j][v], act);
        if (FULL_LAST || v < NV - 1)
          Isa::Store(o + vo[v], r);
        else
          Isa::StoreM(o + vo[v], r, last);
      }
    }
  }
}

// A run of `count` output pixels that share the tap window [ky0, ky1) x [kx0, kx1) and whose inputs
// lie pixStride apart, one chunk of NV channel vectors: tiles of P pixels, then smaller tiles.
template <int NV, bool FULL_LAST>
inline void ConvRunTiles(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0,
                         int ky1, int kx0, int kx1, int co0, int shift, M last, float* out,
                         int count) {
  constexpr int P = Isa::kPixels[NV];
  int j = count / P * P;
  if (j > 0)
    ConvTiles<P, NV, FULL_LAST>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, shift,
                                last, out, count / P);
  // The rest in smaller tiles: a lone pixel is one long chain of dependent additions.
  if constexpr (P > 4) {
    if (j + 4 <= count) {
      ConvTiles<4, NV, FULL_LAST>(a, off + j * pixStride, pixStride, rowStride, ky0, ky1, kx0,
                                  kx1, co0, shift, last, out + static_cast<long>(j) * a.cout, 1);
      j += 4;
    }
  }
  if constexpr (P > 2) {
    if (j + 2 <= count) {
      ConvTiles<2, NV, FULL_LAST>(a, off + j * pixStride, pixStride, rowStride, ky0, ky1, kx0,
                                  kx1, co0, shift, last, out + static_cast<long>(j) * a.cout, 1);
      j += 2;
    }
  }
  if (j < count)
    ConvTiles<1, NV, FULL_LAST>(a, off + j * pixStride, pixStride, rowStride, ky0, ky1, kx0, kx1,
                                co0, shift, last, out + static_cast<long>(j) * a.cout, count - j);
}

template <int NV>
inline void ConvRunChunk(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0,
                         int ky1, int kx0, int kx1, int co0, int shift, M last, bool fullLast,
                         float* out, int count) {
  if (fullLast)
    ConvRunTiles<NV, true>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, shift, last, out,
                           count);
  else
    ConvRunTiles<NV, false>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, 0, last, out,
                            count);
}

// The run of pixels above for all output channels, in chunks of at most kMaxChunk vectors. Where
// that is three (16 registers: a tile of four vectors would hold only two pixels and reload its
// weights for each; measured on AVX2, 16 to 72 or 128 channels 1.5x slower than chunks of three
// and two), four vectors go as two pairs.
// With L or more channels a remainder is a whole vector overlapping the one before; only a layer
// of fewer than L channels uses masks.
inline void ConvRun(const ConvArgs& a, long off, long pixStride, long rowStride, int ky0, int ky1,
                    int kx0, int kx1, float* out, int count) {
  for (int co0 = 0, nv = 0; co0 < a.cout; co0 += nv * L) {
    const int left = a.cout - co0;
    const int vecs = (left + L - 1) / L;
    nv = vecs == 4 && Isa::kMaxChunk < 4 ? 2 : MinI(Isa::kMaxChunk, vecs);
    const int lastLanes = MinI(L, left - (nv - 1) * L);
    const M last = Isa::MaskFor(lastLanes);
    const bool full = lastLanes == L || a.cout >= L;
    const int shift = L - lastLanes;
    switch (nv) {
      case 1:
        ConvRunChunk<1>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, shift, last, full,
                        out, count);
        break;
      case 2:
        ConvRunChunk<2>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, shift, last, full,
                        out, count);
        break;
      case 3:
        ConvRunChunk<3>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, shift, last, full,
                        out, count);
        break;
      default:
        ConvRunChunk<4>(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1, co0, shift, last, full,
                        out, count);
        break;
    }
  }
}

// 1x1, stride 1, equal input and output sizes: pixel p reads input pixel p, no tap loops. The
// pixels go in slabs so that a slab's inputs stay in cache while every channel chunk passes.
void PointwiseConv(const ConvArgs& a) {
  const long pixels = static_cast<long>(a.hout) * a.wout;
  constexpr long kSlab = 120;  // a multiple of every tile width
  for (long p = 0; p < pixels; p += kSlab) {
    const int count = static_cast<int>(pixels - p < kSlab ? pixels - p : kSlab);
    ConvRun(a, p * a.cin, a.cin, 0, 0, 1, 0, 1, a.out + p * a.cout, count);
    RunStages(a, p, count);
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
        ConvRun(a, off, pixStride, rowStride, ky0, ky1, 0, a.kw,
                outRow + static_cast<long>(ox) * a.cout, oxHi - oxLo);
        ox = oxHi - 1;
        continue;
      }
      const int ix0 = ox * a.strideW - a.padLeft;
      const int kx0 = MaxI(0, -ix0), kx1 = MinI(a.kw, a.win - ix0);
      const long off = rowBase + static_cast<long>(ix0) * a.cin;
      ConvRun(a, off, pixStride, rowStride, ky0, ky1, kx0, kx1,
              outRow + static_cast<long>(ox) * a.cout, 1);
    }
    RunStages(a, static_cast<long>(oy) * a.wout, a.wout);
  }
}

void ConvEntry(const ConvArgs& a) {
  if (a.kh == 1 && a.kw == 1 && a.strideH == 1 && a.strideW == 1 && a.hin == a.hout &&
      a.win == a.wout)
    PointwiseConv(a);
  else
    GeneralConv(a);
}
