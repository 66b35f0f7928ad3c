// Construction rules of the embedded networks, written out as code. Node k writes tensor k + 1;
// weight blocks are allotted in node order, filters then biases; unmentioned fields are 0.
#include "model_builder.h"

#include <algorithm>

namespace fxnn_test {
namespace {

using fxnn::NodeDef;
using fxnn::TensorDef;

constexpr int32_t kSame = 0;
constexpr int32_t kValid = 1;

// Rounds up for a >= 0 and b > 0: CeilDiv(9, 2) = (9 + 1) / 2 = 5, while 144 halves to exactly 72.
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Widening the first factor makes the whole product 64-bit.
int64_t Elements(const TensorDef& t) { return int64_t{t.n} * t.h * t.w * t.c; }

// Each layer method fills a NodeDef, takes weight space through Allot if it has weights, and
// passes record and output shape to Emit, which returns the new tensor's index for use as a later
// input. Call order is therefore record order: swapping two calls, even unrelated ones, changes
// indices and can move weight offsets.
class Graph {
 public:
  Graph(int32_t h, int32_t w, int32_t c) { m_.tensors.push_back({1, h, w, c}); }

  // The reference points into a vector that Emit grows, so it may dangle after the next layer is
  // added; finish with it or copy the shape first.
  const TensorDef& Shape(int32_t t) const { return m_.tensors[t]; }

  // The output size is the one for kSame. Callers pass kValid only with a 1 x 1 window at stride
  // 1, where both paddings keep the size; a larger kValid window would need another formula.
  int32_t Conv(int32_t x, int32_t cout, int32_t k, int32_t stride, int32_t pad) {
    const TensorDef& in = Shape(x);
    NodeDef n = Window(fxnn::Conv, x, k, stride, pad);
    Allot(n, k * k * in.c * cout, cout);
    return Emit(n, {1, CeilDiv(in.h, stride), CeilDiv(in.w, stride), cout});
  }

  int32_t DwConv(int32_t x, int32_t k, int32_t stride) {
    const TensorDef& in = Shape(x);
    NodeDef n = Window(fxnn::DwConv, x, k, stride, kSame);
    Allot(n, k * k * in.c, in.c);
    return Emit(n, {1, CeilDiv(in.h, stride), CeilDiv(in.w, stride), in.c});
  }

  // Without padding the output side is (in - 1) * stride + k, which equals in * stride only when k
  // == stride, as in the one call with 2 and 2.
  int32_t TConv(int32_t x, int32_t cout, int32_t k, int32_t stride) {
    const TensorDef& in = Shape(x);
    NodeDef n = Window(fxnn::TConv, x, k, stride, kValid);
    Allot(n, k * k * in.c * cout, cout);
    return Emit(n, {1, in.h * stride, in.w * stride, cout});
  }

  int32_t MaxPool(int32_t x, int32_t k, int32_t stride) {
    const TensorDef& in = Shape(x);
    const NodeDef n = Window(fxnn::MaxPool, x, k, stride, kSame);
    return Emit(n, {1, CeilDiv(in.h, stride), CeilDiv(in.w, stride), in.c});
  }

  int32_t Unary(fxnn::Op op, int32_t x) { return Emit(Node(op, x), Shape(x)); }

  // Add and Mul take the shape of their larger input.
  int32_t Binary(fxnn::Op op, int32_t a, int32_t b) {
    NodeDef n = Node(op, a);
    n.in1 = b;
    // On equal sizes the first input's shape is taken. For a 64 x 64 x 16 map times a 1 x 1 x 16
    // gate the map's shape wins, in either operand order.
    return Emit(n, Elements(Shape(a)) >= Elements(Shape(b)) ? Shape(a) : Shape(b));
  }

  int32_t GlobalAvgPool(int32_t x, bool params) {
    const TensorDef in = Shape(x);
    NodeDef n = Node(fxnn::GlobalAvgPool, x);
    if (params) {
      // Window and step both span the whole input, e.g. 64 and 64 for a 64 x 64 map, so exactly
      // one window fits.
      n.strideW = n.kw = in.w;
      n.strideH = n.kh = in.h;
      n.padValid = kValid;
    }
    return Emit(n, {1, 1, 1, in.c});
  }

  // Bilinear, align corners off, half-pixel centres on.
  int32_t Resize(int32_t x, int32_t h, int32_t w) {
    NodeDef n = Node(fxnn::Resize, x);
    // Resize has no window to move: strideH holds a flag here, and strideW stays 0.
    n.strideH = 1;
    return Emit(n, {1, h, w, Shape(x).c});
  }

  int32_t PadChannelsBehind(int32_t x, int32_t extra) {
    TensorDef out = Shape(x);
    out.c += extra;
    NodeDef n = Node(fxnn::Pad, x);
    // Pad owns no weights, so bOff is free to carry the number of added channels.
    n.bOff = extra;
    return Emit(n, out);
  }

  int32_t Reshape(int32_t x, TensorDef shape) { return Emit(Node(fxnn::Reshape, x), shape); }

