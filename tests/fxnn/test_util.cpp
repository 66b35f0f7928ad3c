/*
 * Makes repeatable test data, compares floats by bit pattern and assembles small models in memory.
 * The BitDiff overloads for vectors wrap their arguments in spans and end in the one that
 * compares. TestModel gathers tables through its Add methods, with weights encoded by ExactHalf,
 * and Def exposes them as a ModelDef.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

namespace fxnn_test {

std::vector<float> RandomFloats(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::vector<float> v(n);
  // The top 24 bits of the word convert to float exactly, and the scale is 2^-24. With the default
  // range, word 0x80000000 gives -1 + 2 * 0.5 = 0.
  for (float& x : v) x = lo + (hi - lo) * static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
  return v;
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float FromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

std::string BitDiff(const std::vector<float>& got, const std::vector<float>& want) {
  return BitDiff(fxnn::Span<const float>(got), fxnn::Span<const float>(want));
}

std::string BitDiff(fxnn::Span<const float> got, const std::vector<float>& want) {
  return BitDiff(got, fxnn::Span<const float>(want));
}

std::vector<float> Values(fxnn::Span<const float> s) {
  return std::vector<float>(s.begin(), s.end());
}

void Assign(fxnn::Span<float> dst, const std::vector<float>& src) {
  // A failed assertion returns from this function only; the caller goes on with dst unchanged.
  ASSERT_EQ(dst.size(), src.size());
  std::copy(src.begin(), src.end(), dst.begin());
}

std::string BitDiff(fxnn::Span<const float> got, fxnn::Span<const float> want) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  // Comparing bits tells +0.0 from -0.0 and lets identical NaNs match, which == would not.
  for (size_t i = 0; i < got.size(); ++i)
    if (Bits(got[i]) != Bits(want[i])) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "index %zu: got %.9g (0x%08x), want %.9g (0x%08x)", i, got[i],
                    Bits(got[i]), want[i], Bits(want[i]));
      return msg;
    }
  return "";
}

std::vector<fxnn::CpuPath> RunnablePaths() {
  std::vector<fxnn::CpuPath> paths;
  for (fxnn::CpuPath p : fxnn::kAllCpuPaths)
    if (fxnn::CpuPathAvailable(p)) paths.push_back(p);
  return paths;
}

uint16_t ExactHalf(float f) {
  // Zero has no exponent to rebias: its field of 0 would become -112.
  if (f == 0.0f) return std::signbit(f) ? 0x8000 : 0;
  const uint32_t u = Bits(f);
  const uint32_t sign = (u >> 16) & 0x8000u;
  // Moves the exponent from bias 127 to 15. For 1.5 that gives 15, and with mantissa bits 0x200
  // the word is 0x3E00.
  const int e = static_cast<int>((u >> 23) & 0xFF) - 127 + 15;
  return static_cast<uint16_t>(sign | (static_cast<uint32_t>(e) << 10) | ((u >> 13) & 0x3FFu));
}

int TestModel::AddTensor(int h, int w, int c) {
  tensors.push_back({1, h, w, c});
  return static_cast<int>(tensors.size()) - 1;
}

int32_t TestModel::AddWeights(int count, uint32_t seed) {
  const int32_t off = static_cast<int32_t>(weights.size());
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    // k has at most 8 significant bits, so k / 64 fits the 11 of binary16.
    const int k = static_cast<int>(rng() % 257) - 128;  // -128 .. 128
    weights.push_back(ExactHalf(static_cast<float>(k) / 64.0f));
  }
  return off;
}

// The pointers go stale when a table grows or the model is destroyed, so call this after the last
// addition.
fxnn::ModelDef TestModel::Def() const {
  fxnn::ModelDef d{};
  d.tensors = tensors.data();
  d.numTensors = static_cast<int32_t>(tensors.size());
  d.nodes = nodes.data();
  d.numNodes = static_cast<int32_t>(nodes.size());
  d.weights = weights.data();
  d.numWeights = static_cast<int32_t>(weights.size());
  d.input = input;
  d.outputs[0] = outputs[0];
  d.outputs[1] = outputs[1];
  d.numOutputs = numOutputs;
  return d;
}

fxnn::NodeDef MakeNode(int op, int in0, int in1, int out, int strideW, int strideH, int padValid,
                       int act, int wOff, int bOff, int kh, int kw) {
  // Filled by position: strides go width first, the kernel height first.
  return fxnn::NodeDef{op, in0, in1, out, strideW, strideH, padValid, act, wOff, bOff, kh, kw};
}

}  // namespace fxnn_test
