// Kernel path with SSE2, the x86-64 baseline: four floats per vector.
#include "fxnn/kernels/kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#include <xmmintrin.h>

namespace fxnn {
namespace {

// Wraps SSE2 intrinsics as four-lane operations for the kernel table included below, whose address
// is exported on x86-64; other targets export null. A partial vector is described by a plain lane
// count, which LoadM and StoreM loop over.
struct Isa {
  static constexpr int L = 4;
  using V = __m128;
  using M = int;  // number of active lanes
  static constexpr int kPixels[5] = {0, 8, 5, 3, 2};
  static constexpr int kMaxChunk = 3;

  static V Set1(float x) { return _mm_set1_ps(x); }
  static V Load(const float* p) { return _mm_loadu_ps(p); }
  // Copies lane by lane so that nothing past p[n - 1] is read: n = 3 gives p[0], p[1], p[2], 0.
  static V LoadM(const float* p, M n) {
    alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) t[i] = p[i];
    return _mm_load_ps(t);
  }
  static void Store(float* p, V v) { _mm_storeu_ps(p, v); }
  static void StoreM(float* p, V v, M n) {
    if (n == 4) {
      _mm_storeu_ps(p, v);
      return;
    }
    // Goes through a stack copy so that floats from p[n] on keep their values.
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    for (int i = 0; i < n; ++i) p[i] = t[i];
  }
  static M MaskFor(int n) { return n; }
  static void Transpose(V* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
  static void Zip(V a, V b, V& lo, V& hi) {
    lo = _mm_unpacklo_ps(a, b);
    hi = _mm_unpackhi_ps(a, b);
  }
  static V Add(V a, V b) { return _mm_add_ps(a, b); }
  static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V Div(V a, V b) { return _mm_div_ps(a, b); }
  static V Max(V a, V b) { return _mm_max_ps(a, b); }
  static V Min(V a, V b) { return _mm_min_ps(a, b); }
};

// With null here, RunSigmoid computes every element with the scalar formula.
constexpr long (*kSigmoid)(const float*, float*, long) = nullptr;

#include "fxnn/kernels/kernel_table.inl"

}  // namespace

const KernelTable* const kSse2Kernels = &kTable;

}  // namespace fxnn

#else

namespace fxnn {
const KernelTable* const kSse2Kernels = nullptr;
}

#endif
