// The single-pass effect: a look that is one full-screen fragment shader body. It builds the
// program from the shared shader text, binds the common uniforms of each frame and draws one
// triangle into the host's framebuffer. Render thread only, with the GL context current.
// The program and the quad are made in InitGL and released in DeInitGL; the destructor frees the
// program's uniform cache only. Looks that need more override the hooks.
#pragma once

#include "fx/fx_effect.h"
#include "fx/gl/program.h"
#include "fx/gl/quad.h"
#include "fx/gl/texture.h"

namespace fx {

class PassEffect : public Effect {
 public:
  // body: the look's GLSL body defining vec4 effect(vec2 uv); static text, not owned.
  explicit PassEffect(const char* body) : source(body) {}
  ~PassEffect() override = default;

  bool InitGL() override;
  void DeInitGL() override;
  void Render(const Frame& frame) override;

  // After the program is built; false fails InitGL.
  virtual bool InitExtra() { return true; }
  // First thing in DeInitGL, also after a failed or partial InitGL.
  virtual void DeInitExtra() {}
  // Before anything of the frame is bound.
  virtual void Prepare(const Frame& frame) { (void)frame; }
  // After the common uniforms, with the program in use: the look's own uniforms.
  virtual void Bind(const Frame& frame, Program& program) {
    (void)frame;
    (void)program;
  }

  const char* source;
  Program program;
  Quad quad;
};

// Extra passes of a look, drawn from its Prepare hook into targets of its own (made with
// fx::EnsureTarget there, released in DeInitExtra), before the look's own pass.
// Builds `program` from a fragment body through fx::Glsl with fx::kFullscreenVS; log lines name it
// "<effect name> <pass>". For InitExtra.
bool BuildPass(Program& program, const char* body, const char* pass);
// Binds rt's framebuffer, sets the viewport to its size, disables blending and makes program
// current; the caller then sets the pass's uniforms and draws the quad.
void BeginPass(const Target& rt, const Program& program);

// Makes program current and sets the common uniforms of one frame through its location cache;
// count parameter values go to "uP" (at most 32, the rest 0). Leaves unit 1 active with uIn bound
// on unit 0 and uMask on unit 1. Allocates nothing once the cache holds the names.
void BindCommon(Program& program, const Frame& frame, int count);

}  // namespace fx
