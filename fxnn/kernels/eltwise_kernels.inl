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

// Columns as the rows: fx = (ox + 0.5) * sw - 0.5 with half-pixel centres, else ox * sw; x0
// clamped below only, x1 above only. Per channel, in this order:
// s = (tl * (1 - dy)) * (1 - dx) + (tr * (1 - dy)) * dx; s = (bl * dy) * (1 - dx) + s;
// s = (br * dy) * dx + s.
void BilinearRowEntry(const float* row0, const float* row1, float dy, int inW, int outW, int c,
                      float sw, bool halfPixel, float* out) {
  const float ry = 1.0f - dy;
  const V vry = Isa::Set1(ry), vdy = Isa::Set1(dy);
  for (int ox = 0; ox < outW; ++ox, out += c) {
    const float fx =
        halfPixel ? (static_cast<float>(ox) + 0.5f) * sw - 0.5f : static_cast<float>(ox) * sw;
    const int x0 = MaxI(0, FloorToInt(fx)), x1 = MinI(inW - 1, CeilToInt(fx));
    const float dx = fx - static_cast<float>(x0);
    const V vrx = Isa::Set1(1.0f - dx), vdx = Isa::Set1(dx);
    const float* tl = row0 + static_cast<long>(x0) * c;
    const float* tr = row0 + static_cast<long>(x1) * c;
    const float* bl = row1 + static_cast<long>(x0) * c;
    const float* br = row1 + static_cast<long>(x1) * c;
    for (int k = 0; k < c; k += L) {
      const M m = Isa::MaskFor(MinI(L, c - k));
      V s = Isa::Add(Isa::Mul(Isa::Mul(LoadN(tl + k, c - k, m), vry), vrx),
                     Isa::Mul(Isa::Mul(LoadN(tr + k, c - k, m), vry), vdx));
      s = Isa::Add(Isa::Mul(Isa::Mul(LoadN(bl + k, c - k, m), vdy), vrx), s);
      s = Isa::Add(Isa::Mul(Isa::Mul(LoadN(br + k, c - k, m), vdy), vdx), s);
      StoreN(out + k, s, c - k, m);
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
