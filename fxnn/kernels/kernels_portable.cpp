// Kernel path in plain C++ on 4-float records, for any CPU; the compiler may map the records to
// whatever vector unit the baseline target has. Same summation orders as every other path.
#include "fxnn/kernels/kernels.h"

namespace fxnn {
namespace {

struct Isa {
  static constexpr int L = 4;
  struct V {
    float f[4];
  };
  using M = int;  // number of active lanes
  static constexpr int kPixels[5] = {0, 4, 4, 2, 2};
  static constexpr int kMaxChunk = 4;

  static V Set1(float x) { return V{{x, x, x, x}}; }
  static V Load(const float* p) { return V{{p[0], p[1], p[2], p[3]}}; }
  static V LoadM(const float* p, M n) {
    V v{{0.0f, 0.0f, 0.0f, 0.0f}};
    for (int i = 0; i < n; ++i) v.f[i] = p[i];
    return v;
  }
  static void Store(float* p, V v) {
    for (int i = 0; i < 4; ++i) p[i] = v.f[i];
  }
  static void StoreM(float* p, V v, M n) {
    for (int i = 0; i < n; ++i) p[i] = v.f[i];
  }
  static M MaskFor(int n) { return n; }
  static void Transpose(V* r) {
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        const float t = r[i].f[j];
        r[i].f[j] = r[j].f[i];
        r[j].f[i] = t;
      }
  }
  static void Zip(V a, V b, V& lo, V& hi) {
    lo = V{{a.f[0], b.f[0], a.f[1], b.f[1]}};
    hi = V{{a.f[2], b.f[2], a.f[3], b.f[3]}};
  }
  static V Add(V a, V b) {
    for (int i = 0; i < 4; ++i) a.f[i] = a.f[i] + b.f[i];
    return a;
  }
  static V Mul(V a, V b) {
    for (int i = 0; i < 4; ++i) a.f[i] = a.f[i] * b.f[i];
    return a;
  }
  static V Div(V a, V b) {
    for (int i = 0; i < 4; ++i) a.f[i] = a.f[i] / b.f[i];
    return a;
  }
  static V Max(V a, V b) {
    for (int i = 0; i < 4; ++i) a.f[i] = a.f[i] > b.f[i] ? a.f[i] : b.f[i];
    return a;
  }
  static V Min(V a, V b) {
    for (int i = 0; i < 4; ++i) a.f[i] = a.f[i] < b.f[i] ? a.f[i] : b.f[i];
    return a;
  }
};

constexpr long (*kSigmoid)(const float*, float*, long) = nullptr;

#include "fxnn/kernels/kernel_table.inl"

}  // namespace

const KernelTable* const kPortableKernels = &kTable;

}  // namespace fxnn
