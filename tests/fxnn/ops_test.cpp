// The operations Run carries out itself, each as a one-node model through Load and Run, on every
// kernel path where the operation has a vector loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "reference.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

using fxnn::Op;

// Tensors get their numbers from the order of shapes, so a node refers to shapes[0] as tensor 0.
// The model is local: the returned Net is used after it is gone and may keep nothing that points
// into it.
fxnn::Net OpNet(const std::vector<Shape>& shapes, const fxnn::NodeDef& node) {
  TestModel m;
  for (const Shape& s : shapes) m.AddTensor(s.h, s.w, s.c);
  m.nodes.push_back(node);
  fxnn::Net net;
  net.Load(m.Def(), fxnn::TensorMemory::OnePerTensor);  // every tensor is read
  return net;
}

// Reads one value from row-major, channels-last storage. In a 4x5x2 tensor, pixel (1, 1) channel 0
// sits at (1 * 5 + 1) * 2 + 0 = 12.
float Px(const fxnn::Net& net, int t, int y, int x, int k) {
  const fxnn::TensorDef& d = net.tensors[t];
  return net.buffers[t][(static_cast<size_t>(y) * d.w + x) * d.c + k];
}

TEST(Ops, ElementwiseActivations) {
  PathRestorer restore;
  struct Row {
    int op;
    float x, want;
  };
  // HardSwish is x times (x + 3 clamped to 0 ... 6) times one sixth, so 1.0 gives 4 / 6. For -4.0
  // the clamp gives 0 and the product is -0.0; the comparison is on bits, so a kernel returning
  // +0.0 there would fail.
  const Row rows[] = {
      {Op::Sigmoid, 0.0f, 0.5f},
      {Op::HardSwish, 3.0f, 3.0f},
      {Op::HardSwish, 1.0f, 4.0f * 0.16666667f},
      {Op::HardSwish, -4.0f, -0.0f},
      {Op::HardSwish, 4.5f, 4.5f},
      {Op::Relu6, 7.0f, 6.0f},
      {Op::Relu6, -2.0f, 0.0f},
      {Op::Relu6, 2.5f, 2.5f},
      {Op::Relu, -0.5f, 0.0f},
      {Op::Relu, 0.25f, 0.25f},
  };
  for (fxnn::CpuPath path : RunnablePaths()) {
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    for (const Row& r : rows) {
      fxnn::Net net = OpNet({{1, 37, 1}, {1, 37, 1}}, MakeNode(r.op, 0, -1, 1));
      std::fill(net.buffers[0].begin(), net.buffers[0].end(), r.x);  // 37: whole vectors and a tail
      net.Run();
      for (int i = 0; i < 37; ++i)
        ASSERT_EQ(Bits(net.buffers[1][i]), Bits(r.want))
            << "op " << r.op << " x " << r.x << " i " << i << " " << fxnn::CpuPathName(path);
    }
  }
}

TEST(Ops, MulBroadcastsPerChannelEitherWay) {
  PathRestorer restore;
  // Channels in whole vectors on every path, fewer than a vector, and whole vectors plus a rest.
  for (int c : {96, 3, 20}) {
    const auto big = RandomFloats(9 * 16 * static_cast<size_t>(c), 11);
    const auto vec = RandomFloats(static_cast<size_t>(c), 12);
    for (fxnn::CpuPath path : RunnablePaths()) {
      ASSERT_TRUE(fxnn::SetCpuPath(path));
      // Swapping changes which operand the node names first while the buffers keep their contents,
      // so the 1x1 operand must be recognised by its shape and not by its position.
      for (bool swap : {false, true}) {
        fxnn::Net net = OpNet({{9, 16, c}, {1, 1, c}, {9, 16, c}},
                              MakeNode(Op::Mul, swap ? 1 : 0, swap ? 0 : 1, 2));
        Assign(net.buffers[0], big);
        Assign(net.buffers[1], vec);
        net.Run();
        // Channels run fastest, so l % c is the channel: with c 20, element 41 is channel 1 of
        // pixel 2.
        for (size_t l = 0; l < big.size(); ++l)
          ASSERT_EQ(Bits(net.buffers[2][l]), Bits(big[l] * vec[l % c]))
              << l << " c " << c << " " << fxnn::CpuPathName(path);
      }
    }
  }
}

