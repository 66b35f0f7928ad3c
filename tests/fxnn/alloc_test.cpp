// Run allocates nothing: global operator new is replaced by a counting one in this binary
// (alloc_counter).
#include <gtest/gtest.h>

#include "test_util.h"
#include "tools/common/alloc_counter.h"

namespace fxnn_test {
namespace {

using fxnn::Op;

// Runs an eight-node net, from a strided convolution through scaling, resizing and concatenation
// to a transposed convolution, and compares the allocation count before and after each run.
// Loading and filling the input happen once, outside the counted part, and the same net then runs
// on every available CPU path.
TEST(Alloc, RunAllocatesNothing) {
  PathRestorer restore;
  TestModel m;
  const int x = m.AddTensor(16, 16, 3), c = m.AddTensor(8, 8, 16), h = m.AddTensor(8, 8, 16);
  const int d = m.AddTensor(8, 8, 16), g = m.AddTensor(1, 1, 16), s = m.AddTensor(8, 8, 16);
  // Concat joins the 16 resized channels with the input's 3, hence 19.
  const int up = m.AddTensor(16, 16, 16), cat = m.AddTensor(16, 16, 19), t = m.AddTensor(32, 32, 2);
  const int32_t w0 = m.AddWeights(3 * 3 * 3 * 16, 1), b0 = m.AddWeights(16, 2);
  // A depthwise kernel has one 3x3 filter per channel, so its size has no input-times-output
  // factor.
  const int32_t w1 = m.AddWeights(3 * 3 * 16, 3), b1 = m.AddWeights(16, 4);
  const int32_t w2 = m.AddWeights(2 * 2 * 19 * 2, 5), b2 = m.AddWeights(2, 6);
  m.nodes = {MakeNode(Op::Conv, x, -1, c, 2, 2, 0, 0, w0, b0, 3, 3),
             MakeNode(Op::HardSwish, c, -1, h),
             MakeNode(Op::DwConv, h, -1, d, 1, 1, 0, 2, w1, b1, 3, 3),
             MakeNode(Op::GlobalAvgPool, d, -1, g),
             MakeNode(Op::Mul, d, g, s),
             MakeNode(Op::Resize, s, -1, up, 0, 1, 0),
             MakeNode(Op::Concat, up, x, cat, 3),
             MakeNode(Op::TConv, cat, -1, t, 2, 2, 1, 0, w2, b2, 2, 2)};
  m.outputs[0] = t;
  fxnn::Net net;
  ASSERT_TRUE(net.Load(m.Def()));
  Assign(net.buffers[net.input], RandomFloats(16 * 16 * 3, 7));
  for (fxnn::CpuPath path : RunnablePaths()) {
    ASSERT_TRUE(fxnn::SetCpuPath(path));
    // Read after the path switch, so only Run is measured.
    const long before = fxhost::AllocationCount();
    net.Run();
    EXPECT_EQ(fxhost::AllocationCount() - before, 0) << fxnn::CpuPathName(path);
  }
}

}  // namespace
}  // namespace fxnn_test
