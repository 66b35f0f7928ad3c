// A runnable network: tensors, a view of each tensor's memory and the prepared nodes, built from
// one constant ModelDef by Load and executed by Run. One thread (the analysis worker) owns a Net
// and is the only one that loads, runs or touches its buffers.
//
// Memory: the tensors live in one block owned by the Net, laid out at load time; nothing is
// allocated by Run. With TensorMemory::Planned (the default) tensors whose values are needed at
// different times share memory: after Run only the input (as the caller wrote it) and the outputs
// hold their values. With TensorMemory::OnePerTensor every tensor has memory of its own and keeps
// its result until the next Run (tests and tools that read intermediate results). The decoded
// weights are read-only and shared by every Net of the process loaded from the same model
// (weights.h); they are freed with the last of those Nets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fxnn/arena.h"
#include "fxnn/model_def.h"
#include "fxnn/span.h"

namespace fxnn {

struct Weights;

enum class TensorMemory {
  Planned,       // memory reused by tensors whose values are not needed at the same time
  OnePerTensor,  // every tensor keeps its own memory and its last value
};

class Net {
 public:
  // One node record plus views of its decoded weights. w: Conv [kh][kw][cin][cout] (re-packed,
  // output channel fastest), DwConv [kh][kw][c], TConv [cout][kh][kw][cin] (both as stored); b:
  // cout biases. Both are empty for unweighted operations.
  struct Node {
    int32_t op = 0;
    int32_t in0 = 0;
    int32_t in1 = -1;
    int32_t out = 0;
    int32_t strideW = 0;
    int32_t strideH = 0;
    int32_t padValid = 0;
    int32_t act = 0;
    int32_t wOff = 0;
    int32_t bOff = 0;
    int32_t kh = 0;
    int32_t kw = 0;
    Span<const float> w;
    Span<const float> b;
  };

  Net();
  ~Net();
  Net(Net&&) noexcept;
  Net& operator=(Net&&) noexcept;
  // Views into this Net's own memory would outlive a copy's purpose: no copies.
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  std::vector<TensorDef> tensors;
  // buffers[i]: tensor i's n*h*w*c floats in NHWC order. After Load they point into the Net's
  // block (zeroed); a hand-built Net (kernel tests and benchmarks) may point them anywhere.
  std::vector<Span<float>> buffers;
  std::vector<Node> nodes;  // empty: not loaded
  int32_t input = 0;
  int32_t outputs[2] = {0, 0};  // both equal for a one-output model

  // Rebuilds the Net from the model and zeroes every buffer. Returns true; allocation failures and
  // negative weight counts throw (std::bad_alloc, std::length_error), and then the Net is left
  // empty, so a caller that tests `nodes.empty()` simply loads again next time.
  bool Load(const ModelDef& model, TensorMemory memory = TensorMemory::Planned);

  // Executes every node in table order. Allocates nothing and throws nothing. Tensor indices and
  // weight offsets are trusted (the models are constant tables built into the program); each
  // operation checks its shapes against its buffers and does nothing that would not fit (Pad still
  // clears its output), and unknown operation codes are skipped.
  void Run();

  // The weighted operations; each overwrites the buffer of node.out from the buffer of node.in0.
  void Conv(const Node& node);
  void DwConv(const Node& node);
  void TConv(const Node& node);

  // Bytes of the block that holds the tensors (0 before Load).
  size_t TensorBytes() const { return arena_.bytes(); }

 private:
  std::shared_ptr<const Weights> weights_;  // what the nodes' w and b point into
  Arena arena_;                             // what the buffers point into
};

}  // namespace fxnn