TEST(Ops, AddAppliesFusedActivation) {
  PathRestorer restore;
  const auto a = RandomFloats(5 * 3 * 17, 13, -8.0f, 8.0f),
             b = RandomFloats(5 * 3 * 17, 14, -8.0f, 8.0f);
  for (fxnn::CpuPath path : RunnablePaths()) {
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    // Codes 3 and -1 are expected to leave the sum unclamped, just like 0.
    for (int act : {0, 1, 2, 3, -1})
      for (bool perChannel : {false, true}) {  // the second operand 1x1x17 or whole
        // In the whole case the second operand is 1x15x17 against 5x3x17: equal element counts in
        // a different shape, so the values must pair up in storage order.
        const int bPixels = perChannel ? 1 : 5 * 3;
        fxnn::Net net = OpNet({{5, 3, 17}, {1, bPixels, 17}, {5, 3, 17}},
                              MakeNode(Op::Add, 0, 1, 2, 0, 0, 0, act));
        Assign(net.buffers[0], a);
        Assign(net.buffers[1], std::vector<float>(b.begin(), b.begin() + bPixels * 17));
        net.Run();
        for (size_t l = 0; l < a.size(); ++l) {
          float r = a[l] + b[perChannel ? l % 17 : l];
          // The form of the comparison matters because bits are compared: this one turns -0.0 into
          // +0.0, while the clamp for act 2 lets -0.0 through.
          if (act == 1) r = r > 0.0f ? r : 0.0f;
          if (act == 2) r = r < 0.0f ? 0.0f : (r > 6.0f ? 6.0f : r);
          ASSERT_EQ(Bits(net.buffers[2][l]), Bits(r))
              << "act " << act << " l " << l << " per channel " << perChannel << " "
              << fxnn::CpuPathName(path);
        }
      }
  }
}

TEST(Ops, GlobalAvgPool) {
  PathRestorer restore;
  const auto x = RandomFloats(7 * 9 * 75, 15);
  for (fxnn::CpuPath path : RunnablePaths()) {
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    // This node also carries strides and a 2x2 kernel, but the result is simply the mean of the
    // whole input: (1 + 2 + 3 + 4) / 4 = 2.5.
    fxnn::Net small = OpNet({{2, 2, 1}, {1, 1, 1}},
                            MakeNode(Op::GlobalAvgPool, 0, -1, 1, 5, 5, 1, 0, 0, 0, 2, 2));
    Assign(small.buffers[0], {1, 2, 3, 4});
    small.Run();
    EXPECT_EQ(small.buffers[1][0], 2.5f);
    // Blocks of whole vectors, a partial block, a partial last vector, several blocks.
    for (int c : {19, 16, 75}) {
      fxnn::Net net = OpNet({{7, 9, c}, {1, 1, c}}, MakeNode(Op::GlobalAvgPool, 0, -1, 1));
      // x was drawn for 75 channels; smaller counts take its first 63 * c values, 63 being the 7 *
      // 9 pixels.
      Assign(net.buffers[0], std::vector<float>(x.begin(), x.begin() + 63 * c));
      net.Run();
      for (int k = 0; k < c; ++k) {
        float s = 0.0f;
        // Float addition depends on order, so a vector loop matches these bits by adding the
        // pixels of each channel in the same sequence and dividing once at the end.
        for (int p = 0; p < 63; ++p) s = s + x[p * c + k];
        ASSERT_EQ(Bits(net.buffers[1][k]), Bits(s / 63.0f))
            << k << " c " << c << " " << fxnn::CpuPathName(path);
      }
    }
  }
}

