// binary16 decoding by bit assembly: every binary16 value is exactly representable in binary32,
// so no rounding happens and no floating-point environment is consulted.
#include "fxnn/half.h"

#include <cstring>

namespace fxnn {

float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1Fu;
  uint32_t m = h & 0x3FFu;
  uint32_t bits;
  if (e == 31) {
    bits = sign | 0x7F800000u | (m != 0 ? 0x00400000u | (m << 13) : 0u);
  } else if (e != 0) {
    bits = sign | ((e + 112u) << 23) | (m << 13);
  } else if (m == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the leading one into the implicit position; value m * 2^-24.
    uint32_t exp = 113;  // exponent field of 2^-14
    while ((m & 0x400u) == 0) {
      m <<= 1;
      --exp;
    }
    bits = sign | (exp << 23) | ((m & 0x3FFu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace fxnn
