// The three convolution kernels against the plain reference loops, bit for bit, on every path the
// CPU can run, over tables of shapes around the vector widths (channel counts 1 ... 128, odd
// sizes, strides 1 and 2, SAME and VALID, kernels 1, 2, 3, 5).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "reference.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

const int kChannels[] = {1, 3, 7, 8, 9, 15, 16, 17, 24, 28, 72, 96, 128};
constexpr int kNumChannels = sizeof(kChannels) / sizeof(kChannels[0]);

struct Case {
  int op;  // fxnn::Op
  Shape in;
  Shape out;
  ConvParams p;
};

std::string Describe(const Case& c, fxnn::CpuPath path) {
  char s[256];
  std::snprintf(s, sizeof s,
                "op %d in %dx%dx%d out %dx%dx%d k %dx%d stride %d,%d padValid %d act %d path %s",
                c.op, c.in.h, c.in.w, c.in.c, c.out.h, c.out.w, c.out.c, c.p.kh, c.p.kw,
                c.p.strideH, c.p.strideW, c.p.padValid, c.p.act, fxnn::CpuPathName(path));
  return s;
}

int OutSize(int in, int k, int s, int padValid) {
  return padValid ? (in - k) / s + 1 : (in + s - 1) / s;
}

Case ConvLike(int op, Shape in, int cout, int k, int s, int padValid, int act) {
  return Case{op, in, Shape{OutSize(in.h, k, s, padValid), OutSize(in.w, k, s, padValid), cout},
              ConvParams{k, k, s, s, padValid, act}};
}

size_t WeightCount(const Case& c) {
  const int cin = c.op == fxnn::Op::DwConv ? 1 : c.in.c;
  return static_cast<size_t>(c.p.kh) * c.p.kw * cin * c.out.c;
}

// Runs one kernel on a two-tensor Net; the output buffer starts as NaN to catch unwritten values.
std::vector<float> RunKernel(const Case& c, const std::vector<float>& in,
                             const std::vector<float>& w, const std::vector<float>& b) {
  std::vector<float> input = in;
  std::vector<float> out(static_cast<size_t>(c.out.h) * c.out.w * c.out.c, std::nanf(""));
  fxnn::Net net;
  net.tensors = {{1, c.in.h, c.in.w, c.in.c}, {1, c.out.h, c.out.w, c.out.c}};
  net.buffers = {fxnn::Span<float>(input), fxnn::Span<float>(out)};
  fxnn::Net::Node n;
  n.op = c.op;
  n.in0 = 0;
  n.out = 1;
  n.strideW = c.p.strideW;
  n.strideH = c.p.strideH;
  n.padValid = c.p.padValid;
  n.act = c.p.act;
  n.kh = c.p.kh;
  n.kw = c.p.kw;
  n.w = fxnn::Span<const float>(w);
  n.b = fxnn::Span<const float>(b);
  if (c.op == fxnn::Op::Conv) net.Conv(n);
  if (c.op == fxnn::Op::DwConv) net.DwConv(n);
  if (c.op == fxnn::Op::TConv) net.TConv(n);
  return out;
}

void CheckAllPaths(const std::vector<Case>& cases) {
  PathRestorer restore;
  uint32_t seed = 1;
  for (const Case& c : cases) {
    ++seed;
    const auto in = RandomFloats(static_cast<size_t>(c.in.h) * c.in.w * c.in.c, seed * 3);
    const auto w = RandomFloats(WeightCount(c), seed * 3 + 1);
    const auto b = RandomFloats(static_cast<size_t>(c.out.c), seed * 3 + 2, -4.0f, 4.0f);
    std::vector<float> want;
    if (c.op == fxnn::Op::Conv) want = RefConv(in, c.in, c.out, w, b, c.p);
    if (c.op == fxnn::Op::DwConv) want = RefDwConv(in, c.in, c.out, w, b, c.p);
    if (c.op == fxnn::Op::TConv) want = RefTConv(in, c.in, c.out, w, b, c.p);
    for (fxnn::CpuPath path : RunnablePaths()) {
      ASSERT_TRUE(fxnn::SetCpuPath(path));
      const std::string diff = BitDiff(RunKernel(c, in, w, b), want);
      EXPECT_EQ(diff, "") << Describe(c, path);
    }
  }
}

// Forcing a path works exactly when the CPU has it; the paths the tables below skip are named.
TEST(Kernels, PathSelection) {
  PathRestorer restore;
  EXPECT_TRUE(fxnn::CpuPathAvailable(fxnn::CpuPath::Portable));
  EXPECT_TRUE(fxnn::CpuPathAvailable(fxnn::BestCpuPath()));
#if defined(__aarch64__)
  EXPECT_EQ(fxnn::BestCpuPath(), fxnn::CpuPath::Neon);  // what a 64-bit Arm machine runs
#endif
  for (fxnn::CpuPath p : fxnn::kAllCpuPaths) {
    const bool available = fxnn::CpuPathAvailable(p);
    EXPECT_EQ(fxnn::SetCpuPath(p), available) << fxnn::CpuPathName(p);
    if (available)
      EXPECT_EQ(fxnn::ActiveCpuPath(), p);
    else
      std::printf("path %s not available here: skipped by every table\n", fxnn::CpuPathName(p));
  }
}

