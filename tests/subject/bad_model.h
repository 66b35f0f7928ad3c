// A network the worker cannot load, for tests of what a failed load does: one tensor of negative
// size makes Load throw.
#pragma once

#include "fxnn/model_def.h"

namespace fxsubject_test {

inline const fxnn::TensorDef kBadTensors[] = {{1, -1, 256, 3}};
inline const fxnn::ModelDef kBadModel = {kBadTensors, 1, nullptr, 0, nullptr, 0, 0, {0, -1}, 1};

}  // namespace fxsubject_test
