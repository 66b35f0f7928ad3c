// The decoded weights are one read-only copy per process: shared by every Net loaded from a model
// of the same content (not merely the same address), freed with the last of them, and safe to
// load from several threads at once (this binary runs under ThreadSanitizer in CI).
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "fxnn/weights.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

using fxnn::Op;

const float* FirstFilters(const fxnn::Net& net) {
  for (const fxnn::Net::Node& n : net.nodes)
    if (!n.w.empty()) return n.w.data();
  return nullptr;
}

TEST(Weights, SharedByTheNetsOfOneModelAndFreedWithTheLast) {
  const size_t before = fxnn::HeldWeights();
  {
    auto a = std::make_unique<fxnn::Net>();
    fxnn::Net b, face;
    ASSERT_TRUE(a->Load(fxnn::seg_land_model));
    ASSERT_TRUE(b.Load(fxnn::seg_land_model, fxnn::TensorMemory::OnePerTensor));
    ASSERT_TRUE(face.Load(fxnn::face_sr_model));
    EXPECT_EQ(FirstFilters(*a), FirstFilters(b));
    EXPECT_NE(FirstFilters(*a), FirstFilters(face));
    EXPECT_EQ(fxnn::HeldWeights(), before + 2);
    // The first user goes; the other keeps the weights and still runs.
    const std::vector<float> input = RandomFloats(b.buffers[b.input].size(), 3, 0.0f, 1.0f);
    Assign(a->buffers[a->input], input);
    a->Run();
    const std::vector<float> want = Values(a->buffers[a->outputs[0]]);
    a.reset();
    EXPECT_EQ(fxnn::HeldWeights(), before + 2);
    Assign(b.buffers[b.input], input);
    b.Run();
    EXPECT_EQ(BitDiff(b.buffers[b.outputs[0]], want), "");
  }
  EXPECT_EQ(fxnn::HeldWeights(), before);
}

TEST(Weights, SharedByContentNotByAddress) {
  auto build = [](uint32_t seed) {
    TestModel m;
    const int x = m.AddTensor(4, 5, 3), y = m.AddTensor(4, 5, 8);
    const int32_t w = m.AddWeights(3 * 8, seed), b = m.AddWeights(8, seed + 1);
    m.nodes.push_back(MakeNode(Op::Conv, x, -1, y, 1, 1, 0, 0, w, b, 1, 1));
    m.outputs[0] = y;
    return m;
  };
  const TestModel one = build(5), same = build(5), other = build(6);
  fxnn::Net a, b, c;
  ASSERT_TRUE(a.Load(one.Def()));
  ASSERT_TRUE(b.Load(same.Def()));
  ASSERT_TRUE(c.Load(other.Def()));
  EXPECT_EQ(a.nodes[0].w.data(), b.nodes[0].w.data());
  EXPECT_NE(a.nodes[0].w.data(), c.nodes[0].w.data());
  EXPECT_NE(Values(a.nodes[0].w), Values(c.nodes[0].w));
}

TEST(Weights, ThreadsLoadingAtOnceShareOneCopy) {
  const size_t before = fxnn::HeldWeights();
  constexpr int kThreads = 4;
  std::vector<fxnn::Net> seg(kThreads), face(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        seg[i].Load(fxnn::seg_land_model);
        face[i].Load(fxnn::face_sr_model);
        face[i].Run();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fxnn::HeldWeights(), before + 2);
  for (int i = 1; i < kThreads; ++i) {
    EXPECT_EQ(FirstFilters(seg[i]), FirstFilters(seg[0]));
    EXPECT_EQ(FirstFilters(face[i]), FirstFilters(face[0]));
  }
}

}  // namespace
}  // namespace fxnn_test
