// The decoded weights of one model: every weighted node's filters (Conv re-packed to
// [kh][kw][cin][cout], DwConv [kh][kw][c] and TConv [cout][kh][kw][cin] as stored) and biases, in
// one read-only block of pages (arena.h: not from the heap of the thread that happens to load). One copy per process for each distinct model: every Net loaded from a
// model with the same tables shares it, and it is freed when the last of them goes.
// SharedWeights may be called from any thread; the returned block is never written again.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "fxnn/arena.h"
#include "fxnn/model_def.h"
#include "fxnn/span.h"

namespace fxnn {

struct Weights {
  // Where node k's filters and biases lie in `values` (counts 0 for unweighted nodes).
  struct Block {
    size_t w = 0, wCount = 0, b = 0, bCount = 0;
    bool operator==(const Block& o) const {
      return w == o.w && wCount == o.wCount && b == o.b && bCount == o.bCount;
    }
  };
  Arena values;
  size_t count = 0;           // floats in `values`
  std::vector<Block> blocks;  // one per node

  Span<const float> Filters(size_t node) const {
    return Span<const float>(values.data() + blocks[node].w, blocks[node].wCount);
  }
  Span<const float> Biases(size_t node) const {
    return Span<const float>(values.data() + blocks[node].b, blocks[node].bCount);
  }
};

// Decodes the model's weights (tensors: its tensor table) and returns the process's copy of
// them: one already held when another Net's model decoded to the same values, else this one.
// Throws std::bad_alloc, and std::length_error for a negative filter or bias count.
std::shared_ptr<const Weights> SharedWeights(const ModelDef& model,
                                             const std::vector<TensorDef>& tensors);

// How many distinct sets of decoded weights the process holds now (for tests).
size_t HeldWeights();

}  // namespace fxnn
