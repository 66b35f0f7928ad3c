// Net::Load: weight decoding and re-packing, zeroed buffers, outputs, reload, and a failed load
// leaving the Net empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fxnn/half.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

using fxnn::Op;

// The blob stores one filter after another: {1, 2}, {3, 4} and {5, 6} for outputs 0, 1 and 2, each
// with its two input channels. After Load the output index runs fastest, so input 0 contributes 1,
// 3, 5 and input 1 contributes 2, 4, 6.
TEST(Load, ConvFiltersAreRepackedOutputChannelFastest) {
  TestModel m;
  m.AddTensor(2, 2, 2);
  m.AddTensor(2, 2, 3);
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) m.weights.push_back(ExactHalf(v));
  m.nodes.push_back(MakeNode(Op::Conv, 0, -1, 1, 1, 1, 0, 0, 0, -1, 1, 1));
  fxnn::Net net;
  EXPECT_TRUE(net.nodes.empty());
  ASSERT_TRUE(net.Load(m.Def()));
  EXPECT_EQ(Values(net.nodes[0].w), (std::vector<float>{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(Values(net.nodes[0].b), (std::vector<float>{0, 0, 0}));  // bOff -1: zero biases
}

TEST(Load, DwAndTConvKeepBlobOrderAndOthersHaveNoWeights) {
  TestModel m;
  m.AddTensor(3, 3, 2);
  m.AddTensor(3, 3, 2);
  m.AddTensor(6, 6, 3);
  m.AddTensor(6, 6, 4);
  const int32_t dw = m.AddWeights(2 * 2 * 2, 1), dwb = m.AddWeights(2, 2);
  const int32_t tw = m.AddWeights(3 * 2 * 2 * 2, 3), tb = m.AddWeights(3, 4);
  m.weights.push_back(0x0001);  // a subnormal bias must survive decoding
  m.nodes.push_back(MakeNode(Op::DwConv, 0, -1, 1, 1, 1, 0, 0, dw, dwb, 2, 2));
  m.nodes.push_back(MakeNode(Op::TConv, 1, -1, 2, 2, 2, 1, 0, tw, tb, 2, 2));
  m.nodes.push_back(MakeNode(Op::Pad, 2, -1, 3, 0, 0, 0, 0, 0, 1));  // bOff holds a channel count
  m.nodes.push_back(MakeNode(Op::Conv, 0, -1, 1, 1, 1, 0, 0, tb + 3, tb + 3, 1, 1));
  fxnn::Net net;
  ASSERT_TRUE(net.Load(m.Def()));
  ASSERT_EQ(net.nodes.size(), 4u);
  // Eight weights are 2x2 taps for two channels; the 24 below are three outputs times 2x2 taps
  // times two inputs. Equal indices on both sides mean no re-packing.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(net.nodes[0].w[i], fxnn::HalfToFloat(m.weights[dw + i]));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(net.nodes[1].w[i], fxnn::HalfToFloat(m.weights[tw + i]));
  EXPECT_EQ(net.nodes[1].b.size(), 3u);
  // The Pad node's offsets look like valid blob positions, so Load has to go by the op before
  // decoding. The raw bOff must also survive, because Pad reads its channel count from it.
  EXPECT_TRUE(net.nodes[2].w.empty());
  EXPECT_TRUE(net.nodes[2].b.empty());
  EXPECT_EQ(net.nodes[2].bOff, 1);
  EXPECT_EQ(net.nodes[3].b[0], std::ldexp(1.0f, -24));
}

// One Net is loaded, run, then loaded again from the same definition. The second load must clear
// what the run wrote, rebuild equal weights and reproduce the result bit for bit.
TEST(Load, BuffersZeroedOutputsSetAndReloadIdentical) {
  TestModel m;
  m.AddTensor(4, 5, 3);
  m.AddTensor(4, 5, 2);
  m.AddTensor(1, 1, 2);
  const int32_t w = m.AddWeights(6, 9), b = m.AddWeights(2, 10);
  m.nodes.push_back(MakeNode(Op::Conv, 0, -1, 1, 1, 1, 0, 0, w, b, 1, 1));
  m.nodes.push_back(MakeNode(Op::GlobalAvgPool, 1, -1, 2));
  m.outputs[0] = 2;
  m.outputs[1] = 77;  // never read with one output
  fxnn::Net net;
  ASSERT_TRUE(net.Load(m.Def()));
  EXPECT_EQ(net.outputs[0], 2);
  // With a single output the second slot repeats the first, so a reader of both slots gets a valid
  // tensor index.
  EXPECT_EQ(net.outputs[1], 2);
  ASSERT_EQ(net.buffers.size(), 3u);
  EXPECT_EQ(net.buffers[0].size(), 60u);
  std::fill(net.buffers[0].begin(), net.buffers[0].end(), 1.5f);
  net.Run();
  // Results and weights are copied into vectors here, so the comparisons below do not depend on
  // storage that the next Load may replace.
  const std::vector<float> first = Values(net.buffers[2]);
  const size_t firstNodes = net.nodes.size();
  const std::vector<float> firstW = Values(net.nodes[0].w), firstB = Values(net.nodes[0].b);
  ASSERT_TRUE(net.Load(m.Def()));
  for (const auto& buf : net.buffers)
    for (float v : buf) EXPECT_EQ(v, 0.0f);
  ASSERT_EQ(net.nodes.size(), firstNodes);
  EXPECT_EQ(Values(net.nodes[0].w), firstW);
  EXPECT_EQ(Values(net.nodes[0].b), firstB);
  // The reload zeroed the input as well, so it has to be filled again before the second run.
  std::fill(net.buffers[0].begin(), net.buffers[0].end(), 1.5f);
  net.Run();
  EXPECT_EQ(BitDiff(net.buffers[2], first), "");

  m.numOutputs = 2;
  m.outputs[1] = 1;
  ASSERT_TRUE(net.Load(m.Def()));
  EXPECT_EQ(net.outputs[1], 1);
}

// The Net holds a working model before the bad load, so the empty tables afterwards show that the
// old model is dropped too, not just the partial new one. The kernel height of -1 makes the weight
// count -1 * 1 * 1 * 1 = -1, which must surface as std::length_error.
TEST(Load, FailureLeavesTheNetEmpty) {
  TestModel good;
  good.AddTensor(2, 2, 1);
  good.AddTensor(2, 2, 1);
  good.nodes.push_back(MakeNode(Op::Relu, 0, -1, 1));
  TestModel bad = good;
  bad.nodes.push_back(MakeNode(Op::Conv, 0, -1, 1, 1, 1, 0, 0, 0, -1, -1, 1));  // negative count
  fxnn::Net net;
  ASSERT_TRUE(net.Load(good.Def()));
  EXPECT_THROW(net.Load(bad.Def()), std::length_error);
  EXPECT_TRUE(net.nodes.empty());
  EXPECT_TRUE(net.buffers.empty());
  EXPECT_TRUE(net.tensors.empty());
  ASSERT_TRUE(net.Load(good.Def()));  // the caller's retry works
  EXPECT_EQ(net.nodes.size(), 1u);
}

}  // namespace
}  // namespace fxnn_test
