// One step of Net::Run, for Run itself and for tools that time a network step by step (the engine
// benchmark's per-node profile). A step is one node, or one node together with the nodes that
// directly follow it and take its result while it is still in registers; every tensor is still
// written. Same thread and preconditions as Net::Run.
#pragma once

#include <cstddef>

#include "fxnn/net.h"

namespace fxnn {

// Executes the step that starts at node `index` (< net.nodes.size()) and returns the index of the
// node after it.
size_t RunStep(Net& net, size_t index);

// The index of the node after the step that starts at `index`, without running it: a pure
// function of the node table and the buffers' sizes (memory planning uses it before the buffers
// have memory).
size_t StepEnd(Net& net, size_t index);

}  // namespace fxnn
