// Kernel path with AVX2: eight floats per vector. Only this file's functions use AVX2 (per-function
// target, so the module still runs on a baseline CPU); mul and add stay separate instructions.
#include "fxnn/kernels/kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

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
  static V GatherStride(const float* p, int stride, M m) {
    const __m256i idx =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), p, idx, _mm256_castsi256_ps(m), 4);
  }
  static V Add(V a, V b) { return _mm256_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm256_div_ps(a, b); }
  static V Max(V a, V b) { return _mm256_max_ps(a, b); }
  static V Min(V a, V b) { return _mm256_min_ps(a, b); }
};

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
