#!/usr/bin/env python3
"""Tests of tools/tflite2fxnn on small TFLite files built here, so they run without the published
networks: DEQUANTIZE removal, renumbering, weight order, option mapping, errors, generated source.

Usage: tflite2fxnn_test.py [TOOL_DIR]   (default: ../../tools/tflite2fxnn from this file)
"""

import os
import struct
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "tflite2fxnn")
sys.path.insert(0, TOOL)

import convert  # noqa: E402
import tflite  # noqa: E402
import tflite2fxnn  # noqa: E402


# --- a minimal FlatBuffer writer: each table's vtable, then the table, then what it refers to ---
def S(fmt, v):
    return ("s", fmt, v)


def T(fields):
    return ("t", fields)


def V(fmt, items):
    return ("v", fmt, items)


def VT(tables):
    return ("vt", tables)


def STR(s):
    return ("v", "B", list(s.encode()))


def _write(buf, obj):
    """Appends obj (a table, vector or table vector) and returns its position."""
    kind = obj[0]
    if kind == "v":
        pos = len(buf)
        buf += struct.pack("<I", len(obj[2])) + struct.pack("<%d%s" % (len(obj[2]), obj[1]), *obj[2])
        return pos
    if kind == "vt":
        pos = len(buf)
        buf += struct.pack("<I", len(obj[1])) + b"\0" * (4 * len(obj[1]))
        for i, t in enumerate(obj[1]):
            slot = pos + 4 + 4 * i
            target = _write(buf, t)
            struct.pack_into("<I", buf, slot, target - slot)
        return pos
    fields = obj[1]
    n = max(fields) + 1 if fields else 0
    layout, size = {}, 4
    for f in sorted(fields):
        layout[f] = size
        size += struct.calcsize("<" + fields[f][1]) if fields[f][0] == "s" else 4
    vt = len(buf)
    buf += struct.pack("<HH", 4 + 2 * n, size)
    buf += b"".join(struct.pack("<H", layout.get(f, 0)) for f in range(n))
    pos = len(buf)
    buf += struct.pack("<i", pos - vt) + b"\0" * (size - 4)
    for f in sorted(fields):
        if fields[f][0] == "s":
            struct.pack_into("<" + fields[f][1], buf, pos + layout[f], fields[f][2])
    for f in sorted(fields):
        if fields[f][0] != "s":
            slot = pos + layout[f]
            target = _write(buf, fields[f])
            struct.pack_into("<I", buf, slot, target - slot)
    return pos


def flatbuffer(root_table):
    buf = bytearray(b"\0\0\0\0TFL3")
    struct.pack_into("<I", buf, 0, _write(buf, root_table))
    return bytes(buf)


# --- TFLite model description helpers ---
class ModelBuilder:
    def __init__(self):
        self.codes, self.tensors, self.ops, self.buffers = [], [], [], [[]]

    def code(self, builtin, custom=""):
        key = (builtin, custom)
        if key not in self.codes:
            self.codes.append(key)
        return self.codes.index(key)

    def tensor(self, shape, type_=tflite.FLOAT32, data=b""):
        buffer = 0
        if data:
            self.buffers.append(list(data))
            buffer = len(self.buffers) - 1
        self.tensors.append(T({0: V("i", shape), 1: S("B", type_), 2: S("I", buffer),
                               3: STR("t%d" % len(self.tensors))}))
        return len(self.tensors) - 1

    def f16(self, shape, words):
        return self.tensor(shape, tflite.FLOAT16, struct.pack("<%dH" % len(words), *words))

    def i32(self, values):
        return self.tensor([len(values)], tflite.INT32, struct.pack("<%di" % len(values), *values))

    def op(self, builtin, inputs, outputs, options=None, custom="", custom_options=b""):
        fields = {0: S("I", self.code(builtin, custom)), 1: V("i", inputs), 2: V("i", outputs)}
        if options is not None:
            fields[4] = T(options)
        if custom_options:
            fields[5] = V("B", list(custom_options))
        self.ops.append(T(fields))

    def weight(self, shape, words):
        """A float16 constant and the DEQUANTIZE that feeds it to a layer; returns the float32."""
        src = self.f16(shape, words)
        dst = self.tensor(shape)
        self.op(tflite.DEQUANTIZE, [src], [dst])
        return dst

    def file(self, inputs, outputs):
        codes = [T({0: S("b", min(c, 127)), 1: STR(cu), 3: S("i", c)}) if cu else
                 T({0: S("b", min(c, 127)), 3: S("i", c)}) for c, cu in self.codes]
        sg = T({0: VT(self.tensors), 1: V("i", inputs), 2: V("i", outputs), 3: VT(self.ops)})
        return flatbuffer(T({0: S("I", 3), 1: VT(codes), 2: VT([sg]),
                             4: VT([T({0: V("B", b)}) if b else T({}) for b in self.buffers])}))


