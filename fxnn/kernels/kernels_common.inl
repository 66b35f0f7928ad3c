// Vector vocabulary shared by the kernel bodies of every instruction-set path. Each path's
// translation unit includes kernel_table.inl (which includes this file first) inside an anonymous
// namespace, after defining the vector record `Isa`:
//   L (lanes), V (vector), M (lane mask), MaskFor(n) (n = 1..L lanes on), Set1, Load, LoadM,
//   Store, StoreM, GatherStride(p, stride, m) (lane j = p[j * stride], masked lanes 0), Add, Mul,
//   Div, Max(a, b) = a > b ? a : b, Min(a, b) = a < b ? a : b, and kPixels[nv], the pixels of a
//   convolution tile of nv vectors.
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
inline void StoreN(float* p, V x, int n, M m) {
  if (n >= L)
    Isa::Store(p, x);
  else
    Isa::StoreM(p, x, m);
}
