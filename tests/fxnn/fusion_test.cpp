// Nodes that run in a convolution's epilogue give every tensor the bits of running the nodes one
// at a time: chains of activations, residual Adds (either operand order, every fused activation)
// and zero-padded shortcuts, after pointwise, general and depthwise kernels, and the Add that runs
// in a per-channel Mul's loop, on every path; and the chains take exactly the nodes they may. With
// planned memory the fused steps give the same output.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "fxnn/run_step.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

using fxnn::Op;

// Runs the loaded net one node per Run: no node has a successor to fuse with.
void RunNodeByNode(fxnn::Net& net) {
  std::vector<fxnn::Net::Node> all = std::move(net.nodes);
  for (fxnn::Net::Node& n : all) {
    net.nodes.clear();
    net.nodes.push_back(std::move(n));
    net.Run();
    n = std::move(net.nodes.front());
  }
  net.nodes = std::move(all);
}

struct ChainCase {
  const char* name;
  // Appends the nodes (and their tensors) behind the input x, of h x w x c.
  std::function<void(TestModel& m, int x)> build;
  int h, w, c;
  size_t steps;  // steps of a run: the fusion really happens (or really stops)
};

// A weighted node from `in` (cin channels) to a new tensor of cout channels; returns its index.
int Weighted(TestModel& m, int op, int in, int h, int w, int cin, int cout, int k, int stride) {
  const int out = m.AddTensor(h, w, cout);
  const int cnt = op == Op::DwConv ? k * k * cout : k * k * cin * cout;
  const int32_t wo = m.AddWeights(cnt, static_cast<uint32_t>(out * 5));
  const int32_t bo = m.AddWeights(cout, static_cast<uint32_t>(out * 5 + 1));
  m.nodes.push_back(MakeNode(op, in, -1, out, stride, stride, 0, 0, wo, bo, k, k));
  return out;
}

int Node(TestModel& m, int op, int in0, int in1, int h, int w, int c, int act = 0) {
  const int out = m.AddTensor(h, w, c);
  m.nodes.push_back(MakeNode(op, in0, in1, out, 0, 0, 0, act));
  return out;
}

// x times its per-channel average (a squeeze-excite scale), added to Relu(x).
void ScaledPlusRelu(TestModel& m, int x, int h, int w, int c, bool scaledFirst) {
  const int r = Node(m, Op::Relu, x, -1, h, w, c);
  const int g = Node(m, Op::GlobalAvgPool, x, -1, 1, 1, c);
  const int scaled = Node(m, Op::Mul, x, g, h, w, c);
  scaledFirst ? Node(m, Op::Add, scaled, r, h, w, c) : Node(m, Op::Add, r, scaled, h, w, c);
}

