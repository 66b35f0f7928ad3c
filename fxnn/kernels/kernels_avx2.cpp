// Kernel path with AVX2: eight floats per vector. Only this file's functions use AVX2 (per-function
// target, so the module still runs on a baseline CPU); mul and add stay separate instructions.
#include "fxnn/kernels/kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace fxnn {
namespace {

alignas(32) constexpr int kLaneMasks[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

struct Isa {
  static constexpr int L = 8;
  using V = __m256;
  using M = __m256i;
  static constexpr int kPixels[5] = {0, 8, 6, 4, 2};
  static constexpr int kMaxChunk = 3;

  static V Set1(float x) { return _mm256_set1_ps(x); }
  static V Load(const float* p) { return _mm256_loadu_ps(p); }
  static V LoadM(const float* p, M m) { return _mm256_maskload_ps(p, m); }
  static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static void StoreM(float* p, V v, M m) { _mm256_maskstore_ps(p, m, v); }
  static M MaskFor(int n) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneMasks + 8 - n));
  }
  // Rows 0..3 and 4..7 are transposed as 4x4 blocks within each 128-bit half, then the halves
  // are exchanged.
  static void Transpose(V* r) {
    V u[8];
    for (int g = 0; g < 2; ++g) {
      const V t0 = _mm256_unpacklo_ps(r[4 * g], r[4 * g + 1]);
      const V t1 = _mm256_unpackhi_ps(r[4 * g], r[4 * g + 1]);
      const V t2 = _mm256_unpacklo_ps(r[4 * g + 2], r[4 * g + 3]);
      const V t3 = _mm256_unpackhi_ps(r[4 * g + 2], r[4 * g + 3]);
      u[4 * g] = _mm256_shuffle_ps(t0, t2, 0x44);
      u[4 * g + 1] = _mm256_shuffle_ps(t0, t2, 0xEE);
      u[4 * g + 2] = _mm256_shuffle_ps(t1, t3, 0x44);
      u[4 * g + 3] = _mm256_shuffle_ps(t1, t3, 0xEE);
    }
    for (int m = 0; m < 4; ++m) {
      r[m] = _mm256_permute2f128_ps(u[m], u[4 + m], 0x20);
      r[4 + m] = _mm256_permute2f128_ps(u[m], u[4 + m], 0x31);
    }
  }
  static void Zip(V a, V b, V& lo, V& hi) {
    const V l = _mm256_unpacklo_ps(a, b), h = _mm256_unpackhi_ps(a, b);
    lo = _mm256_permute2f128_ps(l, h, 0x20);
    hi = _mm256_permute2f128_ps(l, h, 0x31);
  }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm256_div_ps(a, b); }
  static V Max(V a, V b) { return _mm256_max_ps(a, b); }
  static V Min(V a, V b) { return _mm256_min_ps(a, b); }
};

// 1 / (1 + e^-x) per element, with e^y computed as the C library computes expf on CPUs with
// AVX2 and FMA (glibc's choice there): y * 32/ln2 = k + r, 2^(k/32) from a table of 32 entries and
// a cubic in r, all in double precision with its fused multiply-adds, rounded once to float.
// Where expf overflows (y > 0x1.62e42ep6) it gives infinity and where it underflows
// (y < -0x1.9fe368p6) zero, as the library does. Each step and rounding is the library's, so the
// results are its bits; the caller verifies that on its first use.
constexpr uint64_t kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

// The table split into the low and high 32 bits of its entries, eight to a vector: a lookup is
// then a few in-register permutes instead of a gather.
struct Exp2Halves {
  uint32_t lo[32], hi[32];
};
constexpr Exp2Halves SplitExp2Table() {
  Exp2Halves h{};
  for (int i = 0; i < 32; ++i) {
    h.lo[i] = static_cast<uint32_t>(kExp2Table[i]);
    h.hi[i] = static_cast<uint32_t>(kExp2Table[i] >> 32);
  }
  return h;
}
alignas(32) constexpr Exp2Halves kExp2Halves = SplitExp2Table();

// Entries idx & 31 (eight 32-bit lanes) of one half-table `half` (32 dwords); sel3 and sel4 carry
// bits 3 and 4 of idx in their sign bits.
inline __m256i Exp2Half(const uint32_t* half, __m256i idx, __m256 sel3, __m256 sel4) {
  const __m256i* t = reinterpret_cast<const __m256i*>(half);
  // vpermd reads the low three bits of each index; bits 3 and 4 pick among the four vectors.
  const __m256 q0 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t), idx));
  const __m256 q1 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t + 1), idx));
  const __m256 q2 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t + 2), idx));
  const __m256 q3 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t + 3), idx));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_blendv_ps(q0, q1, sel3),
                                              _mm256_blendv_ps(q2, q3, sel3), sel4));
}