// The literal pooling loop: per channel, taps in row-major order, skipped when outside.
std::vector<float> RefPool(bool max, const std::vector<float>& in, Shape si, Shape so, int k, int s,
                           int padValid, int act) {
  // Padding before the first row or column under SAME. Half the total, rounded down, goes in front
  // and the rest behind: 9 rows with k 2 and stride 1 give 8 + 2 - 9 = 1, so 0 in front; 15
  // columns with k 3 and stride 2 give 14 + 3 - 15 = 2, so 1 in front. A negative total counts as
  // none.
  const auto lead = [](int out, int st, int kk, int inSize) {
    const int total = (out - 1) * st + kk - inSize;
    return total > 0 ? total / 2 : 0;
  };
  const int pt = padValid ? 0 : lead(so.h, s, k, si.h), pl = padValid ? 0 : lead(so.w, s, k, si.w);
  std::vector<float> out(static_cast<size_t>(so.h) * so.w * so.c);
  for (int oy = 0; oy < so.h; ++oy)
    for (int ox = 0; ox < so.w; ++ox)
      for (int c = 0; c < so.c; ++c) {
        // The start value for max is a large negative number, not 0, so that windows of negative
        // inputs give their true maximum.
        float v = max ? -1.0e30f : 0.0f;
        int n = 0;
        for (int ky = 0; ky < k; ++ky)
          for (int kx = 0; kx < k; ++kx) {
            const int iy = oy * s - pt + ky, ix = ox * s - pl + kx;
            if (iy < 0 || iy >= si.h || ix < 0 || ix >= si.w) continue;
            const float u = in[(static_cast<size_t>(iy) * si.w + ix) * si.c + c];
            if (max) {
              if (u > v) v = u;
            } else {
              v = v + u;
            }
            ++n;
          }
        // The divisor is the number of taps inside the image, not k * k; the floor of 1 makes a
        // window without taps give 0 instead of 0 / 0.
        if (!max) v = v / static_cast<float>(n > 1 ? n : 1);
        if (act == 1) v = v > 0.0f ? v : 0.0f;
        if (act == 2) v = v < 0.0f ? 0.0f : (v > 6.0f ? 6.0f : v);
        out[(static_cast<size_t>(oy) * so.w + ox) * so.c + c] = v;
      }
  return out;
}

TEST(Ops, PoolingMatchesReferenceOnEveryPath) {
  PathRestorer restore;
  int n = 0;
  for (fxnn::CpuPath path : RunnablePaths()) {
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    for (bool max : {false, true})
      for (int k : {2, 3})
        for (int s : {1, 2})
          for (int pad : {0, 1})
            for (int c : {1, 7, 17, 28}) {
              const Shape si{9, 15, c};
              // VALID counts whole windows and SAME rounds up: 9 rows with k 2 and stride 2 give 4
              // or 5.
              const Shape so{pad ? (si.h - k) / s + 1 : (si.h + s - 1) / s,
                             pad ? (si.w - k) / s + 1 : (si.w + s - 1) / s, c};
              // The innermost loop has four channel counts, so the activation code is tied to the
              // channel count: 1, 7, 17 and 28 get 0, 1, 2 and 3. Changing the number of entries
              // in that list changes the pairing. The increment happens before the seed below uses
              // n, so each case draws its own input.
              const int act = n++ % 4;
              fxnn::Net net = OpNet({si, so}, MakeNode(max ? Op::MaxPool : Op::AvgPool, 0, -1, 1, s,
                                                       s, pad, act, 0, 0, k, k));
              const std::vector<float> x =
                  RandomFloats(static_cast<size_t>(9 * 15 * c), 40 + n, -7.0f, 7.0f);
              Assign(net.buffers[0], x);
              net.Run();
              EXPECT_EQ(BitDiff(net.buffers[1], RefPool(max, x, si, so, k, s, pad, act)), "")
                  << (max ? "max" : "avg") << " k " << k << " s " << s << " padValid " << pad
                  << " c " << c << " act " << act << " " << fxnn::CpuPathName(path);
            }
  }
}

TEST(Ops, AvgPoolCountsOnlyInBoundsTaps) {
  fxnn::Net net =
      OpNet({{4, 5, 2}, {4, 5, 2}}, MakeNode(Op::AvgPool, 0, -1, 1, 1, 1, 0, 0, 0, 0, 3, 3));
  // Each element holds its own index, so the expected sums name the taps directly: pixel (1, 0),
  // channel 1 is (1 * 5 + 0) * 2 + 1 = 11.
  for (int i = 0; i < 40; ++i) net.buffers[0][i] = static_cast<float>(i);
  net.Run();
  // Corner (0, 0), channel 1: taps (0,0), (0,1), (1,0), (1,1) -> (1 + 3 + 11 + 13) / 4.
  EXPECT_EQ(Px(net, 1, 0, 0, 1), 7.0f);
  // Interior (1, 1), channel 0: nine taps.
  EXPECT_EQ(Px(net, 1, 1, 1, 0), (0 + 2 + 4 + 10 + 12 + 14 + 20 + 22 + 24) / 9.0f);
}

