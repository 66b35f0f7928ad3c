// The generated tables of the three embedded networks against the tables rebuilt from the
// construction rules (model_builder), record for record, plus the figures that characterise each
// network: operation counts, distinctive records, blob size and checksum, memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "fxnn/model_def.h"
#include "fxnn/models/model_tables.h"
#include "model_builder.h"

namespace {

using fxnn::ModelDef;
using fxnn::NodeDef;
using fxnn::TensorDef;
using fxnn_test::BuiltModel;

// Expected figures of one network, written as literals so that they depend neither on the embedded
// record nor on the builder. `build` supplies the second, rule-based set of tables.
struct ModelCase {
  const char* name;
  const ModelDef* model;
  const TensorDef* tensors;  // the named tables, which the record must point at
  const NodeDef* nodes;
  const uint16_t* weights;
  BuiltModel (*build)();
  int32_t numTensors, numNodes, numWeights;
  TensorDef in, out0, out1;  // out1 all zero for a one-output model
  // Tensor indices; an unused second slot holds -1.
  int32_t outputs[2], numOutputs;
  uint64_t blobFnv1a;       // FNV-1a 64 over the blob's little-endian bytes
  int64_t activationBytes;  // one float buffer per tensor
  // For seg_sq this is the 72-channel expansion at 64 x 64: 64 * 64 * 72 = 294912.
  int64_t largestTensor;    // floats
  int64_t weightBytes;      // decoded blob, 4 bytes per word
  std::map<int32_t, int> opCounts;
};

// Arguments are height, then width. These wrappers give the builders one common signature, so that
// ModelCase can hold a plain function pointer.
BuiltModel BuildSq() { return fxnn_test::BuildSegmentation(256, 256, true); }
BuiltModel BuildLand() { return fxnn_test::BuildSegmentation(144, 256, false); }
BuiltModel BuildFace() { return fxnn_test::BuildFaceDetector(); }

// The counts add up to the 136 nodes. The 43 convolutions are 1 stem, 2 in each of 8 encoder
// blocks, 2 in each of 6 gates, 2 after the encoder and 4 in each of 3 decoder stages. This map
// and the next must stay above kCases, which copies them during start-up in order of definition.
const std::map<int32_t, int> kSegOps = {
    {fxnn::Conv, 43},    {fxnn::DwConv, 11}, {fxnn::HardSwish, 11}, {fxnn::Relu, 22},
    {fxnn::Sigmoid, 11}, {fxnn::Add, 14},    {fxnn::Mul, 10},       {fxnn::GlobalAvgPool, 10},
    {fxnn::Resize, 3},   {fxnn::TConv, 1}};
// Adds up to 90 nodes. Of the 16 blocks, 3 have stride 2 and so a MaxPool, and 11 raise the
// channel count and so have a Pad.
const std::map<int32_t, int> kFaceOps = {
    {fxnn::Conv, 21},   {fxnn::DwConv, 16}, {fxnn::Relu, 17},    {fxnn::Add, 16},
    {fxnn::MaxPool, 3}, {fxnn::Pad, 11},    {fxnn::Reshape, 4},  {fxnn::Concat, 2}};

const ModelCase kCases[] = {
    {"seg_sq", &fxnn::seg_sq_model, fxnn::seg_sq_tensors, fxnn::seg_sq_nodes,
     fxnn::seg_sq_weights, BuildSq, 137, 136, 106401, {1, 256, 256, 3}, {1, 256, 256, 1},
     {0, 0, 0, 0}, {136, -1}, 1, 0xd88839a65a5a662cull, 29960096, 294912, 425604, kSegOps},
    {"seg_land", &fxnn::seg_land_model, fxnn::seg_land_tensors, fxnn::seg_land_nodes,
     fxnn::seg_land_weights, BuildLand, 137, 136, 106401, {1, 144, 256, 3}, {1, 144, 256, 1},
     {0, 0, 0, 0}, {136, -1}, 1, 0xce7a617472beb366ull, 16856992, 165888, 425604, kSegOps},
    {"face_sr", &fxnn::face_sr_model, fxnn::face_sr_tensors, fxnn::face_sr_nodes,
     fxnn::face_sr_weights, BuildFace, 91, 90, 101390, {1, 128, 128, 3}, {1, 1, 896, 16},
     {1, 1, 896, 1}, {90, 89}, 2, 0xf694c801399f9fa5ull, 9898496, 114688, 405560, kFaceOps},
};

std::string Str(const TensorDef& t) {
  return std::to_string(t.n) + "x" + std::to_string(t.h) + "x" + std::to_string(t.w) + "x" +
         std::to_string(t.c);
}

// Prints the fields in the order used by the braces in kTelling, so a printed record can be
// compared with an expected one by position. Same relies on this text: a field left out of the
// array would no longer be compared, and the array size and the loop bound must change together.
std::string Str(const NodeDef& n) {
  const int32_t f[12] = {n.op,      n.in0, n.in1,  n.out,  n.strideW, n.strideH,
                         n.padValid, n.act, n.wOff, n.bOff, n.kh,      n.kw};
  std::string s = "{";
  for (int i = 0; i < 12; ++i) s += (i ? ", " : "") + std::to_string(f[i]);
  return s + "}";
}

bool Same(const TensorDef& a, const TensorDef& b) {
  return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

// Equal text means equal fields, since the separators keep neighbouring numbers apart.
bool Same(const NodeDef& a, const NodeDef& b) { return Str(a) == Str(b); }

class ModelTables : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelTables, RecordMatchesInterface) {
  const ModelCase& c = GetParam();
  const ModelDef& m = *c.model;
  // Compares addresses, not contents: the record must refer to the named tables themselves.
  EXPECT_EQ(m.tensors, c.tensors);
  EXPECT_EQ(m.nodes, c.nodes);
  EXPECT_EQ(m.weights, c.weights);
  EXPECT_EQ(m.numTensors, c.numTensors);
  EXPECT_EQ(m.numNodes, c.numNodes);
  EXPECT_EQ(m.numWeights, c.numWeights);
  EXPECT_EQ(m.input, 0);
  EXPECT_EQ(m.numOutputs, c.numOutputs);
  EXPECT_EQ(m.outputs[0], c.outputs[0]);
  EXPECT_EQ(m.outputs[1], c.outputs[1]);
  // Repeats the count as an ASSERT, because the lines below index the table and must not run with
  // a wrong size.
  ASSERT_EQ(m.numTensors, c.numTensors);
  EXPECT_TRUE(Same(m.tensors[0], c.in)) << Str(m.tensors[0]);
  EXPECT_TRUE(Same(m.tensors[c.outputs[0]], c.out0)) << Str(m.tensors[c.outputs[0]]);
  // A one-output network has -1 in the second slot, which must not be used as an index.
  if (c.numOutputs == 2) {
    EXPECT_TRUE(Same(m.tensors[c.outputs[1]], c.out1)) << Str(m.tensors[c.outputs[1]]);
  }
}

// Rebuilds the tables and compares them entry by entry. Weight offsets accumulate, so one wrong
// filter size also shifts the offsets of the weighted nodes after it; when many records differ,
// look at the first.
TEST_P(ModelTables, EqualsTablesBuiltFromTheRules) {
  const ModelCase& c = GetParam();
  const ModelDef& m = *c.model;
  const BuiltModel b = c.build();
  // Both sizes must match before the loops, which index the built vectors up to the embedded
  // counts.
  ASSERT_EQ(static_cast<int32_t>(b.tensors.size()), m.numTensors) << c.name;
  ASSERT_EQ(static_cast<int32_t>(b.nodes.size()), m.numNodes) << c.name;
  EXPECT_EQ(b.numWeights, m.numWeights) << c.name << ": last bias block must end the blob";
  EXPECT_EQ(b.input, m.input);
  EXPECT_EQ(b.numOutputs, m.numOutputs);
  EXPECT_EQ(b.outputs[0], m.outputs[0]);
  EXPECT_EQ(b.outputs[1], m.outputs[1]);
  for (int32_t i = 0; i < m.numTensors; ++i) {
    EXPECT_TRUE(Same(b.tensors[i], m.tensors[i]))
        << c.name << " tensor " << i << ": rules " << Str(b.tensors[i]) << ", embedded "
        << Str(m.tensors[i]);
  }
  for (int32_t k = 0; k < m.numNodes; ++k) {
    EXPECT_TRUE(Same(b.nodes[k], m.nodes[k]))
        << c.name << " node " << k << ": rules " << Str(b.nodes[k]) << ", embedded "
        << Str(m.nodes[k]);
  }
}

TEST_P(ModelTables, OperationCountsAndCommonFields) {
  const ModelCase& c = GetParam();
  const ModelDef& m = *c.model;
  std::map<int32_t, int> counts;
  for (int32_t k = 0; k < m.numNodes; ++k) {
    const NodeDef& n = m.nodes[k];
    ++counts[n.op];
    EXPECT_EQ(n.out, k + 1) << c.name << " node " << k;
    // Inputs must be older than the output, so running the nodes in table order finds each input
    // already computed. An absent second input, -1, passes as well.
    EXPECT_LT(n.in0, n.out) << c.name << " node " << k;
    EXPECT_LT(n.in1, n.out) << c.name << " node " << k;
    EXPECT_EQ(n.act, 0) << c.name << " node " << k;
    const bool weighted = n.op == fxnn::Conv || n.op == fxnn::DwConv || n.op == fxnn::TConv;
    if (weighted) {
      EXPECT_GE(n.bOff, 0) << c.name << " node " << k;
    }
  }
  // Comparing whole maps also catches an operation that is missing from the expected list.
  EXPECT_EQ(counts, c.opCounts) << c.name;
  for (int32_t i = 0; i < m.numTensors; ++i) EXPECT_EQ(m.tensors[i].n, 1) << c.name << " " << i;
}

TEST_P(ModelTables, BlobChecksumAndValues) {
  const ModelCase& c = GetParam();
  const ModelDef& m = *c.model;
  // FNV-1a starts from this offset basis; each byte is XORed in before the multiplication, which
  // wraps modulo 2^64.
  uint64_t h = 0xcbf29ce484222325ull;
  int subnormals = 0, special = 0;
  for (int32_t i = 0; i < m.numWeights; ++i) {
    const uint16_t w = m.weights[i];
    // Splitting by value, low byte first, gives the same checksum on hosts of either byte order.
    for (uint8_t byte : {static_cast<uint8_t>(w & 0xff), static_cast<uint8_t>(w >> 8)}) {
      h = (h ^ byte) * 0x100000001b3ull;
    }
    // Bits 10 to 14 are the binary16 exponent. Exponent 0 with a nonzero fraction is a subnormal,
    // while a plain zero is not counted; exponent 31 marks infinities and NaNs.
    const int e = (w >> 10) & 31;
    subnormals += e == 0 && (w & 0x3ff) != 0;
    special += e == 31;
  }
  EXPECT_EQ(h, c.blobFnv1a) << c.name << std::hex << ": got 0x" << h;
  EXPECT_EQ(special, 0) << c.name << ": infinities or NaNs in the blob";
  EXPECT_GT(subnormals, 0) << c.name << ": subnormal weights were expected to survive conversion";
}

// Derives the memory figures from the shapes alone, counting the input tensor too and assuming
// that no two tensors share memory.
TEST_P(ModelTables, MemoryFigures) {
  const ModelCase& c = GetParam();
  const ModelDef& m = *c.model;
  int64_t bytes = 0, largest = 0;
  for (int32_t i = 0; i < m.numTensors; ++i) {
    const TensorDef& t = m.tensors[i];
    // The first factor is widened so that the product is computed in 64 bits.
    const int64_t n = int64_t{t.n} * t.h * t.w * t.c;
    bytes += n * 4;
    largest = std::max(largest, n);
  }
  EXPECT_EQ(bytes, c.activationBytes) << c.name;
  EXPECT_EQ(largest, c.largestTensor) << c.name;
  EXPECT_EQ(int64_t{m.numWeights} * 4, c.weightBytes) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Embedded, ModelTables, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ModelCase>& i) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs a distinct name per case, which also binds new entries of
                           // kCases.
                           return std::string(i.param.name);
                         });

