// Kernel path with Arm NEON (AArch64 Advanced SIMD): four floats per vector, 32 vector registers.
// Every multiply and add stays a separate instruction (vmulq_f32, then vaddq_f32; never the fused
// vfmaq/vmlaq forms), and the build forbids contraction, so each product is rounded on its own
// as on every other path. Max and Min are a compare and a select, so that signed zeros and NaNs
// come out exactly as `a > b ? a : b` gives them on the other paths (FMAX/FMIN treat them
// differently).
#include "fxnn/kernels/kernels.h"

#if defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>

namespace fxnn {
namespace {

struct Isa {
  static constexpr int L = 4;
  using V = float32x4_t;
  using M = int;  // number of active lanes
  // As many accumulators as the AVX-512 path keeps: both have 32 vector registers.
  static constexpr int kPixels[5] = {0, 12, 8, 6, 5};
  static constexpr int kMaxChunk = 4;

  static V Set1(float x) { return vdupq_n_f32(x); }
  static V Load(const float* p) { return vld1q_f32(p); }
  static V LoadM(const float* p, M n) {
    float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) t[i] = p[i];
    return vld1q_f32(t);
  }
  static void Store(float* p, V v) { vst1q_f32(p, v); }
  static void StoreM(float* p, V v, M n) {
    if (n == 4) {
      vst1q_f32(p, v);
      return;
    }
    float t[4];
    vst1q_f32(t, v);
    for (int i = 0; i < n; ++i) p[i] = t[i];
  }
  static M MaskFor(int n) { return n; }
  static void Transpose(V* r) {
    const float32x4x2_t a = vtrnq_f32(r[0], r[1]), b = vtrnq_f32(r[2], r[3]);
    r[0] = vcombine_f32(vget_low_f32(a.val[0]), vget_low_f32(b.val[0]));
    r[1] = vcombine_f32(vget_low_f32(a.val[1]), vget_low_f32(b.val[1]));
    r[2] = vcombine_f32(vget_high_f32(a.val[0]), vget_high_f32(b.val[0]));
    r[3] = vcombine_f32(vget_high_f32(a.val[1]), vget_high_f32(b.val[1]));
  }
  static void Zip(V a, V b, V& lo, V& hi) {
    lo = vzip1q_f32(a, b);
    hi = vzip2q_f32(a, b);
  }
  static V Add(V a, V b) { return vaddq_f32(a, b); }
  static V Mul(V a, V b) { return vmulq_f32(a, b); }
  static V Div(V a, V b) { return vdivq_f32(a, b); }
  static V Max(V a, V b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
  static V Min(V a, V b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
};

// No vector sigmoid: Run calls the C library's expf per element, as on the portable path.
constexpr long (*kSigmoid)(const float*, float*, long) = nullptr;

#include "fxnn/kernels/kernel_table.inl"

}  // namespace

const KernelTable* const kNeonKernels = &kTable;

}  // namespace fxnn

#else

namespace fxnn {
const KernelTable* const kNeonKernels = nullptr;
}

#endif
