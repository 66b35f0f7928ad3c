// Net::Load: copies the tensor table, sizes and zeroes every buffer, and decodes each weighted
// node's binary16 filters and biases once (Conv filters re-packed to [kh][kw][cin][cout]).
// Called on the analysis worker before the first Run; allocates, may throw.
#include <stdexcept>
#include <utility>

#include "fxnn/half.h"
#include "fxnn/net.h"

namespace fxnn {
namespace {

// count words from the blob at off, in blob order; a negative count is a length error.
std::vector<float> DecodeWords(const uint16_t* blob, int32_t off, int32_t count) {
  if (count < 0) throw std::length_error("fxnn: negative weight count");
  std::vector<float> out(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = HalfToFloat(blob[off + i]);
  return out;
}

void PrepareWeights(const ModelDef& model, const std::vector<TensorDef>& tensors, Net::Node& n) {
  const int32_t cin = n.op == Op::DwConv ? 1 : tensors[static_cast<size_t>(n.in0)].c;
  const int32_t cout = tensors[static_cast<size_t>(n.out)].c;
  // 32-bit signed product as the format defines it; negative means a malformed shape.
  const int32_t count =
      static_cast<int32_t>(static_cast<uint32_t>(n.kh) * static_cast<uint32_t>(n.kw) *
                           static_cast<uint32_t>(cin) * static_cast<uint32_t>(cout));
  std::vector<float> blockOrder = DecodeWords(model.weights, n.wOff, count);
  if (n.op == Op::Conv) {
    n.w.assign(static_cast<size_t>(count), 0.0f);
    if (cout > 0 && n.kh > 0 && n.kw > 0 && cin > 0) {
      size_t src = 0;  // walks the stored order [cout][kh][kw][cin]
      for (int32_t o = 0; o < cout; ++o)
        for (int32_t y = 0; y < n.kh; ++y)
          for (int32_t x = 0; x < n.kw; ++x)
            for (int32_t i = 0; i < cin; ++i)
              n.w[(static_cast<size_t>(y * n.kw + x) * cin + i) * cout + o] = blockOrder[src++];
    }
  } else {
    n.w = std::move(blockOrder);
  }
  if (n.bOff < 0) {
    if (cout < 0) throw std::length_error("fxnn: negative bias count");
    n.b.assign(static_cast<size_t>(cout), 0.0f);
  } else {
    n.b = DecodeWords(model.weights, n.bOff, cout);
  }
}

}  // namespace

bool Net::Load(const ModelDef& model) {
  try {
    tensors.assign(model.tensors, model.tensors + model.numTensors);
    buffers.resize(static_cast<size_t>(model.numTensors));
    for (size_t i = 0; i < tensors.size(); ++i) {
      const TensorDef& t = tensors[i];
      const int64_t count = static_cast<int64_t>(t.n) * t.h * t.w * t.c;
      if (count < 0) throw std::length_error("fxnn: negative tensor size");
      buffers[i].assign(static_cast<size_t>(count), 0.0f);
    }
    input = model.input;
    outputs[0] = model.outputs[0];
    outputs[1] = model.numOutputs >= 2 ? model.outputs[1] : model.outputs[0];
    nodes.clear();
    nodes.reserve(static_cast<size_t>(model.numNodes));
    for (int32_t k = 0; k < model.numNodes; ++k) {
      const NodeDef& d = model.nodes[k];
      Node n;
      n.op = d.op;
      n.in0 = d.in0;
      n.in1 = d.in1;
      n.out = d.out;
      n.strideW = d.strideW;
      n.strideH = d.strideH;
      n.padValid = d.padValid;
      n.act = d.act;
      n.wOff = d.wOff;
      n.bOff = d.bOff;
      n.kh = d.kh;
      n.kw = d.kw;
      if (d.op == Op::Conv || d.op == Op::DwConv || d.op == Op::TConv)
        PrepareWeights(model, tensors, n);
      nodes.push_back(std::move(n));
    }
  } catch (...) {
    // A half-built Net would look loaded to a caller that tests `nodes`; leave it empty instead.
    std::vector<TensorDef>().swap(tensors);
    std::vector<std::vector<float>>().swap(buffers);
    std::vector<Node>().swap(nodes);
    input = 0;
    outputs[0] = outputs[1] = 0;
    throw;
  }
  return true;
}

}  // namespace fxnn
