// The AVX2 path's vector sigmoid reproduces the C library's single-precision exponential inside:
// its results must be the library's bits across the whole float range, NaN aside (the vector
// loop stops before those), saturations and the exponential's overflow and underflow included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fxnn/kernels/kernels.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

TEST(Sigmoid, VectorPathGivesTheLibraryBits) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the vector exponential is the GNU C library's";
#endif
  if (!fxnn::CpuPathAvailable(fxnn::CpuPath::Avx2) || fxnn::kAvx2Kernels == nullptr ||
      fxnn::kAvx2Kernels->sigmoid == nullptr)
    GTEST_SKIP() << "no AVX2 path here";
  constexpr int kChunk = 4096;
  constexpr uint32_t kStep = 193;  // about 22 million patterns, every exponent many times
  static float in[kChunk], out[kChunk];
  long checked = 0, wrong = 0;
  uint64_t bits = 0;
  while (bits < 0x100000000ull) {
    int n = 0;
    for (; n < kChunk && bits < 0x100000000ull; bits += kStep) {
      const uint32_t b = static_cast<uint32_t>(bits);
      float x;
      std::memcpy(&x, &b, sizeof x);
      if (x == x) in[n++] = x;
    }
    const long done = fxnn::kAvx2Kernels->sigmoid(in, out, n);
    ASSERT_EQ(done, n - n % 8);
    for (long i = 0; i < done; ++i) {
      const float want = 1.0f / (1.0f + std::exp(-in[i]));
      if (Bits(want) != Bits(out[i]) && wrong++ == 0)
        ADD_FAILURE() << "x = " << in[i] << " (0x" << std::hex << Bits(in[i]) << "): library "
                      << Bits(want) << ", vector " << Bits(out[i]);
    }
    checked += done;
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
  EXPECT_GT(checked, 20000000);
}

}  // namespace
}  // namespace fxnn_test
