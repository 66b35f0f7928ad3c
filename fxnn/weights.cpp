// Weight decoding and the process's table of decoded weights. The table holds weak references
// only, so it never keeps weights alive; two models share a copy only when every value and
// every block agrees, whatever their addresses (a model table may be freed and another built at
// the same place).
#include "fxnn/weights.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "fxnn/half.h"

namespace fxnn {
namespace {

bool Weighted(int32_t op) { return op == Op::Conv || op == Op::DwConv || op == Op::TConv; }

// 32-bit signed element counts as the format defines them; negative means a malformed shape.
int32_t Count32(int32_t a, int32_t b, int32_t c, int32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b) *
                              static_cast<uint32_t>(c) * static_cast<uint32_t>(d));
}

std::shared_ptr<Weights> Decode(const ModelDef& model, const std::vector<TensorDef>& tensors) {
  auto weights = std::make_shared<Weights>();
  std::vector<Weights::Block>& blocks = weights->blocks;
  blocks.resize(static_cast<size_t>(model.numNodes > 0 ? model.numNodes : 0));
  size_t total = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const NodeDef& n = model.nodes[k];
    if (!Weighted(n.op)) continue;
    const int32_t cin = n.op == Op::DwConv ? 1 : tensors[static_cast<size_t>(n.in0)].c;
    const int32_t cout = tensors[static_cast<size_t>(n.out)].c;
    const int32_t count = Count32(n.kh, n.kw, cin, cout);
    if (count < 0) throw std::length_error("fxnn: negative weight count");
    if (cout < 0) throw std::length_error("fxnn: negative bias count");
    const size_t filters = static_cast<size_t>(count), biases = static_cast<size_t>(cout);
    blocks[k] = Weights::Block{total, filters, total + filters, biases};
    total += filters + biases;
  }
  weights->values.Reset(total);  // zeroed: the biases of a node without them
  weights->count = total;
  float* const v = weights->values.data();
  for (size_t k = 0; k < blocks.size(); ++k) {
    const NodeDef& n = model.nodes[k];
    const Weights::Block& blk = blocks[k];
    if (!Weighted(n.op)) continue;
    const uint16_t* src = model.weights + n.wOff;
    float* w = v + blk.w;
    const int32_t cin = n.op == Op::DwConv ? 1 : tensors[static_cast<size_t>(n.in0)].c;
    const int32_t cout = static_cast<int32_t>(blk.bCount);
    if (n.op != Op::Conv) {
      for (size_t i = 0; i < blk.wCount; ++i) w[i] = HalfToFloat(src[i]);
    } else if (cout > 0 && n.kh > 0 && n.kw > 0 && cin > 0) {
      // The stored order [cout][kh][kw][cin] to [kh][kw][cin][cout], output channel fastest.
      for (int32_t o = 0; o < cout; ++o)
        for (int32_t y = 0; y < n.kh; ++y)
          for (int32_t x = 0; x < n.kw; ++x)
            for (int32_t i = 0; i < cin; ++i)
              w[(static_cast<size_t>(y * n.kw + x) * cin + i) * cout + o] = HalfToFloat(*src++);
    }
    if (n.bOff >= 0)  // else cout zero biases
      for (size_t i = 0; i < blk.bCount; ++i) v[blk.b + i] = HalfToFloat(model.weights[n.bOff + i]);
  }
  return weights;
}

bool SameValues(const Weights& a, const Weights& b) {
  return a.blocks == b.blocks && a.count == b.count &&
         (a.count == 0 ||
          std::memcmp(a.values.data(), b.values.data(), a.count * sizeof(float)) == 0);
}

struct Table {
  std::mutex mutex;
  std::vector<std::weak_ptr<const Weights>> held;
};

Table& ProcessTable() {
  // Never destroyed: a worker thread may still load or free a Net while the process exits.
  static Table* table = new Table;
  return *table;
}

}  // namespace

std::shared_ptr<const Weights> SharedWeights(const ModelDef& model,
                                             const std::vector<TensorDef>& tensors) {
  std::shared_ptr<const Weights> decoded = Decode(model, tensors);
  Table& t = ProcessTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (size_t i = 0; i < t.held.size();) {
    std::shared_ptr<const Weights> other = t.held[i].lock();
    if (other == nullptr) {
      t.held.erase(t.held.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (SameValues(*other, *decoded)) return other;
    ++i;
  }
  t.held.push_back(decoded);
  return decoded;
}

size_t HeldWeights() {
  Table& t = ProcessTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  size_t alive = 0;
  for (const std::weak_ptr<const Weights>& w : t.held) alive += !w.expired();
  return alive;
}

}  // namespace fxnn
