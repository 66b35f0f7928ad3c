// Net::Load: copies the tensor table and the node records, takes the process's decoded weights of
// the model (weights.h), lays the tensors out in one block (memory_plan.h) and points every buffer
// into it. Called on the analysis worker before the first Run; allocates, may throw.
#include <stdexcept>
#include <utility>

#include "fxnn/memory_plan.h"
#include "fxnn/net.h"
#include "fxnn/weights.h"

namespace fxnn {

Net::Net() = default;
Net::~Net() = default;
Net::Net(Net&&) noexcept = default;
Net& Net::operator=(Net&&) noexcept = default;

bool Net::Load(const ModelDef& model, TensorMemory memory) {
  try {
    tensors.assign(model.tensors, model.tensors + model.numTensors);
    weights_.reset();
    arena_.Reset(0);
    // Views with the tensors' sizes and no memory yet: the plan reads only the sizes.
    buffers.assign(tensors.size(), Span<float>());
    for (size_t i = 0; i < tensors.size(); ++i) {
      const TensorDef& t = tensors[i];
      const int64_t count = static_cast<int64_t>(t.n) * t.h * t.w * t.c;
      if (count < 0) throw std::length_error("fxnn: negative tensor size");
      buffers[i] = Span<float>(nullptr, static_cast<size_t>(count));
    }
    input = model.input;
    outputs[0] = model.outputs[0];
    outputs[1] = model.numOutputs >= 2 ? model.outputs[1] : model.outputs[0];
    std::shared_ptr<const Weights> weights = SharedWeights(model, tensors);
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
      n.w = weights->Filters(static_cast<size_t>(k));
      n.b = weights->Biases(static_cast<size_t>(k));
      nodes.push_back(n);
    }
    weights_ = std::move(weights);
    const MemoryPlan plan = PlanMemory(*this, memory);
    arena_.Reset(plan.size);
    for (size_t i = 0; i < buffers.size(); ++i)
      buffers[i] = Span<float>(arena_.data() + plan.offset[i], buffers[i].size());
  } catch (...) {
    // A half-built Net would look loaded to a caller that tests `nodes`; leave it empty instead.
    std::vector<TensorDef>().swap(tensors);
    std::vector<Span<float>>().swap(buffers);
    std::vector<Node>().swap(nodes);
    weights_.reset();
    arena_.Reset(0);
    input = 0;
    outputs[0] = outputs[1] = 0;
    throw;
  }
  return true;
}

}  // namespace fxnn
