// A runnable network: tensors, one float buffer per tensor and the prepared nodes, built from one
// constant ModelDef by Load and executed by Run. One thread (the analysis worker) owns a Net and is
// the only one that loads, runs or touches its buffers; distinct Nets share nothing.
//
// The Net owns all its memory and keeps no reference into the ModelDef. Every tensor keeps its own
// buffer for the Net's lifetime, so Run allocates nothing and intermediate results stay readable.
#pragma once

#include <cstdint>
#include <vector>

#include "fxnn/model_def.h"

namespace fxnn {

class Net {
 public:
  // One node record plus its decoded weights. w: Conv [kh][kw][cin][cout] (re-packed, output
  // channel fastest), DwConv [kh][kw][c], TConv [cout][kh][kw][cin] (both as stored); b: cout
  // biases. Both are empty for unweighted operations.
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
    std::vector<float> w;
    std::vector<float> b;
  };

  std::vector<TensorDef> tensors;
  std::vector<std::vector<float>> buffers;
  std::vector<Node> nodes;  // empty: not loaded
  int32_t input = 0;
  int32_t outputs[2] = {0, 0};  // both equal for a one-output model

  // Rebuilds the Net from the model and zeroes every buffer. Returns true; allocation failures and
  // negative weight counts throw (std::bad_alloc, std::length_error), and then the Net is left
  // empty, so a caller that tests `nodes.empty()` simply loads again next time.
  bool Load(const ModelDef& model);

  // Executes every node in table order. Allocates nothing and throws nothing. Tensor indices and
  // weight offsets are trusted (the models are constant tables built into the program); each
  // operation checks its shapes against its buffers and does nothing that would not fit (Pad still
  // clears its output), and unknown operation codes are skipped.
  void Run();

  // The weighted operations; each overwrites the buffer of node.out from the buffer of node.in0.
  void Conv(Node& node);
  void DwConv(Node& node);
  void TConv(Node& node);
};

}  // namespace fxnn
