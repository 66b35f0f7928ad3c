// Which element-wise nodes run in the epilogue of the Conv or DwConv before them (RunStep). Only
// the order of work changes: every tensor is still written, with the values the nodes would give
// one after the other, so nothing else in the engine or its clients can tell.
// Pure function of the node table and the tensor shapes; on the thread that runs the Net.
#pragma once

#include <cstddef>

#include "fxnn/kernels/kernels.h"
#include "fxnn/net.h"

namespace fxnn {

// For the Conv or DwConv at `index`, whose kernel arguments `a` already holds (no stages yet):
// takes the nodes that directly follow it and continue its result element by element (an
// activation, an Add with an operand computed earlier, a Pad of that operand behind its channels
// followed by the Add) into a's stages, and returns the index of the first node not taken.
size_t PlanStages(Net& net, size_t index, ConvArgs& a);

}  // namespace fxnn