// One hand-written record. `node` indexes the node table, so its output tensor is node + 1.
struct TellingRecord {
  const ModelDef* model;
  const char* what;
  int32_t node;
  NodeDef expect;
};

// Records that identify each network's structure at a glance.
const TellingRecord kTelling[] = {
    {&fxnn::seg_sq_model, "stem convolution", 0, {1, 0, -1, 1, 2, 2, 0, 0, 0, 432, 3, 3}},
    {&fxnn::seg_land_model, "stem convolution", 0, {1, 0, -1, 1, 2, 2, 0, 0, 0, 432, 3, 3}},
    {&fxnn::seg_sq_model, "first SE reduction", 7, {1, 7, -1, 8, 1, 1, 1, 0, 880, 1008, 1, 1}},
    {&fxnn::seg_land_model, "first SE reduction", 7, {1, 7, -1, 8, 1, 1, 1, 0, 880, 1008, 1, 1}},
    {&fxnn::seg_sq_model, "whole-image pooling", 6, {9, 6, -1, 7, 64, 64, 1, 0, 0, 0, 64, 64}},
    {&fxnn::seg_land_model, "whole-image pooling", 6, {9, 6, -1, 7, 0, 0, 0, 0, 0, 0, 0, 0}},
    {&fxnn::seg_sq_model, "first up-sampling", 89, {12, 89, -1, 90, 0, 1, 0, 0, 0, 0, 0, 0}},
    {&fxnn::seg_land_model, "first up-sampling", 89, {12, 89, -1, 90, 0, 1, 0, 0, 0, 0, 0, 0}},
    {&fxnn::seg_sq_model, "transposed convolution", 134,
     {16, 134, -1, 135, 2, 2, 1, 0, 106336, 106400, 2, 2}},
    {&fxnn::seg_land_model, "transposed convolution", 134,
     {16, 134, -1, 135, 2, 2, 1, 0, 106336, 106400, 2, 2}},
    {&fxnn::face_sr_model, "channel padding 24 -> 28", 8, {13, 6, -1, 9, 0, 0, 0, 0, 0, 4, 0, 0}},
    {&fxnn::face_sr_model, "shortcut pooling", 12, {11, 11, -1, 13, 2, 2, 0, 0, 0, 0, 2, 2}},
    {&fxnn::face_sr_model, "score concatenation", 88, {15, 85, 86, 89, 1, 0, 0, 0, 0, 0, 0, 0}},
    {&fxnn::face_sr_model, "regressor concatenation", 89,
     {15, 87, 88, 90, 1, 0, 0, 0, 0, 0, 0, 0}},
};

