// Element-wise, pooling and resampling loops of Run (part of kernel_table.inl, see
// kernels_common.inl). Every element is computed on its own, so the vector width changes nothing;
// GlobalAvgPool keeps each channel's pixel order.

void UnaryEntry(Unary op, const float* in, float* out, long n) { UnaryRange(op, in, out, n); }

template <bool MUL, int ACT>
inline V AddMulV(V x, V y) {
  return Activate(MUL ? Isa::Mul(x, y) : Isa::Add(x, y), ACT);
}

// The operation and activation fixed at compile time keep the loops branch-free.
template <bool MUL, int ACT>
void AddMulRun(const float* a, bool aFull, const float* b, bool bFull, float* out, long n, int c) {
  if (aFull && bFull) {
    long i = 0;
    for (; i + L <= n; i += L)
      Isa::Store(out + i, AddMulV<MUL, ACT>(Isa::Load(a + i), Isa::Load(b + i)));
    if (i < n) {
      const M m = Isa::MaskFor(static_cast<int>(n - i));
      Isa::StoreM(out + i, AddMulV<MUL, ACT>(Isa::LoadM(a + i, m), Isa::LoadM(b + i, m)), m);
    }
    return;
  }
  // A per-channel operand: pixel by pixel, the operand's pointer steps only when it is full.
  const long aStep = aFull ? c : 0, bStep = bFull ? c : 0;
  if (c < L) {
    const M m = Isa::MaskFor(c);
    for (long p = 0; p < n; p += c, a += aStep, b += bStep)
      Isa::StoreM(out + p, AddMulV<MUL, ACT>(Isa::LoadM(a, m), Isa::LoadM(b, m)), m);
    return;
  }
  for (long p = 0; p < n; p += c, a += aStep, b += bStep)
    OverlappingVectors(c, [&](int k) {
      Isa::Store(out + p + k, AddMulV<MUL, ACT>(Isa::Load(a + k), Isa::Load(b + k)));
    });
}

template <bool MUL>
void AddMulAct(const float* a, bool aFull, const float* b, bool bFull, float* out, long n, int c,
               int act) {
  if (act == 1)
    AddMulRun<MUL, 1>(a, aFull, b, bFull, out, n, c);
  else if (act == 2)
    AddMulRun<MUL, 2>(a, aFull, b, bFull, out, n, c);
  else
    AddMulRun<MUL, 0>(a, aFull, b, bFull, out, n, c);
}

void AddMulEntry(bool mul, const float* a, bool aFull, const float* b, bool bFull, float* out,
                 long n, int c, int act) {
  if (mul)
    AddMulAct<true>(a, aFull, b, bFull, out, n, c, act);
  else
    AddMulAct<false>(a, aFull, b, bFull, out, n, c, act);
}

template <bool YFIRST>
inline V SumOf(V m, V y) {
  return YFIRST ? Isa::Add(y, m) : Isa::Add(m, y);
}

// The Mul's result is stored and added while still in a register: one pass instead of two, and
// the Add does not read the Mul's tensor back.
template <bool YFIRST>
void MulAddRun(const float* x, const float* s, const float* y, float* m, float* out, long n,
               int c) {
  if (c < L) {
    const M mask = Isa::MaskFor(c);
    const V sv = Isa::LoadM(s, mask);
    for (long p = 0; p < n; p += c) {
      const V mv = Isa::Mul(Isa::LoadM(x + p, mask), sv);
      Isa::StoreM(m + p, mv, mask);
      Isa::StoreM(out + p, SumOf<YFIRST>(mv, Isa::LoadM(y + p, mask)), mask);
    }
    return;
  }
  for (long p = 0; p < n; p += c)
    OverlappingVectors(c, [&](int k) {
      const V mv = Isa::Mul(Isa::Load(x + p + k), Isa::Load(s + k));
      Isa::Store(m + p + k, mv);
      Isa::Store(out + p + k, SumOf<YFIRST>(mv, Isa::Load(y + p + k)));
    });
}

void MulAddEntry(const float* x, const float* s, const float* y, bool yFirst, float* m, float* out,
                 long n, int c) {
  if (yFirst)
    MulAddRun<true>(x, s, y, m, out, n, c);
  else
    MulAddRun<false>(x, s, y, m, out, n, c);
}

// NV vectors of channels from k0 on, the last one holding the lanes of `last` unless FULL_LAST:
// the pixels inner, one accumulator per vector in registers, each channel's sum in pixel order.
template <int NV, bool FULL_LAST>
void GlobalAvgPoolBlock(const float* in, long pixels, int c, int k0, M last, V div, float* out) {
  V acc[NV];
  FXNN_UNROLL
  for (int v = 0; v < NV; ++v) acc[v] = Isa::Set1(0.0f);
  const float* x = in + k0;
  for (long p = 0; p < pixels; ++p, x += c)
    FXNN_UNROLL
    for (int v = 0; v < NV; ++v) acc[v] = Isa::Add(acc[v], LoadPart<NV, FULL_LAST>(x, v, last));
  FXNN_UNROLL
  for (int v = 0; v < NV; ++v) StorePart<NV, FULL_LAST>(out + k0, v, Isa::Div(acc[v], div), last);
}

template <int NV>
void GlobalAvgPoolBlockN(const float* in, long pixels, int c, int k0, V div, float* out) {
  const int lastLanes = c - k0 - (NV - 1) * L;
  if (lastLanes >= L)
    GlobalAvgPoolBlock<NV, true>(in, pixels, c, k0, Isa::MaskFor(L), div, out);
  else
    GlobalAvgPoolBlock<NV, false>(in, pixels, c, k0, Isa::MaskFor(lastLanes), div, out);
}

