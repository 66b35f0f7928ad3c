// Plain reference loops of the engine's weighted operations, written straight from their
// definitions: one output value at a time, bounds test per tap. The fast kernels must match them
// bit for bit. Test code only; single thread.
#pragma once

#include <string>
#include <vector>

#include "fxnn/net.h"

namespace fxnn_test {

struct Shape {
  int h, w, c;
};

struct ConvParams {
  int kh, kw, strideH, strideW;
  int padValid;  // 0 SAME
  int act;
};

// w: [kh][kw][cin][cout] (the loaded order), b: cout.
std::vector<float> RefConv(const std::vector<float>& in, Shape si, Shape so,
                           const std::vector<float>& w, const std::vector<float>& b, ConvParams p);
// w: [kh][kw][c].
std::vector<float> RefDwConv(const std::vector<float>& in, Shape si, Shape so,
                             const std::vector<float>& w, const std::vector<float>& b,
                             ConvParams p);
// w: [cout][kh][kw][cin]; act and padValid are not used.
std::vector<float> RefTConv(const std::vector<float>& in, Shape si, Shape so,
                            const std::vector<float>& w, const std::vector<float>& b, ConvParams p);

// Recomputes every Conv, DwConv and TConv node of a run Net with the loops above, from the Net's
// own intermediate buffers; "" when all match bit for bit, else the first mismatch.
std::string CheckWeightedNodes(const fxnn::Net& net);

}  // namespace fxnn_test