// (1 + r * (...)) * s for four doubles, s = 2^(k/32) as built from the table.
__attribute__((target("avx2,fma"))) inline __m256d ExpPoly(__m256d r, __m256i s) {
  const __m256d c = _mm256_fmadd_pd(_mm256_set1_pd(0x1.c6af84b912394p-5 / 32 / 32 / 32), r,
                                    _mm256_set1_pd(0x1.ebfce50fac4f3p-3 / 32 / 32));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(0x1.62e42ff0c52d6p-1 / 32), r, _mm256_set1_pd(1.0));
  y = _mm256_fmadd_pd(c, r2, y);
  return _mm256_mul_pd(y, _mm256_castsi256_pd(s));
}

// Vectors of floats the sigmoid loop takes at a time: each step of the exponential is done for
// all of them before the next, which gives the core independent work while one step's long
// latencies (conversions, fused multiply-adds) run.
constexpr int kSigmoidVectors = 2;

// Sigmoid of U vectors of eight floats, none NaN. Unclamped: every x in [-0x1.62e42ep6, 103], where
// the library takes its ordinary path (e^-x neither overflows nor underflows). Clamped: x is
// brought into [-89, 104] first; inside that range the steps below are the library's, and at its
// ends they give what the library gives beyond its limits (e^89 rounds to infinity as a float,
// e^-104 to zero).
template <int U, bool Clamp>
__attribute__((target("avx2,fma"), always_inline)) inline void SigmoidVectors(const float* in,
                                                                             float* out) {
  const __m256d shift = _mm256_set1_pd(0x1.8p+52);
  const __m256d invLn2N = _mm256_set1_pd(0x1.71547652b82fep+0 * 32);
  // x as doubles, four to a vector: x[2u] elements 0..3 of vector u, x[2u + 1] elements 4..7.
  __m256d xd[2 * U];
  for (int u = 0; u < U; ++u) {
    if (Clamp) {
      const __m256 x = _mm256_min_ps(
          _mm256_max_ps(_mm256_loadu_ps(in + 8 * u), _mm256_set1_ps(-89.0f)),
          _mm256_set1_ps(104.0f));
      xd[2 * u] = _mm256_cvtps_pd(_mm256_castps256_ps128(x));
      xd[2 * u + 1] = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
    } else {
      xd[2 * u] = _mm256_cvtps_pd(_mm_loadu_ps(in + 8 * u));
      xd[2 * u + 1] = _mm256_cvtps_pd(_mm_loadu_ps(in + 8 * u + 4));
    }
  }
  // -x * 32/ln2 = k + r, both uses of the product fused as in the library; the negation goes
  // into the fused operations (exact: rounding to nearest is symmetric). k is in the low 32 bits
  // of each 64-bit lane of kd's bits.
  __m256d kd[2 * U], r[2 * U];
  for (int v = 0; v < 2 * U; ++v) kd[v] = _mm256_fnmadd_pd(invLn2N, xd[v], shift);
  for (int v = 0; v < 2 * U; ++v)
    r[v] = _mm256_fnmsub_pd(invLn2N, xd[v], _mm256_sub_pd(kd[v], shift));
  // Per vector u: the eight k as dwords, elements 0, 4, 1, 5 | 2, 6, 3, 7, and their table
  // entries in the same order, split in low and high halves. Adding k << 15 to the high half is
  // adding k << 47 to the entry (the low half has no carry to give): the entry becomes 2^(k/32).
  // Then the halves are paired up again as the 64-bit s of x[2u] and of x[2u + 1].
  __m256i s[2 * U];
  for (int u = 0; u < U; ++u) {
    const __m256i k = _mm256_blend_epi32(_mm256_castpd_si256(kd[2 * u]),
                                         _mm256_slli_epi64(_mm256_castpd_si256(kd[2 * u + 1]), 32),
                                         0xAA);
    const __m256 sel3 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
    const __m256 sel4 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 27));
    const __m256i lo = Exp2Half(kExp2Halves.lo, k, sel3, sel4);
    const __m256i hi =
        _mm256_add_epi32(Exp2Half(kExp2Halves.hi, k, sel3, sel4), _mm256_slli_epi32(k, 15));
    s[2 * u] = _mm256_blend_epi32(lo, _mm256_slli_epi64(hi, 32), 0xAA);
    s[2 * u + 1] = _mm256_blend_epi32(_mm256_srli_epi64(lo, 32), hi, 0xAA);
  }
  __m256d e[2 * U];
  for (int v = 0; v < 2 * U; ++v) e[v] = ExpPoly(r[v], s[v]);
  const __m256 one = _mm256_set1_ps(1.0f);
  for (int u = 0; u < U; ++u) {
    const __m256 ef = _mm256_set_m128(_mm256_cvtpd_ps(e[2 * u + 1]), _mm256_cvtpd_ps(e[2 * u]));
    const __m256 a = _mm256_add_ps(one, ef);
    // From a >= 2^126 on (x near -88) 1 / a is subnormal, and a float division with a subnormal
    // result takes a slow path (about four times the whole vector's work here). Divided in
    // double precision the quotient is normal, and rounding it to float gives the same bits as
    // the float division (double carries more than twice the float's digits, so the two
    // roundings never differ).
    if (_mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(0x1p126f), _CMP_GE_OQ)) != 0) {
      const __m256d d1 = _mm256_set1_pd(1.0);
      const __m256d lo = _mm256_div_pd(d1, _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
      const __m256d hi = _mm256_div_pd(d1, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
      _mm256_storeu_ps(out + 8 * u, _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
      continue;
    }
    _mm256_storeu_ps(out + 8 * u, _mm256_div_ps(one, a));
  }
}

// Whether all of U vectors of eight floats have |x| below `limit` (the bits of a positive finite
// float): one integer compare of |x|'s bits per vector, which infinities and NaN fail too.
template <int U>
inline bool AllBelow(const float* in, int32_t limit) {
  const __m256i abs = _mm256_set1_epi32(0x7fffffff), l = _mm256_set1_epi32(limit);
  __m256i m = _mm256_setzero_si256();
  for (int u = 0; u < U; ++u) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * u));
    m = _mm256_or_si256(m, _mm256_cmpgt_epi32(_mm256_and_si256(x, abs), l));
  }
  return _mm256_testz_si256(m, m);
}

