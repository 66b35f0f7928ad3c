// Exact IEEE 754 binary16 to binary32 conversion for the weight blobs. Pure function, any thread.
#pragma once

#include <cstdint>

namespace fxnn {

// Subnormals are kept (m * 2^-24), infinities keep their sign, any NaN becomes a quiet NaN.
float HalfToFloat(uint16_t h);

}  // namespace fxnn
