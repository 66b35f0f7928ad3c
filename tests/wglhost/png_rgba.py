#!/usr/bin/env python3
"""png_rgba.py IN.png OUT.rgba: an 8-bit RGB or RGBA PNG (not interlaced) as raw RGBA, straight
alpha, top row first (the form wgl_host reads and writes); prints WIDTHxHEIGHT. Standard library
only, so that the Windows drawing check needs nothing beyond Python 3."""
import os
import sys

# Run from the source tree: no compiled copy of the shared module is left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import png_pixels  # noqa: E402  (found through the path above)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        width, height, channels, pixels = png_pixels.decode(f.read())
    rgba = pixels
    if channels == 3:
        rgba = bytearray(b"\xff" * (width * height * 4))
        for c in range(3):
            rgba[c::4] = pixels[c::3]
    with open(sys.argv[2], "wb") as f:
        f.write(rgba)
    print(f"{width}x{height}")


if __name__ == "__main__":
    main()