// Whether any of U vectors of eight floats holds a NaN.
template <int U>
inline bool AnyNan(const float* in) {
  __m256 m = _mm256_setzero_ps();
  for (int u = 0; u < U; ++u) {
    const __m256 x = _mm256_loadu_ps(in + 8 * u);
    m = _mm256_or_ps(m, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
  }
  return _mm256_movemask_ps(m) != 0;
}

// The sigmoid of U vectors of eight floats when each result is exactly 1 or 0, as the library's
// is: x >= 20 (e^-x < 2^-24, so 1 + e^-x rounds to 1) or x < -0x1.62e42ep6 (e^-x overflows to
// infinity, 1 / infinity is +0). Returns false, having written nothing, when some x is neither
// (or NaN).
template <int U>
inline bool SaturatedSigmoid(const float* in, float* out) {
  __m256 ones[U], all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int u = 0; u < U; ++u) {
    const __m256 x = _mm256_loadu_ps(in + 8 * u);
    ones[u] = _mm256_cmp_ps(x, _mm256_set1_ps(20.0f), _CMP_GE_OQ);
    const __m256 zero = _mm256_cmp_ps(x, _mm256_set1_ps(-0x1.62e42ep6f), _CMP_LT_OQ);
    all = _mm256_and_ps(all, _mm256_or_ps(ones[u], zero));
  }
  if (_mm256_movemask_ps(all) != 0xFF) return false;
  for (int u = 0; u < U; ++u)
    _mm256_storeu_ps(out + 8 * u, _mm256_and_ps(ones[u], _mm256_set1_ps(1.0f)));
  return true;
}

// Whole vectors from the start, stopping before a group that holds a NaN; returns the count done.
// A segmentation map's groups are mostly small values (uncertain pixels, or a run without any
// person), or saturated ones (well inside or well outside a person), or a mix of saturated and
// large values at the edges: the tests go in that order, each cheap against the exponential.
__attribute__((target("avx2,fma"))) long SigmoidFma(const float* in, float* out, long n) {
  constexpr int W = kSigmoidVectors * 8;
  constexpr int32_t k20 = 0x41a00000, k88 = 0x42b00000;
  long i = 0;
  for (; i + W <= n; i += W) {
    if (AllBelow<kSigmoidVectors>(in + i, k20)) {
      SigmoidVectors<kSigmoidVectors, false>(in + i, out + i);
      continue;
    }
    if (SaturatedSigmoid<kSigmoidVectors>(in + i, out + i)) continue;
    if (AllBelow<kSigmoidVectors>(in + i, k88)) {
      SigmoidVectors<kSigmoidVectors, false>(in + i, out + i);
      continue;
    }
    if (AnyNan<kSigmoidVectors>(in + i)) return i;
    SigmoidVectors<kSigmoidVectors, true>(in + i, out + i);
  }
  for (; i + 8 <= n && !AnyNan<1>(in + i); i += 8) SigmoidVectors<1, true>(in + i, out + i);
  return i;
}
constexpr long (*kSigmoid)(const float*, float*, long) = SigmoidFma;

#include "fxnn/kernels/kernel_table.inl"

}  // namespace

__attribute__((target("avx2,fma"))) long SigmoidAvx2Fma(const float* in, float* out, long n) {
  return SigmoidFma(in, out, n);
}

const KernelTable* const kAvx2Kernels = &kTable;

}  // namespace fxnn

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace fxnn {
const KernelTable* const kAvx2Kernels = nullptr;
}

#endif