TEST(Kernels, PointwiseConvMatchesReference) {
  std::vector<Case> cases;
  for (int i = 0; i < kNumChannels; ++i)
    for (int j : {0, 4, 7, 11}) {
      const int cin = kChannels[i], cout = kChannels[(i + j * 3 + 1) % kNumChannels];
      const Shape in =
          cin * cout > 4000 ? Shape{5, 7, cin} : (i % 2 ? Shape{9, 16, cin} : Shape{17, 34, cin});
      cases.push_back(ConvLike(fxnn::Op::Conv, in, cout, 1, 1, j % 2, (i + j) % 4));
    }
  CheckAllPaths(cases);
}

TEST(Kernels, GeneralConvMatchesReference) {
  const int pairs[][2] = {{3, 16}, {3, 24},  {1, 1},   {7, 9},  {8, 17},
                          {16, 8}, {15, 28}, {24, 72}, {9, 128}};
  std::vector<Case> cases;
  int n = 0;
  for (const auto& pr : pairs)
    for (int k : {1, 2, 3, 5})
      for (int s : {1, 2})
        for (int pad : {0, 1}) {
          if (k == 1 && s == 1) continue;  // the pointwise table covers it
          const Shape in = pr[0] * pr[1] > 500
                               ? Shape{9, 7, pr[0]}
                               : (n % 2 ? Shape{15, 7, pr[0]} : Shape{17, 34, pr[0]});
          cases.push_back(ConvLike(fxnn::Op::Conv, in, pr[1], k, s, pad, n++ % 4));
        }
  // Kernels wider than the image, and a 1x1 SAME layer whose output is smaller than its input.
  cases.push_back(ConvLike(fxnn::Op::Conv, Shape{3, 4, 5}, 9, 5, 1, 0, 0));
  cases.push_back(
      Case{fxnn::Op::Conv, Shape{6, 5, 3}, Shape{4, 4, 17}, ConvParams{1, 1, 1, 1, 0, 2}});
  CheckAllPaths(cases);
}

TEST(Kernels, DwConvMatchesReference) {
  std::vector<Case> cases;
  int n = 0;
  for (int c : kChannels)
    for (int k : {1, 2, 3, 5})
      for (int s : {1, 2})
        for (int pad : {0, 1}) {
          const Shape in = c <= 24 ? (n % 2 ? Shape{15, 7, c} : Shape{17, 34, c}) : Shape{9, 16, c};
          cases.push_back(ConvLike(fxnn::Op::DwConv, in, c, k, s, pad, n++ % 4));
        }
  cases.push_back(
      ConvLike(fxnn::Op::DwConv, Shape{2, 3, 17}, 17, 5, 1, 0, 1));  // kernel wider than the image
  cases.push_back(
      Case{fxnn::Op::DwConv, Shape{16, 16, 28}, Shape{16, 16, 28}, ConvParams{3, 5, 1, 1, 0, 2}});
  // Vertical and horizontal strides that differ (columns take the horizontal one's tiling).
  cases.push_back(
      Case{fxnn::Op::DwConv, Shape{13, 21, 20}, Shape{7, 21, 20}, ConvParams{3, 3, 2, 1, 0, 0}});
  cases.push_back(
      Case{fxnn::Op::DwConv, Shape{13, 21, 20}, Shape{13, 11, 20}, ConvParams{5, 5, 1, 2, 0, 1}});
  CheckAllPaths(cases);
}

