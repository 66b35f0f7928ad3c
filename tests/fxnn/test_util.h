// Helpers of the engine tests: seeded data, bitwise comparison with a readable first mismatch,
// the list of kernel paths this CPU can run, and a small model builder. Test code only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fxnn/kernels/cpu_path.h"
#include "fxnn/model_def.h"
#include "fxnn/net.h"

namespace fxnn_test {

std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo = -1.0f, float hi = 1.0f);

// "" when both hold the same bit patterns, else the first differing index and both values.
std::string BitDiff(fxnn::Span<const float> got, fxnn::Span<const float> want);
std::string BitDiff(fxnn::Span<const float> got, const std::vector<float>& want);
std::string BitDiff(const std::vector<float>& got, const std::vector<float>& want);

// A copy of the values a view shows (a tensor of a Net, a node's weights).
std::vector<float> Values(fxnn::Span<const float> s);
// Copies src into the tensor's memory; the sizes must agree (a failed assertion otherwise).
void Assign(fxnn::Span<float> dst, const std::vector<float>& src);

uint32_t Bits(float f);
float FromBits(uint32_t u);

// Every path this build and CPU can run, portable first.
std::vector<fxnn::CpuPath> RunnablePaths();

// Restores the best path when a test that forced one ends.
struct PathRestorer {
  ~PathRestorer() { fxnn::SetCpuPath(fxnn::BestCpuPath()); }
};

// Binary16 word of a value that binary16 represents exactly (normal range or zero).
uint16_t ExactHalf(float f);

// A hand-built model whose tables live in this record; Def() points into them.
struct TestModel {
  std::vector<fxnn::TensorDef> tensors;
  std::vector<fxnn::NodeDef> nodes;
  std::vector<uint16_t> weights;
  int32_t input = 0;
  int32_t outputs[2] = {0, -1};
  int32_t numOutputs = 1;

  int AddTensor(int h, int w, int c);
  // Appends count words of values exactly representable in binary16 (multiples of 1/64 in
  // [-2, 2]); returns the offset of the first.
  int32_t AddWeights(int count, uint32_t seed);
  fxnn::ModelDef Def() const;
};

fxnn::NodeDef MakeNode(int op, int in0, int in1, int out, int strideW = 0, int strideH = 0,
                       int padValid = 0, int act = 0, int wOff = 0, int bOff = 0, int kh = 0,
                       int kw = 0);

}  // namespace fxnn_test
