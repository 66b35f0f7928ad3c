// Vector vocabulary shared by the kernel bodies of every instruction-set path. Each path's
// translation unit includes kernel_table.inl (which includes this file first) inside an anonymous
// namespace, after defining the vector record `Isa`:
//   L (lanes), V (vector), M (lane mask), MaskFor(n) (n = 1..L lanes on), Set1, Load, LoadM,
//   Store, StoreM, Transpose(r) (r[0 .. L-1] as an L x L matrix of rows, in place), Zip(a, b, lo,
//   hi) (lo = a0 b0 a1 b1 ..., hi the same from the upper halves), Add, Mul, Div,
//   Max(a, b) = a > b ? a : b, Min(a, b) = a < b ? a : b, kPixels[nv], the pixels of a
//   convolution tile of nv vectors, and kMaxChunk (3 or 4), the most vectors a tile takes.
// Everything here is a template or has internal linkage, so the copies of different paths never
// merge at link time. No standard-library calls: those would be compiled with this path's flags.
//
// Vectors only ever run across independent outputs (channels, or pixels for TConv); every output
// value keeps the scalar order of its additions, one rounded product at a time, so all paths
// agree bit for bit.

// Register tiles only stay in registers when their small loops are unrolled before scalar
// replacement; ask for it explicitly.
#if defined(__GNUC__) || defined(__clang__)
#define FXNN_UNROLL _Pragma("GCC unroll 16")
#else
#define FXNN_UNROLL
#endif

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

// Vector v of a run of channels whose last vector holds only the lanes of `last`, unless
// FULL_LAST says it is whole (plain loads and stores: masked ones are slow on some CPUs).
template <int NV, bool FULL_LAST>
inline V LoadPart(const float* p, int v, M last) {
  return v == NV - 1 && !FULL_LAST ? Isa::LoadM(p + v * L, last) : Isa::Load(p + v * L);
}
template <int NV, bool FULL_LAST>
inline void StorePart(float* p, int v, V x, M last) {
  if (v == NV - 1 && !FULL_LAST)
    Isa::StoreM(p + v * L, x, last);
  else
    Isa::Store(p + v * L, x);
}

// A vector of n lanes of which the first min(n, L) are used; m is MaskFor(min(n, L)).
inline V LoadN(const float* p, int n, M m) { return n >= L ? Isa::Load(p) : Isa::LoadM(p, m); }

// Calls f(k) for the channel vectors k = 0, L, 2L, ... of a run of c >= L channels; a remainder
// is done as the last L channels again (k = c - L), which writes the same values twice: only for
// element-wise results whose output no input of the loop aliases. Whole vectors, no masks (masked
// stores are slow on some CPUs).
template <class F>
inline void OverlappingVectors(int c, F f) {
  for (int k = 0;; k += L) {
    if (k + L > c) k = c - L;
    f(k);
    if (k + L == c) return;
  }
}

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

// out[i] = op(in[i]) for i < n; the operation fixed at compile time keeps the loop branch-free.
template <Unary OP>
inline void UnaryRun(const float* in, float* out, long n) {
  long i = 0;
  for (; i + L <= n; i += L) Isa::Store(out + i, UnaryV(OP, Isa::Load(in + i)));
  if (i < n) {
    const M m = Isa::MaskFor(static_cast<int>(n - i));
    Isa::StoreM(out + i, UnaryV(OP, Isa::LoadM(in + i, m)), m);
  }
}
inline void UnaryRange(Unary op, const float* in, float* out, long n) {
  if (op == Unary::HardSwish)
    UnaryRun<Unary::HardSwish>(in, out, n);
  else if (op == Unary::Relu)
    UnaryRun<Unary::Relu>(in, out, n);
  else
    UnaryRun<Unary::Relu6>(in, out, n);
}