  // Axis field 1: the second tensor's elements follow the first's.
  int32_t Append(int32_t a, int32_t b) {
    NodeDef n = Node(fxnn::Concat, a);
    n.in1 = b;
    n.strideW = 1;
    TensorDef out = Shape(a);
    out.w += Shape(b).w;
    return Emit(n, out);
  }

  BuiltModel Finish(std::vector<int32_t> outputs) {
    m_.numOutputs = static_cast<int32_t>(outputs.size());
    // Slots without an output keep their -1, which the table comparison expects for a one-output
    // network.
    for (size_t i = 0; i < outputs.size() && i < 2; ++i) m_.outputs[i] = outputs[i];
    return m_;
  }

 private:
  static NodeDef Node(fxnn::Op op, int32_t in0) {
    NodeDef n{};
    n.op = op;
    n.in0 = in0;
    // Tensor 0 is a valid input, so "no second input" needs -1 rather than 0.
    n.in1 = -1;
    return n;
  }

  // A k x k window moved by `stride` on both axes.
  static NodeDef Window(fxnn::Op op, int32_t in0, int32_t k, int32_t stride, int32_t pad) {
    NodeDef n = Node(op, in0);
    n.strideW = n.strideH = stride;
    n.padValid = pad;
    n.kh = n.kw = k;
    return n;
  }

  void Allot(NodeDef& n, int32_t filterWords, int32_t biasWords) {
    // numWeights is the running end of the blob. The 3 x 3 stem from 3 to 16 channels gets filters
    // at 0 and biases at 3 * 3 * 3 * 16 = 432, and leaves 448 as the next start. Call it before
    // Emit, which stores a copy of the node.
    n.wOff = m_.numWeights;
    n.bOff = n.wOff + filterWords;
    m_.numWeights = n.bOff + biasWords;
  }

  int32_t Emit(NodeDef n, TensorDef out) {
    // The index is read before the push. The constructor has already stored the network input as
    // tensor 0, so the first node gets 1.
    n.out = static_cast<int32_t>(m_.tensors.size());
    m_.tensors.push_back(out);
    m_.nodes.push_back(n);
    return n.out;
  }

