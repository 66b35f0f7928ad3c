// Where each tensor of a loaded Net lies in its block of tensor memory. A tensor needs its memory
// from the start of the step (run_step.h) that writes it to the end of the last step that reads
// it; all tensors of one step are needed at once, so a step never reads memory it writes. The
// input (which the caller writes before Run and may read after it), the outputs (from their step
// to the end of the run), and tensors that a run may leave partly or wholly unwritten (never
// written, written by an unknown operation, or by a Reshape from fewer elements) keep their
// memory for the whole run. Pure function of the node table and the shapes; at load time.
#pragma once

#include <cstddef>
#include <vector>

#include "fxnn/net.h"

namespace fxnn {

struct MemoryPlan {
  std::vector<size_t> offset;  // per tensor, in floats from the block's start; 16-float aligned
  size_t size = 0;             // floats of the whole block
};

// net.tensors, net.nodes, input and outputs are set and net.buffers have the tensors' sizes (their
// data is not read).
MemoryPlan PlanMemory(Net& net, TensorMemory memory);

}  // namespace fxnn
