// Per-node profile of the embedded networks, printed by `fxnn_bench --profile[=NET[:PATH]]`: every
// step of a run (one node, or a node with the nodes fused into it) timed on its own in thread CPU
// time, the median of many runs, summed per operation type and listed per step, for each network
// on each path the CPU has. Each step also shows its multiply-adds per second and the time of its
// memory traffic alone (its tensors written, its inputs read, no arithmetic): the step's floor
// while every tensor is written. Runs on the calling thread.
#pragma once

#include "fxnn/net.h"

namespace fxnn_bench {

// Multiply-adds of one node: every tap of a weighted node, padding included; 0 for the others.
double NodeMacs(const fxnn::Net& net, const fxnn::Net::Node& n);

// filter: "" for every network and path, "seg_sq" for one network, "seg_sq:avx2" for one path of
// it. Returns false (after a message on stderr) when the filter matches nothing.
bool PrintProfile(const char* filter);

}  // namespace fxnn_bench
