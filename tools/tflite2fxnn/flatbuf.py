"""Minimal little-endian FlatBuffer reader: tables, scalars, vectors, strings.

Enough of the format to walk a TFLite model file without its schema. A Table is a position
in the buffer; fields are addressed by number, absent fields read as their default.
"""

import struct


class Table:
    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        vt = pos - struct.unpack_from("<i", buf, pos)[0]
        self._vt = vt
        self._vt_size = struct.unpack_from("<H", buf, vt)[0]

    def _field_offset(self, field):
        entry = 4 + 2 * field
        if entry + 2 > self._vt_size:
            return 0
        return struct.unpack_from("<H", self.buf, self._vt + entry)[0]

    def has(self, field):
        return self._field_offset(field) != 0

    def scalar(self, field, fmt, default=0):
        off = self._field_offset(field)
        if off == 0:
            return default
        return struct.unpack_from("<" + fmt, self.buf, self.pos + off)[0]

    def _target(self, field):
        off = self._field_offset(field)
        if off == 0:
            return None
        p = self.pos + off
        return p + struct.unpack_from("<I", self.buf, p)[0]

    def table(self, field):
        t = self._target(field)
        return None if t is None else Table(self.buf, t)

    def vector_bytes(self, field):
        """Raw bytes of a vector of scalars (b"" when absent)."""
        t = self._target(field)
        if t is None:
            return b""
        n = struct.unpack_from("<I", self.buf, t)[0]
        return self.buf[t + 4:t + 4 + n]

    def vector(self, field, fmt):
        """A vector of scalars of struct format `fmt` as a list."""
        t = self._target(field)
        if t is None:
            return []
        n = struct.unpack_from("<I", self.buf, t)[0]
        return list(struct.unpack_from("<%d%s" % (n, fmt), self.buf, t + 4))

    def tables(self, field):
        """A vector of tables as a list of Table."""
        t = self._target(field)
        if t is None:
            return []
        n = struct.unpack_from("<I", self.buf, t)[0]
        out = []
        for i in range(n):
            p = t + 4 + 4 * i
            out.append(Table(self.buf, p + struct.unpack_from("<I", self.buf, p)[0]))
        return out

    def string(self, field):
        b = self.vector_bytes(field)
        return b.decode("utf-8") if b else ""


def root(buf, ident=None):
    if len(buf) < 8:
        raise ValueError("file too short for a FlatBuffer")
    if ident is not None and buf[4:8] != ident:
        raise ValueError("file identifier is %r, expected %r" % (bytes(buf[4:8]), ident))
    return Table(buf, struct.unpack_from("<I", buf, 0)[0])
