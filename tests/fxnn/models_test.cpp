// The embedded networks with their real weights: table sizes and shapes after Load, every
// weighted node against the reference loops, outputs in range, and all paths giving equal bits.
#include <gtest/gtest.h>

#include <cmath>

#include "fxnn/models/model_tables.h"
#include "reference.h"
#include "test_util.h"

namespace fxnn_test {
namespace {

// Expected tables for one embedded network. out0 and out1 are tensor indices, and first and second
// are the shapes of those tensors. Where both indices are equal, as in the two rows with 136
// twice, the second slot repeats the first.
struct ModelRow {
  const char* name;
  const fxnn::ModelDef* def;
  size_t tensors, nodes;
  int out0, out1;
  fxnn::TensorDef input, first, second;
};

const ModelRow kModels[] = {
    {"seg_sq",
     &fxnn::seg_sq_model,
     137,
     136,
     136,
     136,
     {1, 256, 256, 3},
     {1, 256, 256, 1},
     {1, 256, 256, 1}},
    {"seg_land",
     &fxnn::seg_land_model,
     137,
     136,
     136,
     136,
     {1, 144, 256, 3},
     {1, 144, 256, 1},
     {1, 144, 256, 1}},
    {"face_sr",
     &fxnn::face_sr_model,
     91,
     90,
     90,
     89,
     {1, 128, 128, 3},
     {1, 1, 896, 16},
     {1, 1, 896, 1}},
};

bool SameShape(const fxnn::TensorDef& a, const fxnn::TensorDef& b) {
  return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

// A picture with structure (gradients and a disc) in the model's input range.
std::vector<float> Picture(const fxnn::TensorDef& t, bool face) {
  std::vector<float> v(static_cast<size_t>(t.h) * t.w * t.c);
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      // Offsets are divided by their own side, so the disc has a radius of sqrt(0.06), about 0.245
      // of each side, and becomes an ellipse on a picture that is not square.
      const float dy = (y - t.h * 0.5f) / t.h, dx = (x - t.w * 0.5f) / t.w;
      const bool disc = dx * dx + dy * dy < 0.06f;
      for (int k = 0; k < t.c; ++k) {
        // Inside the disc the three channels are 0.8, 0.6 and 0.4. Outside, a ramp wraps at 256: x
        // 10, y 5, k 1 gives (20 + 15) / 255, about 0.137.
        const float u =
            disc ? 0.8f - 0.2f * k : static_cast<float>((x * (k + 1) + y * 3) % 256) / 255.0f;
        // The face model takes -1 to 1, so 0 maps to -1 and 1 stays 1; the others take 0 to 1
        // unchanged.
        v[(static_cast<size_t>(y) * t.w + x) * t.c + k] = face ? u * 2.0f - 1.0f : u;
      }
    }
  return v;
}

TEST(Models, LoadGivesTheDeclaredTables) {
  for (const ModelRow& r : kModels) {
    SCOPED_TRACE(r.name);
    fxnn::Net net;
    ASSERT_TRUE(net.Load(*r.def));
    EXPECT_EQ(net.tensors.size(), r.tensors);
    EXPECT_EQ(net.buffers.size(), r.tensors);
    EXPECT_EQ(net.nodes.size(), r.nodes);
    EXPECT_EQ(net.input, 0);
    EXPECT_EQ(net.outputs[0], r.out0);
    EXPECT_EQ(net.outputs[1], r.out1);
    EXPECT_TRUE(SameShape(net.tensors[0], r.input));
    EXPECT_TRUE(SameShape(net.tensors[r.out0], r.first));
    EXPECT_TRUE(SameShape(net.tensors[r.out1], r.second));
    for (const auto& b : net.buffers)
      for (float v : b) ASSERT_EQ(v, 0.0f);
  }
}

// The first runnable path is checked node by node against the reference loops and its outputs are
// kept. Later paths are compared with those outputs bit for bit, which avoids repeating the slow
// reference pass.
TEST(Models, RunsMatchReferenceAndAgreeAcrossPaths) {
  PathRestorer restore;
  for (const ModelRow& r : kModels) {
    SCOPED_TRACE(r.name);
    const bool face = r.def == &fxnn::face_sr_model;
    std::vector<float> out0, out1;
    for (fxnn::CpuPath path : RunnablePaths()) {
      SCOPED_TRACE(fxnn::CpuPathName(path));
      ASSERT_TRUE(fxnn::SetCpuPath(path));
      fxnn::Net net;
      // CheckWeightedNodes looks at tensors in the middle of the network after Run, so each one
      // needs memory that later nodes do not reuse.
      ASSERT_TRUE(net.Load(*r.def, fxnn::TensorMemory::OnePerTensor));
      Assign(net.buffers[net.input], Picture(net.tensors[0], face));
      net.Run();
      // An empty out0 marks the first path; it is filled below, so this branch is taken once per
      // model.
      if (out0.empty()) {
        EXPECT_EQ(CheckWeightedNodes(net), "");
        out0 = Values(net.buffers[net.outputs[0]]);
        out1 = Values(net.buffers[net.outputs[1]]);
        // A NaN fails both range comparisons, so the segmentation branch rejects it without a
        // separate test.
        for (float v : out0) ASSERT_TRUE(face ? std::isfinite(v) : (v >= 0.0f && v <= 1.0f)) << v;
        for (float v : out1) ASSERT_TRUE(std::isfinite(v)) << v;
        continue;
      }
      EXPECT_EQ(BitDiff(net.buffers[net.outputs[0]], out0), "");
      EXPECT_EQ(BitDiff(net.buffers[net.outputs[1]], out1), "");
    }
  }
}

}  // namespace
}  // namespace fxnn_test