TEST(Ops, MaxPoolTwoByTwoStrideTwoHasNoPadding) {
  fxnn::Net net =
      OpNet({{64, 64, 3}, {32, 32, 3}}, MakeNode(Op::MaxPool, 0, -1, 1, 2, 2, 0, 0, 0, 0, 2, 2));
  Assign(net.buffers[0], RandomFloats(64 * 64 * 3, 16, -5.0f, 5.0f));
  net.Run();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int k = 0; k < 3; ++k) {
        // The SAME total is 31 * 2 + 2 - 64 = 0, so the window of output (y, x) starts exactly at
        // input (2y, 2x).
        const float m = std::fmax(
            std::fmax(Px(net, 0, 2 * y, 2 * x, k), Px(net, 0, 2 * y, 2 * x + 1, k)),
            std::fmax(Px(net, 0, 2 * y + 1, 2 * x, k), Px(net, 0, 2 * y + 1, 2 * x + 1, k)));
        ASSERT_EQ(Px(net, 1, y, x, k), m) << y << "," << x << "," << k;
      }
  // 3x3 stride 1 SAME: the corner window holds the 4 in-bounds taps only (padding is not a 0).
  fxnn::Net corner =
      OpNet({{3, 4, 1}, {3, 4, 1}}, MakeNode(Op::MaxPool, 0, -1, 1, 1, 1, 0, 0, 0, 0, 3, 3));
  // All values are negative, so a padding zero would win any window that counted it. The first
  // corner sees -9, -8, -5, -4 and the last one -3, -2, -11, -12.
  Assign(corner.buffers[0], {-9, -8, -7, -6, -5, -4, -3, -2, -1, -10, -11, -12});
  corner.Run();
  EXPECT_EQ(Px(corner, 1, 0, 0, 0), -4.0f);
  EXPECT_EQ(Px(corner, 1, 2, 3, 0), -2.0f);
  // A window with no in-bounds tap keeps the start value.
  fxnn::Net far =
      OpNet({{2, 2, 1}, {3, 1, 1}}, MakeNode(Op::MaxPool, 0, -1, 1, 1, 2, 1, 0, 0, 0, 1, 1));
  // The input has rows 0 and 1, so the window of output row 2 starts below the image and none of
  // its taps count.
  far.Run();
  EXPECT_EQ(far.buffers[1][2], -1.0e30f);
}

// The literal bilinear formula, for comparison.
std::vector<float> RefBilinear(const std::vector<float>& in, Shape si, Shape so, bool halfPixel) {
  std::vector<float> out(static_cast<size_t>(so.h) * so.w * so.c);
  const float sh = static_cast<float>(si.h) / static_cast<float>(so.h);
  const float sw = static_cast<float>(si.w) / static_cast<float>(so.w);
  for (int oy = 0; oy < so.h; ++oy) {
    // With 9 rows resized to 18 the scale is 0.5, so half-pixel row 0 maps to -0.25 and row 17 to
    // 8.25; without half-pixel centres they map to 0 and 8.5.
    const float fy = halfPixel ? (oy + 0.5f) * sh - 0.5f : oy * sh;
    const int y0 = std::max(0, static_cast<int>(std::floor(fy))),
              y1 = std::min(si.h - 1, static_cast<int>(std::ceil(fy)));
    // Taken from the clamped y0, so it goes negative at the top edge: -0.25 gives weights 1.25 and
    // -0.25, both on row 0 and still adding up to 1. Clamping dy to 0 ... 1 would change the
    // rounding and so possibly the bits.
    const float dy = fy - y0;
    for (int ox = 0; ox < so.w; ++ox) {
      const float fx = halfPixel ? (ox + 0.5f) * sw - 0.5f : ox * sw;
      const int x0 = std::max(0, static_cast<int>(std::floor(fx))),
                x1 = std::min(si.w - 1, static_cast<int>(std::ceil(fx)));
      const float dx = fx - x0;
      for (int k = 0; k < so.c; ++k) {
        const auto at = [&](int y, int x) {
          return in[(static_cast<size_t>(y) * si.w + x) * si.c + k];
        };
        // The grouping is part of the expected result: each value is scaled by its row weight,
        // then by its column weight, and the four products are added in this order. Regrouping
        // them is equal on paper but may round differently.
        float s = (at(y0, x0) * (1 - dy)) * (1 - dx) + (at(y0, x1) * (1 - dy)) * dx;
        s = (at(y1, x0) * dy) * (1 - dx) + s;
        s = (at(y1, x1) * dy) * dx + s;
        out[(static_cast<size_t>(oy) * so.w + ox) * so.c + k] = s;
      }
    }
  }
  return out;
}