  BuiltModel m_;
};

struct SegBlock {
  int32_t expanded, out, kernel, stride;
  fxnn::Op act;
  int32_t se;  // reduced channels of the squeeze-excitation stage, 0 when none
  bool residual;
};

// A residual row needs stride 1 and the same `out` as the row before it, since its input is added
// to its projection element by element.
constexpr SegBlock kSegBlocks[] = {
    {16, 16, 3, 2, fxnn::Relu, 8, false},       {72, 24, 3, 2, fxnn::Relu, 0, false},
    {88, 24, 3, 1, fxnn::Relu, 0, true},        {96, 32, 5, 2, fxnn::HardSwish, 24, false},
    {128, 32, 5, 1, fxnn::HardSwish, 32, true}, {128, 32, 5, 1, fxnn::HardSwish, 32, true},
    {96, 32, 5, 1, fxnn::HardSwish, 24, true},  {96, 32, 5, 1, fxnn::HardSwish, 24, true},
};

// Widens with a 1 x 1 convolution, filters each channel, optionally scales the channels by a gate
// computed from their averages, then projects to b.out without an activation. The gate must come
// back to b.expanded channels to match the map it multiplies.
int32_t SegEncoderBlock(Graph& g, int32_t x, const SegBlock& b, bool poolParams) {
  int32_t e = g.Unary(b.act, g.Conv(x, b.expanded, 1, 1, kSame));
  e = g.Unary(b.act, g.DwConv(e, b.kernel, b.stride));
  if (b.se > 0) {
    int32_t s = g.GlobalAvgPool(e, poolParams);
    s = g.Unary(fxnn::Relu, g.Conv(s, b.se, 1, 1, kValid));
    s = g.Unary(fxnn::Sigmoid, g.Conv(s, b.expanded, 1, 1, kValid));
    e = g.Binary(fxnn::Mul, e, s);
  }
  const int32_t proj = g.Conv(e, b.out, 1, 1, kSame);
  return b.residual ? g.Binary(fxnn::Add, proj, x) : proj;
}

// Brings x to the skip's size and to c channels, then gates the skip with weights computed from
// the sum of both. `u` enters twice: once to form the gate and once added to the gated skip. c
// must equal the skip's channel count for these additions to match.
int32_t SegDecoderStage(Graph& g, int32_t x, int32_t skip, int32_t c, bool poolParams) {
  const TensorDef s = g.Shape(skip);
  const int32_t u = g.Conv(g.Resize(x, s.h, s.w), c, 1, 1, kValid);
  const int32_t a = g.Binary(fxnn::Add, skip, u);
  int32_t gate = g.GlobalAvgPool(a, poolParams);
  gate = g.Unary(fxnn::Relu, g.Conv(gate, c, 1, 1, kValid));
  gate = g.Unary(fxnn::Sigmoid, g.Conv(gate, c, 1, 1, kValid));
  const int32_t b = g.Binary(fxnn::Add, g.Binary(fxnn::Mul, skip, gate), u);
  const int32_t r = g.Unary(fxnn::Relu, g.Conv(b, c, 1, 1, kValid));
  const int32_t d = g.Unary(fxnn::Relu, g.DwConv(r, 3, 1));
  return g.Binary(fxnn::Add, r, d);
}

struct FaceBlock {
  int32_t out, stride;
};

constexpr FaceBlock kFaceBlocks[] = {
    {24, 1}, {28, 1}, {32, 2}, {36, 1}, {42, 1}, {48, 2}, {56, 1}, {64, 1},
    {72, 1}, {80, 1}, {88, 1}, {96, 2}, {96, 1}, {96, 1}, {96, 1}, {96, 1},
};

// The operation order fixes the records: depthwise, pooling if any, 1 x 1 convolution, padding if
// any, then the sum with the shortcut as first input. A block may keep or raise the channel count
// but not lower it, as the shortcut can only be padded.
int32_t FaceBlockRule(Graph& g, int32_t x, const FaceBlock& b) {
  const int32_t cin = g.Shape(x).c;
  const int32_t y = g.DwConv(x, 3, b.stride);
  int32_t shortcut = b.stride == 2 ? g.MaxPool(x, 2, 2) : x;
  const int32_t z = g.Conv(y, b.out, 1, 1, kValid);
  if (b.out > cin) shortcut = g.PadChannelsBehind(shortcut, b.out - cin);
  return g.Unary(fxnn::Relu, g.Binary(fxnn::Add, shortcut, z));
}

}  // namespace

BuiltModel BuildSegmentation(int32_t h, int32_t w, bool poolParams) {
  Graph g(h, w, 3);
  const int32_t s3 = g.Unary(fxnn::HardSwish, g.Conv(0, 16, 3, 2, kSame));
  int32_t x = s3;
  int32_t s2 = -1, s1 = -1;
  for (size_t i = 0; i < std::size(kSegBlocks); ++i) {
    x = SegEncoderBlock(g, x, kSegBlocks[i], poolParams);
    // Skips are kept at three scales. For a 256 x 256 input s3 is 128 x 128 x 16, s2 is 64 x 64 x
    // 16 and s1 is 32 x 32 x 24; the encoder ends at 16 x 16.
    if (i == 0) s2 = x;
    if (i == 2) s1 = x;
  }
  const int32_t p = g.GlobalAvgPool(x, poolParams);
  // Both convolutions come before either activation, and this order decides their node numbers and
  // weight offsets.
  const int32_t features = g.Conv(x, 128, 1, 1, kValid);
  const int32_t pooled = g.Conv(p, 128, 1, 1, kValid);
  const int32_t r = g.Unary(fxnn::Relu, features);
  x = g.Binary(fxnn::Mul, r, g.Unary(fxnn::Sigmoid, pooled));
  x = SegDecoderStage(g, x, s1, 24, poolParams);
  x = SegDecoderStage(g, x, s2, 16, poolParams);
  x = SegDecoderStage(g, x, s3, 16, poolParams);
  const int32_t out = g.Unary(fxnn::Sigmoid, g.TConv(x, 1, 2, 2));
  return g.Finish({out});
}

BuiltModel BuildFaceDetector() {
  Graph g(128, 128, 3);
  int32_t x = g.Unary(fxnn::Relu, g.Conv(0, 24, 5, 2, kSame));
  int32_t a = -1;
  for (size_t i = 0; i < std::size(kFaceBlocks); ++i) {
    x = FaceBlockRule(g, x, kFaceBlocks[i]);
    // Block 10 is the last one at 16 x 16 (88 channels); block 11 has stride 2 and takes the map
    // to 8 x 8.
    if (i == 10) a = x;
  }
  const int32_t b = x;
  const int32_t h0 = g.Conv(a, 2, 1, 1, kSame);
  const int32_t h1 = g.Conv(b, 6, 1, 1, kSame);
  const int32_t h2 = g.Conv(a, 32, 1, 1, kSame);
  const int32_t h3 = g.Conv(b, 96, 1, 1, kSame);
  // Each cell holds several anchors: 16 * 16 * 2 = 512 and 8 * 8 * 6 = 384, together 896. The box
  // heads carry 16 values per anchor, hence 2 * 16 = 32 and 6 * 16 = 96 channels.
  const int32_t r0 = g.Reshape(h0, {1, 1, 512, 1});
  const int32_t r1 = g.Reshape(h1, {1, 1, 384, 1});
  const int32_t r2 = g.Reshape(h2, {1, 1, 512, 16});
  const int32_t r3 = g.Reshape(h3, {1, 1, 384, 16});
  const int32_t scores = g.Append(r0, r1);
  const int32_t boxes = g.Append(r2, r3);
  // Boxes come first although their node is emitted last, so the outputs are tensors 90 and 89 in
  // that order.
  return g.Finish({boxes, scores});
}

}  // namespace fxnn_test
