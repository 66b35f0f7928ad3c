#!/usr/bin/env python3
"""png_to_ppm.py IN.png OUT.ppm: an 8-bit, non-interlaced RGB or RGBA PNG as a binary PPM (P6).

Cross builds have no libpng for their target, so their network tests read the sample photograph
in this form. Other PNG kinds are refused.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import png_pixels  # noqa: E402  (found through the path above)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: png_to_ppm.py IN.png OUT.ppm")
    with open(sys.argv[1], "rb") as f:
        width, height, channels, pixels = png_pixels.decode(f.read())
    rgb = bytearray(pixels)
    if channels == 4:
        del rgb[3::4]
    with open(sys.argv[2], "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + rgb)


if __name__ == "__main__":
    main()
