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
  static constexpr int kPixels[5] = {0, 8, 5, 3, 2};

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

// Entries idx & 31 (eight 32-bit lanes) of one half-table `half` (32 dwords).
inline __m256i Exp2Half(const uint32_t* half, __m256i idx) {
  const __m256i* t = reinterpret_cast<const __m256i*>(half);
  // vpermd reads the low three bits of each index; bits 3 and 4 pick among the four vectors.
  const __m256 q0 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t), idx));
  const __m256 q1 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t + 1), idx));
  const __m256 q2 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t + 2), idx));
  const __m256 q3 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_load_si256(t + 3), idx));
  const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(idx, 28));
  const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(idx, 27));
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_blendv_ps(q0, q1, bit3),
                                              _mm256_blendv_ps(q2, q3, bit3), bit4));
}

// y * 32/ln2 = k + r for four doubles: r, and k in the low bits of ki.
__attribute__((target("avx2,fma"))) inline __m256d ExpReduce(__m256d xd, __m256i& ki) {
  const __m256d shift = _mm256_set1_pd(0x1.8p+52);
  const __m256d invLn2N = _mm256_set1_pd(0x1.71547652b82fep+0 * 32);
  // Both uses of y * 32/ln2 are fused, as in the library.
  __m256d kd = _mm256_fmadd_pd(invLn2N, xd, shift);
  ki = _mm256_castpd_si256(kd);
  kd = _mm256_sub_pd(kd, shift);
  return _mm256_fmsub_pd(invLn2N, xd, kd);
}

// 2^(k/32) * (1 + r * (...)) from r, ki and the table entry of k & 31.
__attribute__((target("avx2,fma"))) inline __m256d ExpFinish(__m256d r, __m256i ki,
                                                             __m256i entry) {
  const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
  const __m256d c = _mm256_fmadd_pd(_mm256_set1_pd(0x1.c6af84b912394p-5 / 32 / 32 / 32), r,
                                    _mm256_set1_pd(0x1.ebfce50fac4f3p-3 / 32 / 32));
  const __m256d r2 = _mm256_mul_pd(r, r);
  __m256d y = _mm256_fmadd_pd(_mm256_set1_pd(0x1.62e42ff0c52d6p-1 / 32), r, _mm256_set1_pd(1.0));
  y = _mm256_fmadd_pd(c, r2, y);
  return _mm256_mul_pd(y, s);
}

// e^y of eight floats, before the overflow and underflow limits.
__attribute__((target("avx2,fma"))) inline __m256 Exp8(__m256 y) {
  __m256i k0, k1;
  const __m256d r0 = ExpReduce(_mm256_cvtps_pd(_mm256_castps256_ps128(y)), k0);
  const __m256d r1 = ExpReduce(_mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)), k1);
  // The low 32 bits of the eight k, in element order, then their table entries as 64 bits.
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m256i idx = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(k0, evens),
                                         _mm256_permutevar8x32_epi32(k1, evens), 0xF0);
  const __m256i lo = Exp2Half(kExp2Halves.lo, idx), hi = Exp2Half(kExp2Halves.hi, idx);
  const __m256i e01 = _mm256_unpacklo_epi32(lo, hi), e23 = _mm256_unpackhi_epi32(lo, hi);
  const __m256i t0 = _mm256_permute2x128_si256(e01, e23, 0x20);
  const __m256i t1 = _mm256_permute2x128_si256(e01, e23, 0x31);
  const __m128 lo4 = _mm256_cvtpd_ps(ExpFinish(r0, k0, t0));
  const __m128 hi4 = _mm256_cvtpd_ps(ExpFinish(r1, k1, t1));
  return _mm256_set_m128(hi4, lo4);
}

__attribute__((target("avx2,fma"))) long SigmoidFma(const float* in, float* out, long n) {
  const __m256 one = _mm256_set1_ps(1.0f);
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(in + i);
    if (_mm256_movemask_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q)) != 0) break;
    const __m256 y = _mm256_xor_ps(x, _mm256_set1_ps(-0.0f));  // -x, exactly
    __m256 e = Exp8(y);
    e = _mm256_blendv_ps(e, _mm256_set1_ps(__builtin_inff()),
                         _mm256_cmp_ps(y, _mm256_set1_ps(0x1.62e42ep6f), _CMP_GT_OQ));
    e = _mm256_blendv_ps(e, _mm256_setzero_ps(),
                         _mm256_cmp_ps(y, _mm256_set1_ps(-0x1.9fe368p6f), _CMP_LT_OQ));
    _mm256_storeu_ps(out + i, _mm256_div_ps(one, _mm256_add_ps(one, e)));
  }
  return i;
}
constexpr long (*kSigmoid)(const float*, float*, long) = SigmoidFma;

#include "fxnn/kernels/kernel_table.inl"

}  // namespace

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