TEST(Ops, BilinearResizeHalfPixelEdges) {
  PathRestorer restore;
  // Channels in whole vectors or not, fewer than one vector; more columns than the kernel takes
  // at once; a scale that is not a power of two.
  const Shape shapes[][2] = {{{9, 16, 24}, {18, 32, 24}},
                             {{5, 7, 3}, {10, 14, 3}},
                             {{4, 150, 13}, {7, 300, 13}},
                             {{3, 5, 20}, {7, 11, 20}}};
  int seed = 17;
  for (const auto& shape : shapes) {
    const Shape si = shape[0], so = shape[1];
    const auto x = RandomFloats(static_cast<size_t>(si.h) * si.w * si.c, seed++);
    for (fxnn::CpuPath path : RunnablePaths()) {
      ASSERT_TRUE(fxnn::SetCpuPath(path));
      for (int mode : {0, 2})  // only 1 selects nearest
        for (bool halfPixel : {true, false}) {
          // For Resize the slots after the output index carry align-corners, half-pixel and the
          // mode, in that order, instead of strides and padding.
          fxnn::Net net =
              OpNet({si, so}, MakeNode(Op::Resize, 0, -1, 1, 0, halfPixel ? 1 : 0, mode));
          Assign(net.buffers[0], x);
          net.Run();
          EXPECT_EQ(BitDiff(net.buffers[1], RefBilinear(x, si, so, halfPixel)), "")
              << fxnn::CpuPathName(path) << " mode " << mode << " half-pixel " << halfPixel
              << " out " << so.h << "x" << so.w << "x" << so.c;
        }
    }
  }
  // Row 0 draws on input row 0 alone (weights 1.25 and -0.25), row 1 blends rows 0 and 1 by 0.75
  // and 0.25, row 17 draws on row 8 alone; a picture constant along x isolates the rows.
  fxnn::Net net = OpNet({{9, 16, 1}, {18, 32, 1}}, MakeNode(Op::Resize, 0, -1, 1, 0, 1, 0));
  // Row y holds 4y + 8 throughout, so rows 0, 1 and 8 are 8, 12 and 40; output row 1 is then 6 + 3
  // = 9.
  for (int y = 0; y < 9; ++y)
    for (int xx = 0; xx < 16; ++xx) net.buffers[0][y * 16 + xx] = static_cast<float>(4 * y + 8);
  net.Run();
  EXPECT_EQ(Px(net, 1, 0, 5, 0), 8.0f * 1.25f - 8.0f * 0.25f);
  EXPECT_EQ(Px(net, 1, 1, 5, 0), 8.0f * 0.75f + 12.0f * 0.25f);
  EXPECT_EQ(Px(net, 1, 17, 5, 0), 40.0f);
}

// Aligned corners map with (in - 1) / (out - 1), here 1 / 2 for rows and 2 / 4 for columns. Output
// (0, 1) falls halfway between 0 and 2, (1, 0) halfway between 0 and 10, and the last corner lands
// exactly on 14.
TEST(Ops, BilinearAlignCorners) {
  fxnn::Net net = OpNet({{2, 3, 1}, {3, 5, 1}}, MakeNode(Op::Resize, 0, -1, 1, 1, 0, 0));
  Assign(net.buffers[0], {0, 2, 4, 10, 12, 14});
  net.Run();
  EXPECT_EQ(Px(net, 1, 0, 1, 0), 1.0f);
  EXPECT_EQ(Px(net, 1, 1, 0, 0), 5.0f);
  EXPECT_EQ(Px(net, 1, 2, 4, 0), 14.0f);
}

TEST(Ops, NearestResizeCopiesPixels) {
  fxnn::Net net = OpNet({{2, 2, 3}, {4, 4, 3}}, MakeNode(Op::Resize, 0, -1, 1, 1, 1, 1));
  Assign(net.buffers[0], RandomFloats(12, 18));
  net.Run();
  // Both coordinate flags are set on this node, and the expected source is still the halved index:
  // outputs 0 and 1 copy input 0, outputs 2 and 3 copy input 1.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(Px(net, 1, y, x, k), Px(net, 0, y / 2, x / 2, k));
}

