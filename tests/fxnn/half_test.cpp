// binary16 decoding: the listed words, then every word against the defining formula.
#include <gtest/gtest.h>

#include <cmath>

#include "fxnn/half.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

TEST(Half, KnownWords) {
  struct Row {
    uint16_t word;
    uint32_t bits;
  };
  const Row rows[] = {
      {0x3C00, 0x3F800000},  // 1.0
      {0xC000, 0xC0000000},  // -2.0
      {0x0001, 0x33800000},  // 2^-24, smallest subnormal
      {0x03FF, Bits(std::ldexp(1023.0f, -24))},
      {0x0400, 0x38800000},  // 2^-14, smallest normal
      {0x7BFF, Bits(65504.0f)},
      {0x0000, 0x00000000},
      {0x8000, 0x80000000},  // -0.0
      {0x7C00, 0x7F800000},  // +infinity
      {0xFC00, 0xFF800000},  // -infinity
  };
  for (const Row& r : rows)
    EXPECT_EQ(Bits(fxnn::HalfToFloat(r.word)), r.bits) << std::hex << "word 0x" << r.word;
  // NaNs are checked by property because their payload bits are not pinned down. 0x7C01 has the
  // top mantissa bit clear, so decoding must set the quiet bit 0x00400000 itself and not just
  // shift the payload across.
  for (uint16_t nan : {0x7E00, 0x7C01, 0xFFFF}) {
    const float f = fxnn::HalfToFloat(nan);
    EXPECT_TRUE(std::isnan(f)) << std::hex << nan;
    EXPECT_NE(Bits(f) & 0x00400000u, 0u) << "quiet NaN expected for 0x" << std::hex << nan;
  }
}

TEST(Half, EveryWordMatchesFormula) {
  // The counter needs more than 16 bits: a uint16_t would wrap from 0xFFFF to 0 and the loop would
  // never end.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint32_t e = (h >> 10) & 31, m = h & 1023;
    if (e == 31) continue;
    // For 0x3C00, e is 15 and m is 0, giving 1024 * 2^-10 = 1.0.
    double v = e == 0 ? std::ldexp(static_cast<double>(m), -24)
                      : std::ldexp(static_cast<double>(m + 1024), int(e) - 25);
    // Negating keeps the sign of zero, so 0x8000 must decode to -0.0 bit for bit.
    if (h & 0x8000) v = -v;
    ASSERT_EQ(Bits(fxnn::HalfToFloat(static_cast<uint16_t>(h))), Bits(static_cast<float>(v)))
        << std::hex << h;
  }
}

}  // namespace
}  // namespace fxnn_test
