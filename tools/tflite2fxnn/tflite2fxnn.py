#!/usr/bin/env python3
"""Converts the published TFLite networks into the engine's generated model sources.

Usage: tflite2fxnn.py -o OUTDIR PREFIX=MODEL.tflite ...
For each pair it writes OUTDIR/PREFIX_model.cpp with the tables PREFIX_tensors, PREFIX_nodes,
PREFIX_weights and the record PREFIX_model. When the file sits in an npm package, the package's
name, version and licence (from its package.json) go into the generated file's first lines,
with the file's SHA-256. Python 3 standard library only.
"""

import argparse
import hashlib
import json
import os
import struct
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import convert  # noqa: E402
import emit_cpp  # noqa: E402
import tflite  # noqa: E402


def package_origin(path):
    """'name version, licence' of the npm package holding `path`, or '' when there is none."""
    meta = os.path.join(os.path.dirname(os.path.abspath(path)), "package.json")
    try:
        with open(meta, encoding="utf-8") as f:
            p = json.load(f)
        return "%s %s, licence %s" % (p["name"], p["version"], p.get("license", "unknown"))
    except (OSError, ValueError, KeyError, TypeError):
        return ""


def main(argv):
    ap = argparse.ArgumentParser(description="Convert TFLite networks into fxnn model sources.")
    ap.add_argument("-o", "--out", required=True, help="output directory (fxnn/models)")
    ap.add_argument("models", nargs="+", metavar="PREFIX=FILE",
                    help="table prefix (seg_sq, seg_land, face_sr) and its .tflite file")
    args = ap.parse_args(argv)
    for item in args.models:
        prefix, sep, path = item.partition("=")
        if not sep or not prefix.isidentifier() or not path:
            ap.error("expected PREFIX=FILE, got %r" % item)
        origin = package_origin(path)
        try:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            net = convert.convert(tflite.read(path))
        except (OSError, ValueError, convert.ConvertError) as e:
            print("tflite2fxnn: %s: %s" % (path, e), file=sys.stderr)
            return 1
        except (struct.error, IndexError) as e:
            print("tflite2fxnn: %s: malformed FlatBuffer (%s)" % (path, e), file=sys.stderr)
            return 1
        name = os.path.basename(path)
        lines = [name]
        if origin:
            lines.append("Source: npm package %s (see NOTICE)." % origin)
        lines.append("SHA-256 of %s: %s" % (name, digest))
        target = os.path.join(args.out, prefix + "_model.cpp")
        try:
            with open(target, "w", newline="\n") as f:
                f.write(emit_cpp.emit(prefix, net, lines))
        except OSError as e:
            print("tflite2fxnn: cannot write %s: %s" % (target, e), file=sys.stderr)
            return 1
        print("%s: %d tensors, %d nodes, %d weight words" %
              (target, len(net.tensors), len(net.nodes), len(net.weights)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
