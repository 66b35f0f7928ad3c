// Small hand-built models through Load and Run: a block shaped like the segmentation network's
// (expansion, depthwise, squeeze-excitation, projection, residual) checked node by node against
// the reference loops, repeat runs, two loads of one model, and every path giving the same bits.
#include <gtest/gtest.h>

#include <cmath>

#include "reference.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

using fxnn::Op;

// Tensors are numbered in the order they are added: x is tensor 0, where the input goes, and up is
// the last. Data runs x, e, ea, d, da; then da splits into the squeeze branch (g, r, ra, s, sa)
// and the Mul that scales it by sa. The projection is pooled, added to itself and upsampled.
// Adding a tensor after up would break the check of the last buffer in the test below.
TestModel BlockModel() {
  TestModel m;
  const int x = m.AddTensor(17, 34, 16);
  const int e = m.AddTensor(17, 34, 72), ea = m.AddTensor(17, 34, 72);
  // Stride 2 with SAME padding rounds up: (17 + 1) / 2 = 9 rows and (34 + 1) / 2 = 17 columns.
  const int d = m.AddTensor(9, 17, 72), da = m.AddTensor(9, 17, 72);
  const int g = m.AddTensor(1, 1, 72), r = m.AddTensor(1, 1, 24), ra = m.AddTensor(1, 1, 24);
  const int s = m.AddTensor(1, 1, 72), sa = m.AddTensor(1, 1, 72), mul = m.AddTensor(9, 17, 72);
  const int proj = m.AddTensor(9, 17, 16), pooled = m.AddTensor(9, 17, 16),
            sum = m.AddTensor(9, 17, 16);
  const int up = m.AddTensor(18, 34, 1);
  // Appends a weighted node with its weights and biases. A depthwise node has one filter per
  // channel, so its count leaves out cin: 5 * 5 * 72 = 1800. Seeds come from the output tensor's
  // index, so layers differ from each other while each call of BlockModel builds the same model.
  auto conv = [&](int op, int in, int out, int cin, int cout, int k, int stride, int pad) {
    const int cnt = op == Op::DwConv ? k * k * cout : k * k * cin * cout;
    const int32_t w = m.AddWeights(cnt, static_cast<uint32_t>(out * 7));
    const int32_t b = m.AddWeights(cout, static_cast<uint32_t>(out * 7 + 1));
    m.nodes.push_back(MakeNode(op, in, -1, out, stride, stride, pad, 0, w, b, k, k));
  };
  conv(Op::Conv, x, e, 16, 72, 1, 1, 0);
  m.nodes.push_back(MakeNode(Op::HardSwish, e, -1, ea));
  conv(Op::DwConv, ea, d, 72, 72, 5, 2, 0);
  m.nodes.push_back(MakeNode(Op::Relu, d, -1, da));
  m.nodes.push_back(MakeNode(Op::GlobalAvgPool, da, -1, g));
  conv(Op::Conv, g, r, 72, 24, 1, 1, 1);
  m.nodes.push_back(MakeNode(Op::Relu6, r, -1, ra));
  conv(Op::Conv, ra, s, 24, 72, 1, 1, 1);
  m.nodes.push_back(MakeNode(Op::Sigmoid, s, -1, sa));
  m.nodes.push_back(MakeNode(Op::Mul, da, sa, mul));
  conv(Op::Conv, mul, proj, 72, 16, 1, 1, 0);
  m.nodes.push_back(MakeNode(Op::AvgPool, proj, -1, pooled, 1, 1, 0, 2, 0, 0, 3, 3));
  m.nodes.push_back(MakeNode(Op::Add, proj, pooled, sum, 0, 0, 0, 1));
  conv(Op::TConv, sum, up, 16, 1, 2, 2, 1);
  m.outputs[0] = up;
  return m;
}

TEST(Net, BlockModelMatchesReferenceOnEveryPath) {
  PathRestorer restore;
  const TestModel m = BlockModel();
  const auto input = RandomFloats(17 * 34 * 16, 31, -3.0f, 3.0f);
  std::vector<std::vector<float>> firstBuffers;
  for (fxnn::CpuPath path : RunnablePaths()) {
    SCOPED_TRACE(fxnn::CpuPathName(path));
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    fxnn::Net net;
    // All buffers are compared below, including intermediate ones, so tensors must not share
    // memory.
    ASSERT_TRUE(net.Load(m.Def(), fxnn::TensorMemory::OnePerTensor));
    Assign(net.buffers[net.input], input);
    net.Run();
    EXPECT_EQ(CheckWeightedNodes(net), "");
    if (firstBuffers.empty()) {
      // The Net ends with this iteration, so its buffers are copied out for the later paths.
      for (fxnn::Span<float> b : net.buffers) firstBuffers.push_back(Values(b));
      continue;
    }
    for (size_t t = 0; t < net.buffers.size(); ++t)
      EXPECT_EQ(BitDiff(net.buffers[t], firstBuffers[t]), "") << "tensor " << t;
  }
  for (float v : firstBuffers.back()) EXPECT_TRUE(std::isfinite(v));
}

TEST(Net, RepeatRunsAndTwoNetsAgree) {
  const TestModel m = BlockModel();
  fxnn::Net a, b;
  ASSERT_TRUE(a.Load(m.Def()));
  ASSERT_TRUE(b.Load(m.Def()));
  ASSERT_TRUE(b.Load(m.Def()));  // loaded twice
  const auto input = RandomFloats(17 * 34 * 16, 32);
  Assign(a.buffers[a.input], input);
  Assign(b.buffers[b.input], input);
  a.Run();
  const std::vector<float> once = Values(a.buffers[a.outputs[0]]);
  // The input is not assigned again, so this also requires the first run to leave the input buffer
  // intact and to carry no state over.
  a.Run();
  b.Run();
  // These nets use the default memory mode, so the comparison stays with the output tensor and
  // does not rely on what intermediate buffers hold after Run.
  EXPECT_EQ(BitDiff(a.buffers[a.outputs[0]], once), "");
  EXPECT_EQ(BitDiff(b.buffers[b.outputs[0]], once), "");
}

}  // namespace
}  // namespace fxnn_test
