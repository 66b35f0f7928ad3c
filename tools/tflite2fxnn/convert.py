"""Turns one TFLite subgraph into the engine's records: tensor table, node table, weight blob.

The DEQUANTIZE nodes that turn float16 constants into float32 are dropped and the float16
words are copied into the blob unchanged. Tensors are renumbered so that the input is 0 and
node k writes tensor k + 1. Every check that fails raises ConvertError naming the operator.
"""

import struct

import tflite as tfl

# Engine operation codes (fxnn::Op).
CONV, DWCONV, HARDSWISH, RELU, RELU6, SIGMOID, ADD, MUL = 1, 2, 3, 4, 5, 6, 7, 8
GLOBALAVGPOOL, AVGPOOL, MAXPOOL, RESIZE, PAD, RESHAPE, CONCAT, TCONV = 9, 10, 11, 12, 13, 14, 15, 16

NODE_FIELDS = ("op", "in0", "in1", "out", "strideW", "strideH", "padValid", "act",
               "wOff", "bOff", "kh", "kw")


class ConvertError(Exception):
    pass


class Converted:
    def __init__(self):
        self.tensors = []   # (n, h, w, c)
        self.nodes = []     # dicts with NODE_FIELDS
        self.weights = []   # binary16 words
        self.input = 0
        self.outputs = []


def shape4(shape, what):
    """TFLite shape to (n, h, w, c): lower ranks get 1s inserted after the batch."""
    if not 1 <= len(shape) <= 4:
        raise ConvertError("%s has rank %d" % (what, len(shape)))
    if len(shape) == 1:
        return (1, 1, 1, shape[0])
    return tuple([shape[0]] + [1] * (4 - len(shape)) + list(shape[1:]))


# Fused activation of TFLite options: 0 none, 1 RELU, 3 RELU6.
ACT = {0: 0, 1: 1, 3: 2}


def act_of(op, options_field):
    a = op.options.scalar(options_field, "b", 0) if op.options else 0
    if a not in ACT:
        raise ConvertError("operator %d: fused activation %d not supported" % (op.index, a))
    return ACT[a]


