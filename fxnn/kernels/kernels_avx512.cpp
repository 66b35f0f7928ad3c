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

  static V Set1(float x) { return _mm512_set1_ps(x); }
  static V Load(const float* p) { return _mm512_loadu_ps(p); }
  static V LoadM(const float* p, M m) { return _mm512_maskz_loadu_ps(m, p); }
  static void Store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static void StoreM(float* p, V v, M m) { _mm512_mask_storeu_ps(p, m, v); }
  static M MaskFor(int n) { return static_cast<M>((1u << n) - 1u); }
  static V GatherStride(const float* p, int stride, M m) {
    const __m512i idx =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                           _mm512_set1_epi32(stride));
    return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, idx, p, 4);
  }
  static V Add(V a, V b) { return _mm512_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm512_div_ps(a, b); }
  // The zero-masking forms with a full mask: GCC 12 warns about the plain forms' undefined source.
  static V Max(V a, V b) { return _mm512_maskz_max_ps(0xFFFF, a, b); }
  static V Min(V a, V b) { return _mm512_maskz_min_ps(0xFFFF, a, b); }
};

constexpr long (*kSigmoid)(const float*, float*, long) = nullptr;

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