// The slot after the output index holds the axis. Axis 1 puts one sequence behind the other here,
// so element 512 is the first of the second input; axis 3 joins channels, so the inputs alternate
// pixel by pixel.
TEST(Ops, ConcatBothAxes) {
  fxnn::Net flat = OpNet({{1, 512, 1}, {1, 384, 1}, {1, 896, 1}}, MakeNode(Op::Concat, 0, 1, 2, 1));
  Assign(flat.buffers[0], RandomFloats(512, 19));
  Assign(flat.buffers[1], RandomFloats(384, 20));
  flat.Run();
  for (int i = 0; i < 896; ++i)
    ASSERT_EQ(flat.buffers[2][i], i < 512 ? flat.buffers[0][i] : flat.buffers[1][i - 512]);

  fxnn::Net ch = OpNet({{2, 2, 1}, {2, 2, 2}, {2, 2, 3}}, MakeNode(Op::Concat, 0, 1, 2, 3));
  Assign(ch.buffers[0], {1, 2, 3, 4});
  Assign(ch.buffers[1], {10, 11, 20, 21, 30, 31, 40, 41});
  ch.Run();
  EXPECT_EQ(Values(ch.buffers[2]),
            (std::vector<float>{1, 10, 11, 2, 20, 21, 3, 30, 31, 4, 40, 41}));
}

TEST(Ops, PadChannelsBehindAndAllSides) {
  fxnn::Net net =
      OpNet({{32, 32, 28}, {32, 32, 32}}, MakeNode(Op::Pad, 0, -1, 1, 0, 0, 0, 0, 0, 4));
  Assign(net.buffers[0], RandomFloats(32 * 32 * 28, 21));
  // Load leaves buffers at zero, so the output is filled with 9 first; the zeros in channels 28 to
  // 31 must then come from Run.
  std::fill(net.buffers[1].begin(), net.buffers[1].end(), 9.0f);
  net.Run();
  for (int p = 0; p < 32 * 32; ++p)
    for (int k = 0; k < 32; ++k)
      ASSERT_EQ(net.buffers[1][p * 32 + k], k < 28 ? net.buffers[0][p * 28 + k] : 0.0f)
          << p << "," << k;

  // One row above, two columns left, one channel in front; the rest below, right and behind.
  fxnn::Net all = OpNet({{2, 2, 1}, {4, 5, 3}}, MakeNode(Op::Pad, 0, -1, 1, 1, 1, 2, 1, 1, 1));
  Assign(all.buffers[0], {1, 2, 3, 4});
  all.Run();
  // A sum of 1 + 2 + 3 + 4 = 10 shows that the padded cells add nothing. The two positions below
  // pin the shift: input (0, 0) moves to row 1, column 2, channel 1, and input (1, 1) to row 2,
  // column 3, channel 1.
  float sum = 0.0f;
  for (float v : all.buffers[1]) sum += v;
  EXPECT_EQ(sum, 10.0f);
  EXPECT_EQ(Px(all, 1, 1, 2, 1), 1.0f);
  EXPECT_EQ(Px(all, 1, 2, 3, 1), 4.0f);
}

// Reshape keeps storage order, so the 2x3x4 values reappear unchanged as 24 channels of one pixel.
TEST(Ops, ReshapeCopiesTheSequence) {
  fxnn::Net net = OpNet({{2, 3, 4}, {1, 1, 24}}, MakeNode(Op::Reshape, 0, -1, 1));
  Assign(net.buffers[0], RandomFloats(24, 22));
  net.Run();
  EXPECT_EQ(Values(net.buffers[1]), Values(net.buffers[0]));
}

TEST(Ops, UnknownCodesAreSkipped) {
  for (int op : {0, 17, -3, 1000}) {
    fxnn::Net net = OpNet({{2, 2, 2}, {2, 2, 2}}, MakeNode(op, 0, -1, 1, 1, 1, 0, 0, 0, 0, 1, 1));
    std::fill(net.buffers[0].begin(), net.buffers[0].end(), 1.0f);
    // The marker value tells a skipped node from one that ran and wrote zeros or copied its input
    // of ones.
    std::fill(net.buffers[1].begin(), net.buffers[1].end(), 42.0f);
    net.Run();
    EXPECT_EQ(Values(net.buffers[1]), std::vector<float>(8, 42.0f)) << "op " << op;
  }
}

}  // namespace
}  // namespace fxnn_test
