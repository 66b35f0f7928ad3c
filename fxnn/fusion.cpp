// Epilogue fusion (see fusion.h). A node joins the epilogue only when running it there cannot
// change a bit: it reads the previous value element for element at the same index (same shape,
// same element count, so neither broadcast nor a shorter copy applies), its other operand is a
// tensor no node of the step writes, and its output is none of the tensors the step reads or
// writes. The Pad that may precede the Add copies channels only (no rows or columns added, none in
// front), so its element (pixel, k) is the shortcut's (pixel, k) below the shortcut's channel
// count and 0 above it.
#include "fxnn/fusion.h"

#include "fxnn/model_def.h"

namespace fxnn {
namespace {

bool SameShape(const TensorDef& a, const TensorDef& b) {
  return a.n == b.n && a.h == b.h && a.w == b.w && a.c == b.c;
}

// A few tensor indices (those the step reads, or those it writes).
struct TensorSet {
  int list[1 + 2 * kMaxStages];
  int count = 0;
  bool Has(int t) const {
    for (int i = 0; i < count; ++i)
      if (list[i] == t) return true;
    return false;
  }
  void Add(int t) { list[count++] = t; }
};

Unary UnaryOf(int op) {
  return op == Op::HardSwish ? Unary::HardSwish : op == Op::Relu ? Unary::Relu : Unary::Relu6;
}

}  // namespace

size_t PlanStages(Net& net, size_t index, ConvArgs& a) {
  const Net::Node& head = net.nodes[index];
  const TensorDef& shape = net.tensors[static_cast<size_t>(head.out)];
  const size_t count = net.buffers[static_cast<size_t>(head.out)].size();
  auto fits = [&](int t) {
    return t >= 0 && static_cast<size_t>(t) < net.tensors.size() &&
           SameShape(net.tensors[static_cast<size_t>(t)], shape) &&
           net.buffers[static_cast<size_t>(t)].size() == count;
  };
  auto buffer = [&](int t) { return net.buffers[static_cast<size_t>(t)].data(); };
  // A stage's output must be none of these; an operand it reads must not be written in the step.
  TensorSet read, written;
  read.Add(head.in0);
  written.Add(head.out);
  auto fresh = [&](int t) { return fits(t) && !read.Has(t) && !written.Has(t); };
  int value = head.out;  // tensor that holds the value the next stage continues
  size_t k = index + 1;
  a.stages = 0;
  while (k < net.nodes.size() && a.stages < kMaxStages) {
    const Net::Node& n = net.nodes[k];
    Stage& st = a.stage[a.stages];
    if (n.op == Op::HardSwish || n.op == Op::Relu || n.op == Op::Relu6) {
      if (n.in0 != value || !fresh(n.out)) break;
      st = Stage{Stage::kUnary, UnaryOf(n.op), nullptr, 0, nullptr, false, 0, buffer(n.out)};
      k += 1;
    } else if (n.op == Op::Add || n.op == Op::Pad) {
      // An Add of the value and an earlier tensor, or a channel Pad of that tensor and the Add.
      const Net::Node* pad = n.op == Op::Pad ? &n : nullptr;
      if (pad && k + 1 >= net.nodes.size()) break;
      const Net::Node& add = pad ? net.nodes[k + 1] : n;
      if (add.op != Op::Add || (add.in0 == value) == (add.in1 == value)) break;
      const int operand = add.in0 == value ? add.in1 : add.in0;
      int other = operand, otherC = shape.c;
      if (pad) {
        const TensorDef& src = net.tensors[static_cast<size_t>(pad->in0)];
        const bool channelsOnly = pad->strideW == 0 && pad->padValid == 0 && pad->wOff == 0 &&
                                  src.h == shape.h && src.w == shape.w && src.c >= 1 &&
                                  src.c <= shape.c;
        if (pad->out != operand || !channelsOnly || !fresh(pad->out) || written.Has(pad->in0) ||
            net.buffers[static_cast<size_t>(pad->in0)].size() !=
                static_cast<size_t>(shape.h) * shape.w * src.c)
          break;
        other = pad->in0;
        otherC = src.c;
      } else if (!fits(other) || written.Has(other)) {
        break;
      }
      if (!fresh(add.out) || add.out == other || (pad && add.out == pad->out)) break;
      st = Stage{
          Stage::kAdd,      Unary::Relu, buffer(other),  otherC, pad ? buffer(pad->out) : nullptr,
          add.in0 != value, add.act,     buffer(add.out)};
      if (pad) written.Add(pad->out);
      read.Add(other);
      k += pad ? 2 : 1;
    } else {
      break;
    }
    value = net.nodes[k - 1].out;
    written.Add(value);
    ++a.stages;
  }
  return k;
}

bool AddJoinsMul(const Net& net, size_t index) {
  if (index + 1 >= net.nodes.size()) return false;
  const Net::Node& mul = net.nodes[index];
  const Net::Node& add = net.nodes[index + 1];
  if (mul.op != Op::Mul || add.op != Op::Add || mul.act != 0 || add.act != 0 ||
      (add.in0 == mul.out) == (add.in1 == mul.out))
    return false;
  const int y = add.in0 == mul.out ? add.in1 : add.in0;
  // The two tensors written differ from each other and from the three read (which may repeat).
  for (int t : {mul.in0, mul.in1, mul.out, y, add.out})
    if (t < 0 || static_cast<size_t>(t) >= net.tensors.size()) return false;
  for (int t : {mul.in0, mul.in1, y})
    if (t == mul.out || t == add.out) return false;
  if (mul.out == add.out) return false;
  auto size = [&](int t) { return net.buffers[static_cast<size_t>(t)].size(); };
  const size_t count = size(mul.out);
  const int c = net.tensors[static_cast<size_t>(mul.out)].c;
  return count > 0 && c >= 1 && count % static_cast<size_t>(c) == 0 && size(mul.in0) == count &&
         size(mul.in1) != count && size(mul.in1) >= static_cast<size_t>(c) && size(y) == count &&
         size(add.out) == count;
}

}  // namespace fxnn
