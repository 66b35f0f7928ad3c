// Constant model records of the inference engine: the tensor table, the node table and the
// binary16 weight blob of one network, compiled in as constant data (the embedded networks are
// declared in fxnn/models/model_tables.h). The engine only reads them; fxnn::Net::Load turns one
// ModelDef into a runnable network.
//
// Tensors are NHWC with batch 1 and the channel fastest: element (y, x, k) of a tensor of width w
// and c channels is at (y * w + x) * c + k. Vectors are stored as 1 x 1 x L x C tensors.
#pragma once

#include <cstdint>

namespace fxnn {

// Operation codes of NodeDef::op. Codes outside 1..16 are skipped at run time without effect.
enum Op : int32_t {
  Conv = 1,
  DwConv = 2,
  HardSwish = 3,
  Relu = 4,
  Relu6 = 5,
  Sigmoid = 6,
  Add = 7,
  Mul = 8,
  GlobalAvgPool = 9,
  AvgPool = 10,
  MaxPool = 11,
  Resize = 12,
  Pad = 13,
  Reshape = 14,
  Concat = 15,
  TConv = 16,
};

// 16 bytes: four int32.
struct TensorDef {
  int32_t n;  // batch; 1 in every model, never read by an operation
  int32_t h;  // rows
  int32_t w;  // columns
  int32_t c;  // channels
};

// 48 bytes: twelve int32. The six parameter fields are named after their meaning in the
// convolution family; Resize, Pad and Concat read them with other meanings:
//   Resize: strideW = align corners, strideH = half-pixel centres, padValid 1 = nearest.
//   Pad:    strideW = rows above, strideH = rows below, padValid = columns left,
//           act = columns right, wOff = channels in front, bOff = channels behind.
//   Concat: strideW = axis (3 = along channels, else append the elements).
struct NodeDef {
  int32_t op;        // Op
  int32_t in0;       // first input tensor
  int32_t in1;       // second input tensor, -1 when none
  int32_t out;       // output tensor
  int32_t strideW;   // horizontal stride, stored before the vertical one
  int32_t strideH;   // vertical stride
  int32_t padValid;  // 0 SAME, any other value VALID
  int32_t act;       // 0 none, 1 ReLU, 2 ReLU6
  int32_t wOff;      // filter offset in the blob, in 16-bit words
  int32_t bOff;      // bias offset in the blob, in 16-bit words; -1: all-zero biases
  int32_t kh;        // kernel rows
  int32_t kw;        // kernel columns
};

// Weight blob layouts as stored (last index fastest): Conv and TConv filters [cout][kh][kw][cin],
// DwConv filters [kh][kw][c], biases [cout]. Each filter block is followed by its bias block.
struct ModelDef {
  const TensorDef* tensors;
  int32_t numTensors;
  const NodeDef* nodes;  // in execution order
  int32_t numNodes;
  const uint16_t* weights;  // binary16 words
  int32_t numWeights;
  int32_t input;
  int32_t outputs[2];  // second is -1 for a one-output model
  int32_t numOutputs;  // 1 or 2
};

static_assert(sizeof(TensorDef) == 16, "TensorDef is four int32");
static_assert(sizeof(NodeDef) == 48, "NodeDef is twelve int32");

}  // namespace fxnn
