// Placement: tensors in order of size, largest first, each at the lowest offset where it overlaps
// no tensor already placed whose time overlaps its own (first fit). The block then holds about
// the largest set of tensors needed at once instead of all of them.
#include "fxnn/memory_plan.h"

#include <algorithm>

#include "fxnn/model_def.h"
#include "fxnn/run_step.h"

namespace fxnn {
namespace {

constexpr size_t kAlign = 16;  // floats: every tensor starts on a 64-byte line

size_t Rounded(size_t floats) { return (floats + kAlign - 1) / kAlign * kAlign; }

// Steps [first, last] in which a tensor's memory must hold it.
struct Life {
  size_t first, last;
  bool Overlaps(const Life& o) const { return first <= o.last && o.first <= last; }
};

}  // namespace

MemoryPlan PlanMemory(Net& net, TensorMemory memory) {
  const size_t count = net.tensors.size();
  MemoryPlan plan;
  plan.offset.assign(count, 0);
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<Life> life(count, Life{kNone, 0});
  std::vector<bool> whole(count, memory == TensorMemory::OnePerTensor);
  std::vector<bool> written(count, false);
  auto valid = [&](int32_t t) { return t >= 0 && static_cast<size_t>(t) < count; };
  auto use = [&](int32_t t, size_t step) {
    if (!valid(t)) return;
    Life& l = life[static_cast<size_t>(t)];
    l.first = std::min(l.first, step);
    l.last = std::max(l.last, step);
  };
  size_t steps = 0;
  for (size_t k = 0; k < net.nodes.size(); ++steps) {
    const size_t end = StepEnd(net, k);
    for (; k < end; ++k) {
      const Net::Node& n = net.nodes[k];
      use(n.in0, steps);
      use(n.in1, steps);
      use(n.out, steps);
      if (!valid(n.out)) continue;
      written[static_cast<size_t>(n.out)] = true;
      const bool known = n.op >= Op::Conv && n.op <= Op::TConv;
      const bool shortReshape = n.op == Op::Reshape && valid(n.in0) &&
                                net.buffers[static_cast<size_t>(n.in0)].size() <
                                    net.buffers[static_cast<size_t>(n.out)].size();
      if (!known || shortReshape) whole[static_cast<size_t>(n.out)] = true;
    }
  }
  const size_t lastStep = steps > 0 ? steps - 1 : 0;
  for (size_t t = 0; t < count; ++t) {
    if (!written[t] || static_cast<int32_t>(t) == net.input) whole[t] = true;
    if (whole[t]) life[t] = Life{0, lastStep};
    if (life[t].first == kNone) life[t] = Life{0, lastStep};  // not used by any node
  }
  for (int32_t t : net.outputs)
    if (valid(t)) life[static_cast<size_t>(t)].last = lastStep;

  std::vector<size_t> order(count);
  for (size_t t = 0; t < count; ++t) order[t] = t;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return net.buffers[a].size() > net.buffers[b].size();
  });
  std::vector<size_t> placed;  // tensors placed so far
  std::vector<std::pair<size_t, size_t>> taken;  // [begin, end) of those alive with the next one
  for (size_t t : order) {
    const size_t size = Rounded(net.buffers[t].size());
    taken.clear();
    for (size_t p : placed)
      if (life[p].Overlaps(life[t]))
        taken.emplace_back(plan.offset[p], plan.offset[p] + Rounded(net.buffers[p].size()));
    std::sort(taken.begin(), taken.end());
    size_t at = 0;
    for (const auto& r : taken) {
      if (r.first >= at + size) break;  // the gap before r fits
      at = std::max(at, r.second);
    }
    plan.offset[t] = at;
    plan.size = std::max(plan.size, at + size);
    placed.push_back(t);
  }
  return plan;
}

}  // namespace fxnn
