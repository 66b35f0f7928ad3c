// The radiograph look computed on the CPU in single precision, formula by formula as the shader
// states it, over an RGBA8 premultiplied input sampled with nearest filtering and clamp to edge.
// The oracle of the look's GL tests.
#pragma once

#include <cstdint>

namespace fxtest {

struct XRayInput {
  const uint8_t* texels;  // RGBA8 premultiplied, rows bottom first, allocW x allocH
  int allocW;
  int allocH;
  float maxX;  // used part of the allocation (the frame's inMax)
  float maxY;
};

// Output pixel (x, y) of a w x h output for the parameter values p[0..6] and Mix, as floats
// before the conversion to the output format. p and mix as the effect receives them.
void XRayPixel(const XRayInput& in, int w, int h, int x, int y, const float p[7], float mix,
               float out[4]);

// XRayPixel in its two halves, for callers that evaluate many parameter sets over one input:
// what the look reads of the input at pixel (x, y) of a w x h output, the same for every
// parameter value (the premultiplied source colour, the clamped luma and the edge strength of
// the 3 x 3 taps), and the look computed from it. XRayLook(XRayTapsAt(...), ...) is XRayPixel.
struct XRayTaps {
  float src[4];
  float l;
  float e;
};
XRayTaps XRayTapsAt(const XRayInput& in, int w, int h, int x, int y);
void XRayLook(const XRayTaps& t, int w, int h, int x, int y, const float p[7], float mix,
              float out[4]);

}  // namespace fxtest
