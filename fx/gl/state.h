// Leaving GL as the host expects it. Render thread only, with the host's context current.
#pragma once

namespace fx {

// Program 0, vertex array 0, array and pixel buffers 0, 2D textures 0 on units 7..0 with unit 0
// active, blend off with ADD and (ONE, ZERO), scissor off, colour mask all on. Leaves the
// framebuffer binding, viewport, clear colour, pixel-store and depth/stencil state alone: the
// caller binds the host's framebuffer again itself.
void ResetState();
// Discards pending GL errors: at most 16 glGetError calls, so a broken context cannot hang us.
void DrainGlErrors();

}  // namespace fx
