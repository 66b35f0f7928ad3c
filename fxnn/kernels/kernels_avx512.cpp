// Kernel path with AVX-512F: sixteen floats per vector, masked tails. Only this file's functions
// use AVX-512 (per-function target); mul and add stay separate instructions (no contraction).
#include "fxnn/kernels/kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace fxnn {
namespace {

struct Isa {
  static constexpr int L = 16;
  using V = __m512;
  using M = __mmask16;
  static constexpr int kPixels[5] = {0, 12, 8, 6, 5};
  static constexpr int kMaxChunk = 4;

  static V Set1(float x) { return _mm512_set1_ps(x); }
  static V Load(const float* p) { return _mm512_loadu_ps(p); }
  static V LoadM(const float* p, M m) { return _mm512_maskz_loadu_ps(m, p); }
  static void Store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static void StoreM(float* p, V v, M m) { _mm512_mask_storeu_ps(p, m, v); }
  static M MaskFor(int n) { return static_cast<M>((1u << n) - 1u); }
  // 4x4 blocks within each 128-bit quarter, then the quarters exchanged in two rounds. Full-mask
  // zero-masking forms, as for Max and Min.
  static void Transpose(V* r) {
    V u[16], v[16];
    for (int g = 0; g < 4; ++g) {
      const V t0 = _mm512_maskz_unpacklo_ps(0xFFFF, r[4 * g], r[4 * g + 1]);
      const V t1 = _mm512_maskz_unpackhi_ps(0xFFFF, r[4 * g], r[4 * g + 1]);
      const V t2 = _mm512_maskz_unpacklo_ps(0xFFFF, r[4 * g + 2], r[4 * g + 3]);
      const V t3 = _mm512_maskz_unpackhi_ps(0xFFFF, r[4 * g + 2], r[4 * g + 3]);
      u[4 * g] = _mm512_shuffle_ps(t0, t2, 0x44);
      u[4 * g + 1] = _mm512_shuffle_ps(t0, t2, 0xEE);
      u[4 * g + 2] = _mm512_shuffle_ps(t1, t3, 0x44);
      u[4 * g + 3] = _mm512_shuffle_ps(t1, t3, 0xEE);
    }
    for (int m = 0; m < 4; ++m) {
      v[m] = _mm512_maskz_shuffle_f32x4(0xFFFF, u[m], u[4 + m], 0x88);
      v[4 + m] = _mm512_maskz_shuffle_f32x4(0xFFFF, u[m], u[4 + m], 0xDD);
      v[8 + m] = _mm512_maskz_shuffle_f32x4(0xFFFF, u[8 + m], u[12 + m], 0x88);
      v[12 + m] = _mm512_maskz_shuffle_f32x4(0xFFFF, u[8 + m], u[12 + m], 0xDD);
    }
    for (int m = 0; m < 4; ++m) {
      r[m] = _mm512_maskz_shuffle_f32x4(0xFFFF, v[m], v[8 + m], 0x88);
      r[8 + m] = _mm512_maskz_shuffle_f32x4(0xFFFF, v[m], v[8 + m], 0xDD);
      r[4 + m] = _mm512_maskz_shuffle_f32x4(0xFFFF, v[4 + m], v[12 + m], 0x88);
      r[12 + m] = _mm512_maskz_shuffle_f32x4(0xFFFF, v[4 + m], v[12 + m], 0xDD);
    }
  }
  static void Zip(V a, V b, V& lo, V& hi) {
    lo = _mm512_permutex2var_ps(
        a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b);
    hi = _mm512_permutex2var_ps(
        a, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31), b);
  }
  static V Add(V a, V b) { return _mm512_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm512_div_ps(a, b); }
  // The zero-masking forms with a full mask: GCC 12 warns about the plain forms' undefined source.
  static V Max(V a, V b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
  static V Min(V a, V b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }
};

// The AVX2 one (these CPUs have AVX2 and FMA; the path requires both).
constexpr long (*kSigmoid)(const float*, float*, long) = SigmoidAvx2Fma;

#include "fxnn/kernels/kernel_table.inl"

}  // namespace

const KernelTable* const kAvx512Kernels = &kTable;

}  // namespace fxnn

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else

namespace fxnn {
const KernelTable* const kAvx512Kernels = nullptr;
}

#endif