const ChainCase kChains[] = {
    {"pointwise, Relu6, Add (shortcut first, ReLU6), HardSwish",
     [](TestModel& m, int x) {
       const int y = Weighted(m, Op::Conv, x, 9, 7, 13, 13, 1, 1);
       const int r = Node(m, Op::Relu6, y, -1, 9, 7, 13);
       const int s = Node(m, Op::Add, x, r, 9, 7, 13, 2);
       Node(m, Op::HardSwish, s, -1, 9, 7, 13);
     },
     9, 7, 13, 1},
    {"depthwise 3x3, Relu, Add of its own input (ReLU)",
     [](TestModel& m, int x) {
       const int d = Weighted(m, Op::DwConv, x, 15, 7, 11, 11, 3, 1);
       const int r = Node(m, Op::Relu, d, -1, 15, 7, 11);
       Node(m, Op::Add, x, r, 15, 7, 11, 1);
     },
     15, 7, 11, 1},
    {"depthwise 5x5 (ReLU6), HardSwish, Add (value first, ReLU6), Relu6",
     [](TestModel& m, int x) {
       const int d = Weighted(m, Op::DwConv, x, 6, 13, 19, 19, 5, 1);
       m.nodes.back().act = 2;
       const int hs = Node(m, Op::HardSwish, d, -1, 6, 13, 19);
       const int s = Node(m, Op::Add, hs, x, 6, 13, 19, 2);
       Node(m, Op::Relu6, s, -1, 6, 13, 19);
     },
     6, 13, 19, 1},
    {"general 3x3 stride 2, HardSwish, Add (value first)",
     [](TestModel& m, int x) {
       const int other = Weighted(m, Op::DwConv, x, 8, 9, 17, 17, 3, 2);
       const int y = Weighted(m, Op::Conv, x, 8, 9, 17, 17, 3, 2);
       const int hs = Node(m, Op::HardSwish, y, -1, 8, 9, 17);
       Node(m, Op::Add, hs, other, 8, 9, 17);
     },
     16, 17, 17, 2},
    {"pointwise, Pad of an earlier tensor behind its channels, Add, Relu",
     [](TestModel& m, int x) {
       const int y = Weighted(m, Op::Conv, x, 17, 9, 5, 14, 1, 1);
       const int p = m.AddTensor(17, 9, 14);
       m.nodes.push_back(MakeNode(Op::Pad, x, -1, p, 0, 0, 0, 0, 0, 9));
       const int s = Node(m, Op::Add, p, y, 17, 9, 14);
       Node(m, Op::Relu, s, -1, 17, 9, 14);
     },
     17, 9, 5, 1},
    {"depthwise 5x5 stride 2, padded shortcut second, ReLU6 in the Add",
     [](TestModel& m, int x) {
       const int pooled = m.AddTensor(5, 6, 9);
       m.nodes.push_back(MakeNode(Op::MaxPool, x, -1, pooled, 2, 2, 0, 0, 0, 0, 2, 2));
       const int d = Weighted(m, Op::DwConv, x, 5, 6, 9, 9, 5, 2);
       const int y = Weighted(m, Op::Conv, d, 5, 6, 9, 19, 1, 1);
       const int p = m.AddTensor(5, 6, 19);
       m.nodes.push_back(MakeNode(Op::Pad, pooled, -1, p, 0, 0, 0, 0, 0, 10));
       Node(m, Op::Add, y, p, 5, 6, 19, 2);
     },
     10, 11, 9, 3},
    {"chains that stop: Add of the value with itself, then an Add of a tensor of the step",
     [](TestModel& m, int x) {
       const int y = Weighted(m, Op::Conv, x, 6, 6, 8, 8, 1, 1);
       const int twice = Node(m, Op::Add, y, y, 6, 6, 8);
       const int z = Weighted(m, Op::Conv, twice, 6, 6, 8, 8, 1, 1);
       const int r = Node(m, Op::Relu, z, -1, 6, 6, 8);
       Node(m, Op::Add, r, z, 6, 6, 8, 1);
     },
     6, 6, 8, 4},
    {"per-channel Mul (whole vectors and a tail), then an Add of an earlier tensor (it first)",
     [](TestModel& m, int x) { ScaledPlusRelu(m, x, 7, 5, 13, false); }, 7, 5, 13, 3},
    {"per-channel Mul of fewer channels than a vector, then an Add (its result first)",
     [](TestModel& m, int x) { ScaledPlusRelu(m, x, 9, 4, 3, true); }, 9, 4, 3, 3},
    {"Mul and Add: apart for an activation in the Add or an Add that writes the Mul's input, "
     "together when the Add reads the Mul's input",
     [](TestModel& m, int x) {
       const int r = Node(m, Op::Relu, x, -1, 6, 5, 10);
       const int g = Node(m, Op::GlobalAvgPool, x, -1, 1, 1, 10);
       const int scaled = Node(m, Op::Mul, x, g, 6, 5, 10);
       const int sum = Node(m, Op::Add, scaled, r, 6, 5, 10, 1);
       const int again = Node(m, Op::Mul, sum, g, 6, 5, 10);
       m.nodes.push_back(MakeNode(Op::Add, again, r, sum));
       const int third = Node(m, Op::Mul, sum, g, 6, 5, 10);
       Node(m, Op::Add, third, sum, 6, 5, 10);
     },
     6, 5, 10, 7},
};

TEST(Fusion, EveryTensorEqualsNodeByNodeOnEveryPath) {
  PathRestorer restore;
  for (const ChainCase& cc : kChains) {
    TestModel m;
    const int x = m.AddTensor(cc.h, cc.w, cc.c);
    cc.build(m, x);
    m.outputs[0] = static_cast<int>(m.tensors.size()) - 1;
    const auto input = RandomFloats(static_cast<size_t>(cc.h) * cc.w * cc.c, 41, -4.0f, 4.0f);
    for (fxnn::CpuPath path : RunnablePaths()) {
      SCOPED_TRACE(std::string(cc.name) + ", " + fxnn::CpuPathName(path));
      ASSERT_TRUE(fxnn::SetCpuPath(path));
      fxnn::Net fused, single;
      ASSERT_TRUE(fused.Load(m.Def(), fxnn::TensorMemory::OnePerTensor));
      ASSERT_TRUE(single.Load(m.Def(), fxnn::TensorMemory::OnePerTensor));
      Assign(fused.buffers[0], input);
      Assign(single.buffers[0], input);
      size_t steps = 0;
      for (size_t k = 0; k < fused.nodes.size(); ++steps) k = fxnn::RunStep(fused, k);
      EXPECT_EQ(steps, cc.steps);
      RunNodeByNode(single);
      for (size_t t = 0; t < fused.buffers.size(); ++t)
        EXPECT_EQ(BitDiff(fused.buffers[t], single.buffers[t]), "") << "tensor " << t;
      // Planned memory, where the tensors of one step must not share: the same output, twice
      // (the second run over what the first left behind).
      fxnn::Net planned;
      ASSERT_TRUE(planned.Load(m.Def()));
      Assign(planned.buffers[0], input);
      for (int run = 0; run < 2; ++run) {
        planned.Run();
        EXPECT_EQ(BitDiff(planned.buffers[planned.outputs[0]], single.buffers[single.outputs[0]]),
                  "")
            << "planned memory, run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace fxnn_test