class Converter:
    def __init__(self, model):
        self.m = model
        self.out = Converted()
        self.index = {}      # TFLite tensor -> engine tensor
        self.f16 = {}        # TFLite float32 tensor written by DEQUANTIZE -> its float16 source

    def tensor(self, i):
        return self.m.tensors[i]

    def const_words(self, i, what, op):
        """float16 words behind a weight input (through its DEQUANTIZE)."""
        src = self.f16.get(i, i)
        t = self.tensor(src)
        if t.type != tfl.FLOAT16 or not t.data:
            raise ConvertError("operator %d: %s is not a float16 constant" % (op.index, what))
        n = 1
        for d in t.shape:
            n *= d
        if len(t.data) != 2 * n:
            raise ConvertError("operator %d: %s holds %d bytes for %d values"
                               % (op.index, what, len(t.data), n))
        return list(struct.unpack("<%dH" % n, t.data)), t.shape

    def const_ints(self, i, op):
        t = self.tensor(i)
        if t.type != tfl.INT32 or not t.data:
            raise ConvertError("operator %d: input %d is not an int32 constant" % (op.index, i))
        return list(struct.unpack("<%di" % (len(t.data) // 4), t.data))

    def engine_input(self, i, op):
        if i not in self.index:
            raise ConvertError("operator %d reads tensor %d before it is written" % (op.index, i))
        return self.index[i]

    def shape_of(self, engine_index):
        return self.out.tensors[engine_index]

    def add_node(self, op, fields, in_tensors):
        node = dict.fromkeys(NODE_FIELDS, 0)
        node.update(fields)
        node["in0"] = self.engine_input(in_tensors[0], op)
        node["in1"] = self.engine_input(in_tensors[1], op) if len(in_tensors) > 1 else -1
        if len(op.outputs) != 1:
            raise ConvertError("operator %d has %d outputs" % (op.index, len(op.outputs)))
        o = op.outputs[0]
        node["out"] = len(self.out.tensors)
        self.index[o] = node["out"]
        self.out.tensors.append(shape4(self.tensor(o).shape, "tensor %d" % o))
        self.out.nodes.append(node)
        return node

    def add_weights(self, node, op, filt_words, bias_words, cout):
        if len(bias_words) != cout:
            raise ConvertError("operator %d: %d biases for %d channels"
                               % (op.index, len(bias_words), cout))
        node["wOff"] = len(self.out.weights)
        self.out.weights.extend(filt_words)
        node["bOff"] = len(self.out.weights)
        self.out.weights.extend(bias_words)

    def conv(self, op, depthwise):
        x, f, b = op.inputs
        fw, fs = self.const_words(f, "filter", op)
        bw, _ = self.const_words(b, "bias", op)
        o = op.options
        pad = o.scalar(0, "b", 0)
        sw, sh = o.scalar(1, "i", 0), o.scalar(2, "i", 0)
        if depthwise:
            act = act_of(op, 4)
            if o.scalar(3, "i", 1) != 1 or fs[0] != 1:
                raise ConvertError("operator %d: depth multiplier other than 1" % op.index)
            dil = (o.scalar(5, "i", 1), o.scalar(6, "i", 1))
        else:
            act = act_of(op, 3)
            dil = (o.scalar(4, "i", 1), o.scalar(5, "i", 1))
        if dil != (1, 1):
            raise ConvertError("operator %d: dilation %r" % (op.index, dil))
        node = self.add_node(op, dict(op=DWCONV if depthwise else CONV, strideW=sw, strideH=sh,
                                      padValid=pad, act=act, kh=fs[1], kw=fs[2]), [x])
        cin = self.shape_of(node["in0"])[3]
        cout = self.shape_of(node["out"])[3]
        if depthwise and (fs[3] != cout or cin != cout):
            raise ConvertError("operator %d: depthwise filter %r for %d -> %d channels"
                               % (op.index, fs, cin, cout))
        if not depthwise and (fs[0] != cout or fs[3] != cin):
            raise ConvertError("operator %d: filter %r for %d -> %d channels"
                               % (op.index, fs, cin, cout))
        self.add_weights(node, op, fw, bw, cout)

    def tconv(self, op):
        if len(op.custom_options) != 12:
            raise ConvertError("operator %d: %d option bytes, expected 12"
                               % (op.index, len(op.custom_options)))
        pad, sw, sh = struct.unpack("<3i", op.custom_options)
        x, f, b = op.inputs
        fw, fs = self.const_words(f, "filter", op)
        bw, _ = self.const_words(b, "bias", op)
        node = self.add_node(op, dict(op=TCONV, strideW=sw, strideH=sh, padValid=pad,
                                      kh=fs[1], kw=fs[2]), [x])
        cin = self.shape_of(node["in0"])[3]
        cout = self.shape_of(node["out"])[3]
        if fs[0] != cout or fs[3] != cin:
            raise ConvertError("operator %d: filter %r for %d -> %d channels"
                               % (op.index, fs, cin, cout))
        self.add_weights(node, op, fw, bw, cout)

    def pool(self, op, code):
        o = op.options
        fields = dict(op=code, padValid=o.scalar(0, "b", 0), strideW=o.scalar(1, "i", 0),
                      strideH=o.scalar(2, "i", 0), kw=o.scalar(3, "i", 0),
                      kh=o.scalar(4, "i", 0), act=act_of(op, 5))
        ins = self.shape_of(self.engine_input(op.inputs[0], op))
        outs = shape4(self.tensor(op.outputs[0]).shape, "pool output")
        whole = (code == AVGPOOL and outs[1] == 1 and outs[2] == 1 and fields["kh"] == ins[1]
                 and fields["kw"] == ins[2] and fields["act"] == 0)
        if whole:
            fields["op"] = GLOBALAVGPOOL  # same arithmetic, kept with its pooling parameters
        self.add_node(op, fields, [op.inputs[0]])

    def mean(self, op):
        axes = sorted(self.const_ints(op.inputs[1], op))
        if axes != [1, 2] or len(self.tensor(op.inputs[0]).shape) != 4:
            raise ConvertError("operator %d: MEAN over axes %r" % (op.index, axes))
        self.add_node(op, dict(op=GLOBALAVGPOOL), [op.inputs[0]])

    def resize(self, op):
        size = self.const_ints(op.inputs[1], op)
        node = self.add_node(op, dict(op=RESIZE, strideW=int(op.options.scalar(2, "B", 0)),
                                      strideH=int(op.options.scalar(3, "B", 0))), [op.inputs[0]])
        oshape = self.shape_of(node["out"])
        if size != [oshape[1], oshape[2]]:
            raise ConvertError("operator %d: resize to %r but output is %r"
                               % (op.index, size, oshape))

    def pad(self, op):
        amounts = self.const_ints(op.inputs[1], op)
        if len(amounts) != 8 or amounts[0:2] != [0, 0] or min(amounts) < 0:
            raise ConvertError("operator %d: pad amounts %r" % (op.index, amounts))
        self.add_node(op, dict(op=PAD, strideW=amounts[2], strideH=amounts[3],
                               padValid=amounts[4], act=amounts[5], wOff=amounts[6],
                               bOff=amounts[7]), [op.inputs[0]])

    def concat(self, op):
        rank = len(self.tensor(op.outputs[0]).shape)
        axis = op.options.scalar(0, "i", 0)
        if axis < 0:
            axis += rank
        if axis == rank - 1:
            stored = 3  # along channels
        else:
            # The engine appends whole tensors for any axis but 3; that is only this
            # concatenation when every dimension before the axis is 1.
            for i in op.inputs:
                if any(d != 1 for d in self.tensor(i).shape[:axis]):
                    raise ConvertError("operator %d: concatenation on axis %d of %r"
                                       % (op.index, axis, self.tensor(i).shape))
            stored = axis
        if len(op.inputs) != 2 or act_of(op, 1) != 0:
            raise ConvertError("operator %d: concatenation form not supported" % op.index)
        self.add_node(op, dict(op=CONCAT, strideW=stored), op.inputs)

    def binary(self, op, code):
        self.add_node(op, dict(op=code, act=act_of(op, 0)), op.inputs[:2])

    def run(self):
        m = self.m
        if len(m.inputs) != 1:
            raise ConvertError("expected one input, found %d" % len(m.inputs))
        self.index[m.inputs[0]] = 0
        self.out.tensors.append(shape4(self.tensor(m.inputs[0]).shape, "input"))
        simple = {tfl.HARD_SWISH: HARDSWISH, tfl.RELU: RELU, tfl.LOGISTIC: SIGMOID,
                  tfl.RESHAPE: RESHAPE}
        for op in m.operators:
            c = op.code
            if c == tfl.DEQUANTIZE:
                if self.tensor(op.inputs[0]).type != tfl.FLOAT16:
                    raise ConvertError("operator %d: DEQUANTIZE of a non-float16 tensor" % op.index)
                self.f16[op.outputs[0]] = op.inputs[0]
            elif c == tfl.CONV_2D:
                self.conv(op, False)
            elif c == tfl.DEPTHWISE_CONV_2D:
                self.conv(op, True)
            elif c == tfl.CUSTOM and op.custom == "Convolution2DTransposeBias":
                self.tconv(op)
            elif c in simple:
                self.add_node(op, dict(op=simple[c]), [op.inputs[0]])
            elif c == tfl.ADD:
                self.binary(op, ADD)
            elif c == tfl.MUL:
                self.binary(op, MUL)
            elif c == tfl.AVERAGE_POOL_2D:
                self.pool(op, AVGPOOL)
            elif c == tfl.MAX_POOL_2D:
                self.pool(op, MAXPOOL)
            elif c == tfl.MEAN:
                self.mean(op)
            elif c == tfl.RESIZE_BILINEAR:
                self.resize(op)
            elif c == tfl.PAD:
                self.pad(op)
            elif c == tfl.CONCATENATION:
                self.concat(op)
            else:
                raise ConvertError("operator %d: code %d %s not supported"
                                   % (op.index, c, op.custom))
        for o in m.outputs:
            if o not in self.index:
                raise ConvertError("output tensor %d is never written" % o)
            self.out.outputs.append(self.index[o])
        if not 1 <= len(self.out.outputs) <= 2:
            raise ConvertError("%d outputs, the engine takes 1 or 2" % len(self.out.outputs))
        return self.out


def convert(model):
    return Converter(model).run()