def load(data):
    with tempfile.NamedTemporaryFile(suffix=".tflite", delete=False) as f:
        f.write(data)
    try:
        return tflite.read(f.name)
    finally:
        os.unlink(f.name)


def fields(node):
    return [node[f] for f in convert.NODE_FIELDS]


class ConvertTest(unittest.TestCase):
    def small_net(self):
        """conv 1x1 (2 -> 3) with fused RELU6, then the custom transposed convolution."""
        m = ModelBuilder()
        bias = m.weight([3], [0x3C00, 0x0001, 0x8000])  # 1.0, smallest subnormal, -0.0
        filt = m.weight([3, 1, 1, 2], list(range(0x4000, 0x4006)))
        x = m.tensor([1, 4, 4, 2])
        y = m.tensor([1, 4, 4, 3])
        m.op(tflite.CONV_2D, [x, filt, bias], [y],
             {0: S("b", 1), 1: S("i", 1), 2: S("i", 1), 3: S("b", 3)})
        tf = m.weight([1, 2, 2, 3], list(range(0x5000, 0x500C)))
        tb = m.weight([1], [0x03FF])
        z = m.tensor([1, 8, 8, 1])
        m.op(tflite.CUSTOM, [y, tf, tb], [z], custom="Convolution2DTransposeBias",
             custom_options=struct.pack("<3i", 1, 2, 2))
        return m, x, z

    def test_drops_dequantize_renumbers_and_orders_weights(self):
        m, x, z = self.small_net()
        net = convert.convert(load(m.file([x], [z])))
        self.assertEqual(net.tensors, [(1, 4, 4, 2), (1, 4, 4, 3), (1, 8, 8, 1)])
        self.assertEqual(fields(net.nodes[0]), [1, 0, -1, 1, 1, 1, 1, 2, 0, 6, 1, 1])
        self.assertEqual(fields(net.nodes[1]), [16, 1, -1, 2, 2, 2, 1, 0, 9, 21, 2, 2])
        self.assertEqual(net.weights, list(range(0x4000, 0x4006)) + [0x3C00, 0x0001, 0x8000] +
                         list(range(0x5000, 0x500C)) + [0x03FF])
        self.assertEqual((net.input, net.outputs), (0, [2]))

    def test_pooling_resize_pad_concat(self):
        m = ModelBuilder()
        x = m.tensor([1, 4, 6, 8])
        g1, g2 = m.tensor([1, 1, 1, 8]), m.tensor([1, 1, 1, 8])
        m.op(tflite.AVERAGE_POOL_2D, [x], [g1], {0: S("b", 1), 1: S("i", 6), 2: S("i", 4),
                                                 3: S("i", 6), 4: S("i", 4)})
        m.op(tflite.MEAN, [x, m.i32([1, 2])], [g2], {0: S("b", 1)})
        r = m.tensor([1, 8, 12, 8])
        m.op(tflite.RESIZE_BILINEAR, [x, m.i32([8, 12])], [r], {3: S("B", 1)})
        p = m.tensor([1, 9, 15, 13])
        m.op(tflite.PAD, [r, m.i32([0, 0, 1, 0, 2, 1, 0, 5])], [p])
        a, b = m.tensor([1, 4, 1]), m.tensor([1, 2, 1])
        m.op(tflite.RESHAPE, [g1], [a])
        m.op(tflite.RESHAPE, [g2], [b])
        c = m.tensor([1, 6, 1])
        m.op(tflite.CONCATENATION, [a, b], [c], {0: S("i", 1)})
        d = m.tensor([1, 4, 2])
        m.op(tflite.CONCATENATION, [a, a], [d], {0: S("i", -1)})
        net = convert.convert(load(m.file([x], [c, d])))
        got = [fields(n) for n in net.nodes]
        self.assertEqual(got[0], [9, 0, -1, 1, 6, 4, 1, 0, 0, 0, 4, 6])
        self.assertEqual(got[1], [9, 0, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0])
        self.assertEqual(got[2], [12, 0, -1, 3, 0, 1, 0, 0, 0, 0, 0, 0])
        self.assertEqual(got[3], [13, 3, -1, 4, 1, 0, 2, 1, 0, 5, 0, 0])
        self.assertEqual(got[6], [15, 5, 6, 7, 1, 0, 0, 0, 0, 0, 0, 0])
        self.assertEqual(got[7], [15, 5, 5, 8, 3, 0, 0, 0, 0, 0, 0, 0])
        self.assertEqual(net.tensors[5], (1, 1, 4, 1))
        self.assertEqual(net.outputs, [7, 8])

    def test_rejects_what_the_engine_cannot_run(self):
        m = ModelBuilder()
        x, y = m.tensor([1, 4, 4, 2]), m.tensor([1, 4, 4, 2])
        m.op(99, [x], [y])
        with self.assertRaisesRegex(convert.ConvertError, "operator 0: code 99"):
            convert.convert(load(m.file([x], [y])))

        m = ModelBuilder()
        x, y = m.tensor([1, 4, 4, 2]), m.tensor([1, 4, 4, 3])
        filt = m.tensor([3, 1, 1, 2], tflite.FLOAT32, b"\0" * 24)
        bias = m.weight([3], [0, 0, 0])
        m.op(tflite.CONV_2D, [x, filt, bias], [y], {1: S("i", 1), 2: S("i", 1)})
        with self.assertRaisesRegex(convert.ConvertError, "filter is not a float16 constant"):
            convert.convert(load(m.file([x], [y])))

        with self.assertRaisesRegex(ValueError, "file identifier"):
            load(b"\x08\0\0\0NOPE\0\0\0\0")

    def test_command_line_writes_the_generated_source(self):
        m, x, z = self.small_net()
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "tiny.tflite")
            with open(src, "wb") as f:
                f.write(m.file([x], [z]))
            self.assertEqual(tflite2fxnn.main(["-o", d, "tiny=" + src]), 0)
            with open(os.path.join(d, "tiny_model.cpp")) as f:
                text = f.read()
            self.assertEqual(tflite2fxnn.main(["-o", d, "tiny=" + os.path.join(d, "absent")]), 1)
        self.assertTrue(text.startswith("// Generated by tools/tflite2fxnn/tflite2fxnn.py from "
                                        "tiny.tflite."))
        self.assertIn("const uint16_t tiny_weights[22] = {", text)
        self.assertIn("0x3c00, 0x0001, 0x8000", text)
        self.assertIn("{16, 1, -1, 2, 2, 2, 1, 0, 9, 21, 2, 2},  // 1", text)
        self.assertIn("const ModelDef tiny_model = {tiny_tensors, 3, tiny_nodes, 2, tiny_weights, "
                      "22, 0, {2, -1}, 1};", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
