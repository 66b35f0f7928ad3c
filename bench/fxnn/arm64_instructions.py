#!/usr/bin/env python3
"""arm64_instructions.py OBJDUMP KERNELS.o [KERNELS.o ...]

Instructions per multiply-add in the innermost loops of the convolution kernels, read from the
disassembly of arm64 kernel objects (no arm64 machine is at hand to time them). For each
convolution tile function (ConvTiles<pixels, vectors, whole last vector>) and depthwise stripe
function (DwStripes<kh, kw, stride, pixels, ...>) it finds the innermost loops (backward branches
with no loop inside) holding the most multiplications, and reports the one with the fewest
instructions: GCC may emit a tile's loop more than once, for instance once with the partial last
vector's load inside. It counts that loop's instructions and the multiply-adds it performs (4 per
vector fmul .4s, 1 per scalar fmul). Where GCC inlined the tiles into their caller
(ConvRunChunk<vectors>, DwRowsFixed<kh, kw, stride, ...>) the caller is reported the same way, so
its row stands for its widest tile. Fused multiply-adds are counted over the whole object and
reported as well: there must be none.

  aarch64-linux-gnu-objdump -d ... is run as OBJDUMP -d --no-show-raw-insn -C FILE.
"""
import re
import subprocess
import sys

FUNC = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
BRANCH = re.compile(r"^(b(\.\w+)?|cbn?z|tbn?z)$")
TARGET = re.compile(r"\b([0-9a-f]+) <")
TILE = re.compile(r"((ConvTiles|ConvRunChunk|DwStripes|DwRowsFixed)<[^>]*>)")
FUSED = re.compile(r"^(fmla|fmls|fmadd|fmsub|fnmadd|fnmsub)$")


def functions(objdump, path):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", path], check=True,
                          capture_output=True, text=True).stdout
    name, insns = None, []
    for line in text.splitlines():
        m = FUNC.match(line)
        if m:
            if name:
                yield name, insns
            name, insns = m.group(2), []
            continue
        m = INSN.match(line)
        if m and name:
            insns.append((int(m.group(1), 16), m.group(2), m.group(3)))
    if name:
        yield name, insns


def macs(insns):
    n = 0
    for _, op, args in insns:
        if op == "fmul":
            n += 4 if ".4s" in args else (2 if ".2s" in args else 1)
    return n


def innermost(insns):
    """(instructions, multiply-adds) of the shortest innermost loop with the most multiply-adds."""
    loops = []
    for i, (addr, op, args) in enumerate(insns):
        m = TARGET.search(args)
        if BRANCH.match(op) and m and int(m.group(1), 16) < addr:
            start = int(m.group(1), 16)
            body = [x for x in insns if start <= x[0] <= addr]
            loops.append(body)
    inner = [b for b in loops
             if not any(o is not b and len(o) < len(b) and o[0][0] >= b[0][0] and
                        o[-1][0] <= b[-1][0] for o in loops)]
    best = min(inner, key=lambda b: (-macs(b), len(b)), default=[])
    return len(best), macs(best)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    objdump = sys.argv[1]
    fused_total = 0
    print("| object | tile | loop instructions | multiply-adds | instructions per multiply-add |")
    print("|---|---|---|---|---|")
    for path in sys.argv[2:]:
        seen = set()
        for name, insns in functions(objdump, path):
            fused_total += sum(1 for _, op, _ in insns if FUSED.match(op))
            m = TILE.search(name)
            if not m or m.group(1) in seen:
                continue
            seen.add(m.group(1))
            n, k = innermost(insns)
            if k:
                print("| %s | %s | %d | %d | %.3f |" %
                      (path.split("/")[-1], m.group(1), n, k, n / k))
    print("\nfused multiply-add instructions: %d" % fused_total)
    return 1 if fused_total else 0


if __name__ == "__main__":
    sys.exit(main())
