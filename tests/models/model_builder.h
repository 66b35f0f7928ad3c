// Builds the node and tensor tables of the three embedded networks from their construction
// rules alone (layer lists, channel counts, strides), without reading the converted data. The
// tests compare the result with the generated tables record for record: two independent
// sources that must agree. Plain single-threaded code; the result owns its vectors.
#pragma once

#include <cstdint>
#include <vector>

#include "fxnn/model_def.h"

namespace fxnn_test {

struct BuiltModel {
  std::vector<fxnn::TensorDef> tensors;
  std::vector<fxnn::NodeDef> nodes;
  int32_t numWeights = 0;  // words allotted to the weighted nodes, filters then biases
  int32_t input = 0;
  int32_t outputs[2] = {-1, -1};
  int32_t numOutputs = 0;
};

// Person segmentation for an h x w input. `poolParams` selects the GlobalAvgPool records that
// carry the parameters of an equivalent whole-image pooling (square model) instead of zeros
// (landscape model).
BuiltModel BuildSegmentation(int32_t h, int32_t w, bool poolParams);

// Short-range face detector, 128 x 128 input, 896 anchors.
BuiltModel BuildFaceDetector();

}  // namespace fxnn_test
