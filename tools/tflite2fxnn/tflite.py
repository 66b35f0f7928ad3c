"""Reads a TFLite model file into plain Python records (one subgraph).

Field numbers and operator codes are those of the TFLite FlatBuffer schema; only what the
three published networks use is read.
"""

from flatbuf import root

# Built-in operator codes.
ADD, AVERAGE_POOL_2D, CONCATENATION, CONV_2D, DEPTHWISE_CONV_2D = 0, 1, 2, 3, 4
DEQUANTIZE, LOGISTIC, MAX_POOL_2D, MUL, RELU, RESHAPE = 6, 14, 17, 18, 19, 22
RESIZE_BILINEAR, CUSTOM, PAD, MEAN, HARD_SWISH = 23, 32, 34, 40, 117

# Tensor element types.
FLOAT32, FLOAT16, INT32 = 0, 1, 2


class Tensor:
    def __init__(self, index, shape, type_, data, name):
        self.index = index
        self.shape = shape
        self.type = type_
        self.data = data  # bytes of its constant buffer, b"" for computed tensors
        self.name = name


class Operator:
    def __init__(self, index, code, custom, inputs, outputs, options, custom_options):
        self.index = index
        self.code = code          # built-in code
        self.custom = custom      # custom operator name, "" for built-ins
        self.inputs = inputs      # tensor indices, -1 = none
        self.outputs = outputs
        self.options = options    # flatbuf.Table or None
        self.custom_options = custom_options  # raw bytes


class Model:
    def __init__(self, tensors, operators, inputs, outputs):
        self.tensors = tensors
        self.operators = operators
        self.inputs = inputs
        self.outputs = outputs


def read(path):
    with open(path, "rb") as f:
        buf = f.read()
    m = root(buf, b"TFL3")
    codes = []
    for oc in m.tables(1):
        code = max(oc.scalar(0, "b", 0), oc.scalar(3, "i", 0))
        codes.append((code, oc.string(1)))
    buffers = [b.vector_bytes(0) for b in m.tables(4)]
    subgraphs = m.tables(2)
    if len(subgraphs) != 1:
        raise ValueError("%s: expected one subgraph, found %d" % (path, len(subgraphs)))
    sg = subgraphs[0]
    tensors = []
    for i, t in enumerate(sg.tables(0)):
        b = t.scalar(2, "I", 0)
        if b >= len(buffers):
            raise ValueError("%s: tensor %d names buffer %d of %d" % (path, i, b, len(buffers)))
        tensors.append(Tensor(i, t.vector(0, "i"), t.scalar(1, "B", 0), bytes(buffers[b]),
                              t.string(3)))
    operators = []
    for i, op in enumerate(sg.tables(3)):
        ci = op.scalar(0, "I", 0)
        if ci >= len(codes):
            raise ValueError("%s: operator %d has opcode index %d of %d" % (path, i, ci, len(codes)))
        code, custom = codes[ci]
        operators.append(Operator(i, code, custom, op.vector(1, "i"), op.vector(2, "i"),
                                  op.table(4), bytes(op.vector_bytes(5))))
    return Model(tensors, operators, sg.vector(1, "i"), sg.vector(2, "i"))