// Blocks of up to four vectors of channels, so one pass over the input serves a whole block.
void GlobalAvgPoolEntry(const float* in, long pixels, int c, float* out) {
  const V div = Isa::Set1(static_cast<float>(pixels));
  for (int k0 = 0; k0 < c; k0 += 4 * L) {
    switch (MinI(4, (c - k0 + L - 1) / L)) {
      case 1:
        GlobalAvgPoolBlockN<1>(in, pixels, c, k0, div, out);
        break;
      case 2:
        GlobalAvgPoolBlockN<2>(in, pixels, c, k0, div, out);
        break;
      case 3:
        GlobalAvgPoolBlockN<3>(in, pixels, c, k0, div, out);
        break;
      default:
        GlobalAvgPoolBlockN<4>(in, pixels, c, k0, div, out);
        break;
    }
  }
}

// One vector of channels of a bilinear output pixel from its four source pixels.
inline V Bilinear(V tl, V tr, V bl, V br, V ry, V dy, V rx, V dx) {
  V s = Isa::Add(Isa::Mul(Isa::Mul(tl, ry), rx), Isa::Mul(Isa::Mul(tr, ry), dx));
  s = Isa::Add(Isa::Mul(Isa::Mul(bl, dy), rx), s);
  return Isa::Add(Isa::Mul(Isa::Mul(br, dy), dx), s);
}

// Masked vectors only when there are fewer than L channels.
void BilinearRowEntry(const float* row0, const float* row1, float dy, const BilinearColumn* col,
                      int n, int c, float* out) {
  const V ry = Isa::Set1(1.0f - dy), vdy = Isa::Set1(dy);
  const M m = Isa::MaskFor(MinI(c, L));
  for (int i = 0; i < n; ++i, out += c) {
    const V rx = Isa::Set1(col[i].wLeft), dx = Isa::Set1(col[i].wRight);
    const float* tl = row0 + col[i].left;
    const float* tr = row0 + col[i].right;
    const float* bl = row1 + col[i].left;
    const float* br = row1 + col[i].right;
    if (c < L) {
      Isa::StoreM(out,
                  Bilinear(Isa::LoadM(tl, m), Isa::LoadM(tr, m), Isa::LoadM(bl, m),
                           Isa::LoadM(br, m), ry, vdy, rx, dx),
                  m);
      continue;
    }
    OverlappingVectors(c, [&](int k) {
      Isa::Store(out + k, Bilinear(Isa::Load(tl + k), Isa::Load(tr + k), Isa::Load(bl + k),
                                   Isa::Load(br + k), ry, vdy, rx, dx));
    });
  }
}

// Channels k ... k + L - 1 (only the lanes of m when MASKED) of one window: taps ky0 ... ky1 - 1,
// kx0 ... kx1 - 1 from `window` (the input pixel of tap (0, 0)), activated.
template <bool MAX, bool MASKED>
inline V PoolWindow(const ConvArgs& a, const float* window, int ky0, int ky1, int kx0, int kx1,
                    int k, M m, V div) {
  V v = Isa::Set1(MAX ? -1.0e30f : 0.0f);
  for (int ky = ky0; ky < ky1; ++ky)
    for (int kx = kx0; kx < kx1; ++kx) {
      const float* p = window + (static_cast<long>(ky) * a.win + kx) * a.cout + k;
      const V u = MASKED ? Isa::LoadM(p, m) : Isa::Load(p);
      v = MAX ? Isa::Max(u, v) : Isa::Add(v, u);
    }
  if (!MAX) v = Isa::Div(v, div);
  return Activate(v, a.act);
}

// Per output pixel the valid taps form one rectangle; per channel the start value (-1.0e30 for
// the maximum, 0 for the mean), then the taps in row-major order: the maximum takes a tap when it
// is greater, the mean adds it and divides by the tap count (at least 1); then the activation.
template <bool MAX>
void PoolRun(const ConvArgs& a) {
  const int c = a.cout;
  const M m = Isa::MaskFor(MinI(c, L));
  for (int oy = 0; oy < a.hout; ++oy) {
    const int y0 = oy * a.strideH - a.padTop;
    const int ky0 = MaxI(0, -y0), ky1 = MinI(a.kh, a.hin - y0);
    for (int ox = 0; ox < a.wout; ++ox) {
      const int x0 = ox * a.strideW - a.padLeft;
      const int kx0 = MaxI(0, -x0), kx1 = MinI(a.kw, a.win - x0);
      const int taps = MaxI(0, ky1 - ky0) * MaxI(0, kx1 - kx0);
      const V div = Isa::Set1(static_cast<float>(taps > 1 ? taps : 1));
      float* o = a.out + (static_cast<long>(oy) * a.wout + ox) * c;
      const float* window = a.in + (static_cast<long>(y0) * a.win + x0) * c;
      if (c < L)
        Isa::StoreM(o, PoolWindow<MAX, true>(a, window, ky0, ky1, kx0, kx1, 0, m, div), m);
      else if (ky0 == 0 && ky1 == 2 && kx0 == 0 && kx1 == 2)  // 2x2 taps in bounds: constant loops
        OverlappingVectors(c, [&](int k) {
          Isa::Store(o + k, PoolWindow<MAX, false>(a, window, 0, 2, 0, 2, k, m, div));
        });
      else
        OverlappingVectors(c, [&](int k) {
          Isa::Store(o + k, PoolWindow<MAX, false>(a, window, ky0, ky1, kx0, kx1, k, m, div));
        });
    }
  }
}

void PoolEntry(bool max, const ConvArgs& a) {
  if (max)
    PoolRun<true>(a);
  else
    PoolRun<false>(a);
}
