// Element-wise, pooling and resampling loops of Run (part of kernel_table.inl, see
// kernels_common.inl). Every element is computed on its own, so the vector width changes nothing;
// GlobalAvgPool keeps each channel's pixel order.

void UnaryEntry(Unary op, const float* in, float* out, long n) { UnaryRange(op, in, out, n); }

void AddMulEntry(bool mul, const float* a, bool aFull, const float* b, bool bFull, float* out,
                 long n, int c, int act) {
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
      const V x = LoadN(ap + k, c - k, m), y = LoadN(bp + k, c - k, m);
      StoreN(out + p + k, Activate(mul ? Isa::Mul(x, y) : Isa::Add(x, y), act), c - k, m);
    }
  }
}

void GlobalAvgPoolEntry(const float* in, long pixels, int c, float* out) {
  const V div = Isa::Set1(static_cast<float>(pixels));
  for (int k = 0; k < c; k += L) {
    const M m = Isa::MaskFor(MinI(L, c - k));
    V acc = Isa::Set1(0.0f);
    for (long p = 0; p < pixels; ++p) acc = Isa::Add(acc, LoadN(in + p * c + k, c - k, m));
    StoreN(out + k, Isa::Div(acc, div), c - k, m);
  }
}

// One vector of channels of a bilinear output pixel from its four source pixels.
inline V Bilinear(V tl, V tr, V bl, V br, V ry, V dy, V rx, V dx) {
  V s = Isa::Add(Isa::Mul(Isa::Mul(tl, ry), rx), Isa::Mul(Isa::Mul(tr, ry), dx));
  s = Isa::Add(Isa::Mul(Isa::Mul(bl, dy), rx), s);
  return Isa::Add(Isa::Mul(Isa::Mul(br, dy), dx), s);
}

// Whole vectors of channels; a remainder is done as the last L channels again (the same values
// written twice), or with masks when there are fewer than L channels.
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
    for (int k = 0;; k += L) {
      if (k + L > c) k = c - L;
      Isa::Store(out + k, Bilinear(Isa::Load(tl + k), Isa::Load(tr + k), Isa::Load(bl + k),
                                   Isa::Load(br + k), ry, vdy, rx, dx));
      if (k + L == c) break;
    }
  }
}

// Per output pixel the valid taps form one rectangle; per channel the start value (-1.0e30 for
// the maximum, 0 for the mean), then the taps in row-major order: the maximum takes a tap when it
// is greater, the mean adds it and divides by the tap count (at least 1); then the activation.
void PoolEntry(bool max, const ConvArgs& a) {
  const int c = a.cout;
  for (int oy = 0; oy < a.hout; ++oy) {
    const int y0 = oy * a.strideH - a.padTop;
    const int ky0 = MaxI(0, -y0), ky1 = MinI(a.kh, a.hin - y0);
    for (int ox = 0; ox < a.wout; ++ox) {
      const int x0 = ox * a.strideW - a.padLeft;
      const int kx0 = MaxI(0, -x0), kx1 = MinI(a.kw, a.win - x0);
      const int taps = MaxI(0, ky1 - ky0) * MaxI(0, kx1 - kx0);
      const V div = Isa::Set1(static_cast<float>(taps > 1 ? taps : 1));
      float* o = a.out + (static_cast<long>(oy) * a.wout + ox) * c;
      for (int k = 0; k < c; k += L) {
        const M m = Isa::MaskFor(MinI(L, c - k));
        V v = Isa::Set1(max ? -1.0e30f : 0.0f);
        for (int ky = ky0; ky < ky1; ++ky)
          for (int kx = kx0; kx < kx1; ++kx) {
            const V u =
                LoadN(a.in + ((static_cast<long>(y0 + ky) * a.win + (x0 + kx)) * c + k), c - k, m);
            v = max ? Isa::Max(u, v) : Isa::Add(v, u);
          }
        if (!max) v = Isa::Div(v, div);
        StoreN(o + k, Activate(v, a.act), c - k, m);
      }
    }
  }
}
