// Loading the embedded networks: counts, interface, zeroed buffers of the documented sizes, and
// decoded weights that equal the blob words (checked with an independent binary16 decoder).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"

namespace {

struct LoadCase {
  const char* name;
  const fxnn::ModelDef* model;
  size_t nodes, tensors;
  int32_t outputs[2];
  int64_t bufferBytes;
  size_t plannedBytes;  // at most this much tensor memory with TensorMemory::Planned
};

const LoadCase kCases[] = {
    {"seg_sq", &fxnn::seg_sq_model, 136, 137, {136, 136}, 29960096, 5300000},
    {"seg_land", &fxnn::seg_land_model, 136, 137, {136, 136}, 16856992, 3000000},
    {"face_sr", &fxnn::face_sr_model, 90, 91, {90, 89}, 9898496, 2900000},
};

// binary16 -> float by arithmetic rather than bit manipulation, so the two decoders are
// independent; exact for every finite value.
float Decode(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 0x3ff;
  const float v = e == 0 ? std::ldexp(static_cast<float>(m), -24)
                         : std::ldexp(static_cast<float>(m + 1024), e - 25);
  return (h & 0x8000) ? -v : v;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ModelLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ModelLoad, CountsInterfaceAndBuffers) {
  const LoadCase& c = GetParam();
  fxnn::Net net;
  EXPECT_TRUE(net.nodes.empty());
  EXPECT_TRUE(net.Load(*c.model));
  ASSERT_EQ(net.nodes.size(), c.nodes) << c.name;
  ASSERT_EQ(net.buffers.size(), c.tensors) << c.name;
  ASSERT_EQ(net.tensors.size(), c.tensors) << c.name;
  EXPECT_EQ(net.input, 0);
  EXPECT_EQ(net.outputs[0], c.outputs[0]) << c.name;
  EXPECT_EQ(net.outputs[1], c.outputs[1]) << c.name;
  int64_t bytes = 0;
  for (size_t i = 0; i < net.buffers.size(); ++i) {
    const fxnn::TensorDef& t = net.tensors[i];
    ASSERT_EQ(net.buffers[i].size(), static_cast<size_t>(t.n) * t.h * t.w * t.c)
        << c.name << " tensor " << i;
    bytes += static_cast<int64_t>(net.buffers[i].size() * sizeof(float));
    for (float v : net.buffers[i]) {
      if (v != 0.0f) {
        ADD_FAILURE() << c.name << " tensor " << i << " not zero after loading";
        break;
      }
    }
  }
  EXPECT_EQ(bytes, c.bufferBytes) << c.name;
  // Tensors whose values are not needed at once share memory: a fraction of one buffer each
  // (whose memory is at least the documented sum, with each tensor on a 64-byte line).
  EXPECT_LE(net.TensorBytes(), c.plannedBytes) << c.name;
  fxnn::Net apart;
  apart.Load(*c.model, fxnn::TensorMemory::OnePerTensor);
  EXPECT_GE(static_cast<int64_t>(apart.TensorBytes()), c.bufferBytes) << c.name;
}

TEST_P(ModelLoad, DecodedWeightsEqualTheBlob) {
  const LoadCase& c = GetParam();
  const fxnn::ModelDef& m = *c.model;
  fxnn::Net net;
  net.Load(m);
  int64_t decoded = 0;
  for (size_t k = 0; k < net.nodes.size(); ++k) {
    const fxnn::Net::Node& n = net.nodes[k];
    if (n.op != fxnn::Conv && n.op != fxnn::DwConv && n.op != fxnn::TConv) {
      EXPECT_TRUE(n.w.empty() && n.b.empty()) << c.name << " node " << k;
      continue;
    }
    const int32_t cin = n.op == fxnn::DwConv ? 1 : net.tensors[n.in0].c;
    const int32_t cout = net.tensors[n.out].c;
    const size_t count = static_cast<size_t>(n.kh) * n.kw * cin * cout;
    ASSERT_EQ(n.w.size(), count) << c.name << " node " << k;
    ASSERT_EQ(n.b.size(), static_cast<size_t>(cout)) << c.name << " node " << k;
    decoded += static_cast<int64_t>(n.w.size() + n.b.size());
    int wrong = 0;
    for (int32_t o = 0; o < cout; ++o) wrong += !SameBits(n.b[o], Decode(m.weights[n.bOff + o]));
    if (n.op == fxnn::Conv) {
      // Blob [cout][kh][kw][cin] -> loaded [kh][kw][cin][cout].
      const int32_t taps = n.kh * n.kw;
      for (int32_t o = 0; o < cout; ++o)
        for (int32_t t = 0; t < taps; ++t)
          for (int32_t i = 0; i < cin; ++i)
            wrong += !SameBits(n.w[(static_cast<size_t>(t) * cin + i) * cout + o],
                               Decode(m.weights[n.wOff + (o * taps + t) * cin + i]));
    } else {
      for (size_t i = 0; i < count; ++i) wrong += !SameBits(n.w[i], Decode(m.weights[n.wOff + i]));
    }
    EXPECT_EQ(wrong, 0) << c.name << " node " << k << " op " << n.op;
  }
  EXPECT_EQ(decoded, m.numWeights) << c.name << ": every blob word decoded once";
}

INSTANTIATE_TEST_SUITE_P(Embedded, ModelLoad, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoadCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
