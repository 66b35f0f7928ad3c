// Entering and leaving the host's GL state. Render thread only, with the host's context current.
#pragma once

namespace fx {

// Texture units the framework's passes sample from: 0 and 1 (input, mask).
constexpr int kSampledUnits = 2;

// Before the first pass of a frame: switches off what a host may have left on that would clip,
// discard or alter the passes' output (scissor, stencil and depth tests, face culling, colour
// logic op, rasterizer discard), turns the colour mask on, and binds sampler 0 on the sampled
// units so that textures are read with their own parameters. Every item left is at its default,
// so ResetState need not restore anything of it.
void PrepareDraw();

// Program 0, vertex array 0, array and pixel buffers 0, 2D textures 0 on units 7..0 with unit 0
// active, blend off with ADD and (ONE, ZERO), scissor off, colour mask all on. Leaves the
// framebuffer binding, viewport, clear colour, pixel-store and depth/stencil state alone: the
// caller binds the host's framebuffer again itself.
void ResetState();
// Discards pending GL errors: at most 16 glGetError calls, so a broken context cannot hang us.
void DrainGlErrors();

}  // namespace fx
