// Entering and leaving the host's GL state. Render thread only, with the host's context current.
#pragma once

#include "fx/gl/gl.h"

namespace fx {

// Texture units the framework's passes sample from: 0 and 1 (input, mask).
constexpr int kSampledUnits = 2;
// Draw buffers of the host's framebuffer that are remembered and put back; GL guarantees 8.
constexpr int kMaxHostDrawBuffers = 16;

// Settings of the host's that say how and where it draws rather than switch a stage on: clip
// control (a host that draws with the upper-left origin of other APIs) and the draw buffers of
// its framebuffer. PrepareDraw sets the framework's values and remembers the host's here only
// when they differ; RestoreHostModes puts them back. A zero count / origin means untouched.
struct HostModes {
  GLint clipOrigin = 0;  // GL_CLIP_ORIGIN the host had; 0 when clip control was not changed
  GLint clipDepth = 0;   // GL_CLIP_DEPTH_MODE the host had
  GLsizei drawBufferCount = 0;  // 0 when the draw buffers were not changed
  GLenum drawBuffers[kMaxHostDrawBuffers] = {};
};

// True when the current context has glClipControl (GL 4.5 or ARB_clip_control). Asked once per
// context, at GL initialisation; a context without it cannot have left clip control changed.
bool HasClipControl();

// Before the first pass of a frame, with the host's framebuffer hostFbo bound: switches off what
// a host may have left on that would clip, discard or alter the passes' output (scissor, stencil
// and depth tests, face culling, colour logic op, rasterizer discard, user clip distances, sRGB
// encoding, sample mask, coverage and shading), fills polygons, turns the colour mask on and
// binds sampler 0 on the sampled units so that textures are read with their own parameters.
// Every item of that is then at its default, so ResetState need not restore it. Primitive
// restart is left alone: it acts only on indexed draws, and every pass draws arrays.
// Clip control goes to lower-left origin and -1..1 depth (when clipControl), and the draw
// buffers of a host framebuffer other than 0 to its one colour attachment that receives the
// output (the host's first draw buffer when it names an attachment with an image, else
// attachment 0); both are remembered in saved when they change.
void PrepareDraw(GLuint hostFbo, bool clipControl, HostModes* saved);

// After the frame's passes, with the host's framebuffer bound again: puts back what PrepareDraw
// remembered in saved and empties it.
void RestoreHostModes(HostModes* saved);

// Program 0, vertex array 0, array and pixel buffers 0, 2D textures 0 on units 7..0 with unit 0
// active, blend off with ADD and (ONE, ZERO), scissor off, colour mask all on. Leaves the
// framebuffer binding, viewport, clear colour, pixel-store and depth/stencil state alone: the
// caller binds the host's framebuffer again itself.
void ResetState();
// Discards pending GL errors: at most 16 glGetError calls, so a broken context cannot hang us.
void DrainGlErrors();

}  // namespace fx
