// Which element-wise nodes run in the pass of the node before them (RunStep): the epilogue of a
// Conv or DwConv, or the loop of a per-channel Mul. Only the order of work changes: every tensor
// is still written, with the values the nodes would give one after the other, so nothing else in
// the engine or its clients can tell.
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

// For the Mul at `index`: whether it multiplies a full tensor by a per-channel one, without an
// activation, and the next node adds its result to another full tensor, without an activation, so
// that both run in one pass (KernelTable::mulAdd). Neither tensor written is read by the pair, nor
// are they the same one.
bool AddJoinsMul(const Net& net, size_t index);

}  // namespace fxnn