// out[i] = act(a[i] + b[i]) for i < n; with `then` (the tensor of a unary stage that follows, or
// nullptr) also then[i] = op(out[i]), from the sum still in a register.
template <int ACT>
inline void AddRun(const float* a, const float* b, float* out, long n, Unary op, float* then) {
  long i = 0;
  for (; i + L <= n; i += L) {
    const V r = Activate(Isa::Add(Isa::Load(a + i), Isa::Load(b + i)), ACT);
    Isa::Store(out + i, r);
    if (then) Isa::Store(then + i, UnaryV(op, r));
  }
  if (i < n) {
    const M m = Isa::MaskFor(static_cast<int>(n - i));
    const V r = Activate(Isa::Add(Isa::LoadM(a + i, m), Isa::LoadM(b + i, m)), ACT);
    Isa::StoreM(out + i, r, m);
    if (then) Isa::StoreM(then + i, UnaryV(op, r), m);
  }
}
inline void AddRange(const float* a, const float* b, float* out, long n, int act, Unary op,
                     float* then) {
  if (act == 1)
    AddRun<1>(a, b, out, n, op, then);
  else if (act == 2)
    AddRun<2>(a, b, out, n, op, then);
  else
    AddRun<0>(a, b, out, n, op, then);
}

// Runs the fused stages on output pixels [p0, p0 + count), which the kernel has just written and
// which are still in the first-level cache: each stage reads the previous value (the previous
// tensor's elements there, or after an Add the sums still in registers) and writes its own tensor
// (same layout as the output), element for element as its node would.
inline void RunStages(const ConvArgs& a, long p0, long count) {
  const int c = a.cout;
  const long e0 = p0 * c, n = count * c;
  const float* prev = a.out;
  for (int s = 0; s < a.stages; ++s) {
    const Stage& st = a.stage[s];
    // A unary stage right after an Add runs in the Add's pass, on the sums still in registers:
    // one pass fewer over the slab (face detector 1.5 % faster on AVX2).
    const bool chain =
        st.kind == Stage::kAdd && s + 1 < a.stages && a.stage[s + 1].kind == Stage::kUnary;
    const Unary thenOp = chain ? a.stage[s + 1].unary : Unary::Relu;
    float* const then = chain ? a.stage[s + 1].out : nullptr;
    if (st.kind == Stage::kUnary) {
      UnaryRange(st.unary, prev + e0, st.out + e0, n);
    } else if (st.otherC == c) {
      float* const thenSlab = chain ? then + e0 : nullptr;
      if (st.otherFirst)
        AddRange(st.other + e0, prev + e0, st.out + e0, n, st.act, thenOp, thenSlab);
      else
        AddRange(prev + e0, st.other + e0, st.out + e0, n, st.act, thenOp, thenSlab);
    } else if (c >= L) {
      // The other operand is a shortcut of otherC channels, zero-padded behind them: its padded
      // copy is written too. Pixel by pixel in whole vectors, a remainder overlapping the one
      // before (the same bits twice). The stage's fields in locals: the stores could alias them.
      const float* other = st.other;
      float* padOut = st.padOut;
      float* out = st.out;
      const int otherC = st.otherC, act = st.act;
      const bool otherFirst = st.otherFirst;
      for (long p = p0; p < p0 + count; ++p) {
        const float* o0 = other + p * otherC;
        const long e = p * c;
        OverlappingVectors(c, [&](int k) {
          const int have = MinI(L, otherC - k);
          const V o = have <= 0  ? Isa::Set1(0.0f)
                      : have < L ? Isa::LoadM(o0 + k, Isa::MaskFor(have))
                                 : Isa::Load(o0 + k);
          const V x = Isa::Load(prev + e + k);
          const V r = Activate(otherFirst ? Isa::Add(o, x) : Isa::Add(x, o), act);
          Isa::Store(padOut + e + k, o);
          Isa::Store(out + e + k, r);
          if (then) Isa::Store(then + e + k, UnaryV(thenOp, r));
        });
      }
    } else {
      // As above for fewer than L channels: one masked vector per pixel.
      const M m = Isa::MaskFor(c), mh = Isa::MaskFor(MaxI(st.otherC, 1));
      for (long p = p0; p < p0 + count; ++p) {
        const long e = p * c;
        const V o = st.otherC > 0 ? Isa::LoadM(st.other + p * st.otherC, mh) : Isa::Set1(0.0f);
        const V x = Isa::LoadM(prev + e, m);
        const V r = Activate(st.otherFirst ? Isa::Add(o, x) : Isa::Add(x, o), st.act);
        Isa::StoreM(st.padOut + e, o, m);
        Isa::StoreM(st.out + e, r, m);
        if (then) Isa::StoreM(then + e, UnaryV(thenOp, r), m);
      }
    }
    if (chain) ++s;
    prev = a.stage[s].out;
  }
}