TEST(Kernels, TConvMatchesReference) {
  const std::vector<Case> cases = {
      {fxnn::Op::TConv,
       {9, 16, 16},
       {18, 32, 1},
       {2, 2, 2, 2, 1, 0}},  // the segmentation output layer
      {fxnn::Op::TConv,
       {7, 5, 3},
       {14, 10, 5},
       {3, 3, 2, 2, 0, 0}},  // overlapping taps, padding 0/1
      {fxnn::Op::TConv, {7, 5, 3}, {15, 11, 5}, {3, 3, 2, 2, 0, 0}},  // full output, no padding
      {fxnn::Op::TConv, {5, 6, 8}, {5, 6, 3}, {3, 3, 1, 1, 0, 0}},    // stride 1, padding 1
      {fxnn::Op::TConv, {4, 3, 17}, {4, 3, 2}, {1, 1, 1, 1, 0, 0}},
      {fxnn::Op::TConv, {3, 4, 1}, {6, 8, 16}, {2, 2, 2, 2, 0, 0}},
      {fxnn::Op::TConv, {5, 5, 7}, {12, 12, 9}, {4, 4, 2, 2, 0, 0}},
      {fxnn::Op::TConv, {3, 5, 128}, {6, 10, 3}, {2, 2, 2, 2, 0, 0}},
      {fxnn::Op::TConv, {3, 37, 5}, {6, 74, 2}, {2, 2, 2, 2, 0, 0}},  // rows of several vectors
      {fxnn::Op::TConv, {4, 35, 3}, {8, 69, 2}, {3, 2, 2, 2, 0, 0}},  // rows overlap, columns not
      {fxnn::Op::TConv, {3, 5, 3}, {4, 8, 1}, {2, 2, 2, 2, 0, 0}},    // padding 1 and 1, few combos
      {fxnn::Op::TConv, {3, 21, 6}, {4, 40, 2}, {2, 2, 2, 2, 0, 0}},  // padding, 8 combos
      {fxnn::Op::TConv, {4, 6, 9}, {8, 12, 7}, {5, 5, 2, 2, 0, 0}},   // 5x5, overlapping
      {fxnn::Op::TConv, {3, 20, 2}, {15, 100, 3}, {5, 5, 5, 5, 0, 0}},  // 5x5, 75 combinations
      {fxnn::Op::TConv, {5, 13, 16}, {10, 26, 1}, {2, 2, 2, 2, 0, 0}},  // rows of partial vectors
      {fxnn::Op::TConv, {3, 37, 24}, {6, 74, 1}, {2, 2, 2, 2, 0, 0}},   // whole spans, then a rest
      {fxnn::Op::TConv, {2, 21, 131}, {4, 42, 1}, {2, 2, 2, 2, 0, 0}},  // channels in two chunks
      {fxnn::Op::TConv, {3, 9, 130}, {7, 19, 3}, {3, 2, 2, 2, 0, 0}},   // the same, rows overlap
  };
  CheckAllPaths(cases);
}

// SAME totals at the shapes of the embedded networks: odd totals leave the extra row below.
TEST(Kernels, SamePaddingTotals) {
  const std::vector<Case> cases = {
      ConvLike(fxnn::Op::Conv, Shape{144, 256, 3}, 16, 3, 2, 0, 0),   // totals 1: padding 0
      ConvLike(fxnn::Op::DwConv, Shape{128, 128, 8}, 8, 5, 2, 0, 0),  // totals 3: padding 1
      ConvLike(fxnn::Op::Conv, Shape{20, 18, 7}, 8, 1, 2, 0, 1),      // 1x1 stride 2: general case
      ConvLike(fxnn::Op::DwConv, Shape{11, 13, 9}, 9, 3, 1, 1, 0),    // VALID 3x3: no skipped tap
  };
  EXPECT_EQ(cases[0].out.h, 72);
  EXPECT_EQ(cases[1].out.h, 64);
  CheckAllPaths(cases);
}

// Degenerate kernels: no taps or no input channels give the activated bias; an empty output
// writes nothing.
TEST(Kernels, DegenerateShapes) {
  PathRestorer restore;
  for (fxnn::CpuPath path : RunnablePaths()) {
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    const std::vector<float> b = {-0.5f, 7.5f, 3.25f};
    const Case noTaps{fxnn::Op::Conv, {3, 3, 2}, {3, 3, 3}, {0, 3, 1, 1, 0, 2}};
    const auto out = RunKernel(noTaps, RandomFloats(18, 5), {}, b);
    for (int p = 0; p < 9; ++p) {
      EXPECT_EQ(out[p * 3 + 0], 0.0f) << fxnn::CpuPathName(path);
      EXPECT_EQ(out[p * 3 + 1], 6.0f) << fxnn::CpuPathName(path);
      EXPECT_EQ(out[p * 3 + 2], 3.25f) << fxnn::CpuPathName(path);
    }
    const Case noInput{fxnn::Op::Conv, {3, 3, 0}, {3, 3, 3}, {1, 1, 1, 1, 0, 1}};
    EXPECT_EQ(RunKernel(noInput, {}, {}, b)[4], 7.5f);
    const Case dwNoTaps{fxnn::Op::DwConv, {2, 2, 3}, {2, 2, 3}, {3, 0, 1, 1, 0, 0}};
    EXPECT_EQ(RunKernel(dwNoTaps, RandomFloats(12, 6), {}, b)[3], -0.5f);
    const Case tNoInput{fxnn::Op::TConv, {0, 2, 4}, {2, 2, 3}, {2, 2, 2, 2, 0, 2}};
    EXPECT_EQ(RunKernel(tNoInput, {}, std::vector<float>(48, 1.0f), b)[1], 7.5f);  // no activation
    const Case empty{fxnn::Op::Conv, {3, 3, 2}, {0, 3, 3}, {1, 1, 1, 1, 0, 0}};
    EXPECT_TRUE(RunKernel(empty, RandomFloats(18, 7), RandomFloats(6, 8), b).empty());
  }
}

}  // namespace
}  // namespace fxnn_test