// A plain TEST, listed under ModelTables, whereas the parameterised ones appear under
// Embedded/ModelTables; a filter for one prefix does not select the other.
TEST(ModelTables, TellingRecords) {
  for (const TellingRecord& t : kTelling) {
    // Stops before an index beyond the node table is read.
    ASSERT_LT(t.node, t.model->numNodes) << t.what;
    EXPECT_TRUE(Same(t.model->nodes[t.node], t.expect))
        << t.what << " (node " << t.node << "): embedded " << Str(t.model->nodes[t.node])
        << ", expected " << Str(t.expect);
  }
}

// Stride-2 layers halve even sizes exactly and every decoder resize restores its skip's size.
TEST(ModelTables, LandscapeSizesHalveAndDoubleExactly) {
  // The height is the tight case: 144 goes 72, 36, 18, 9 through the four stride-2 layers, and the
  // decoder returns through 18 and 36 to 72. The odd 9 could not be halved again without rounding,
  // and doubling would then miss the skip's size.
  const ModelDef& m = fxnn::seg_land_model;
  for (int32_t k = 0; k < m.numNodes; ++k) {
    const NodeDef& n = m.nodes[k];
    const TensorDef& in = m.tensors[n.in0];
    const TensorDef& out = m.tensors[n.out];
    // Testing strideH is enough to pick these layers, as the builder writes one stride to both
    // axes.
    if ((n.op == fxnn::Conv || n.op == fxnn::DwConv) && n.strideH == 2) {
      EXPECT_EQ(in.h % 2, 0) << "node " << k;
      EXPECT_EQ(in.w % 2, 0) << "node " << k;
      EXPECT_EQ(out.h * 2, in.h) << "node " << k;
      EXPECT_EQ(out.w * 2, in.w) << "node " << k;
    }
    if (n.op == fxnn::Resize) {
      EXPECT_EQ(out.h, in.h * 2) << "node " << k;
      EXPECT_EQ(out.w, in.w * 2) << "node " << k;
    }
  }
}

}  // namespace
