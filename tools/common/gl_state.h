// A snapshot of the GL state a host expects back after each plug-in call (the default state of the
// FFGL GL contract, plus the items the contract leaves to the host) and the check of a snapshot
// against that contract. Needs a current context (gl_context.h); reads with glGet only and puts
// back the active texture unit it walks through.
#pragma once

#include <GL/glcorearb.h>

#include <ostream>
#include <string>
#include <vector>

namespace fxhost {

struct GlState {
  GLint program = 0;
  GLint activeTexture = 0;
  GLint vertexArray = 0;
  GLint arrayBuffer = 0;
  GLint elementArrayBuffer = 0;  // of the bound vertex array
  GLint pixelPackBuffer = 0;
  GLint pixelUnpackBuffer = 0;
  GLint uniformBuffer = 0;
  GLint drawIndirectBuffer = 0;
  GLint transformFeedbackBuffer = 0;
  GLint copyReadBuffer = 0;
  GLint copyWriteBuffer = 0;
  GLint renderbuffer = 0;
  std::vector<GLint> texture2D;  // GL_TEXTURE_BINDING_2D of every texture unit
  // Every non-zero binding of another texture target or of a sampler, in unit order.
  struct Bound {
    int unit;
    GLenum binding;     // GL_TEXTURE_BINDING_3D, ..., GL_SAMPLER_BINDING
    const char* name;   // "GL_TEXTURE_BINDING_3D", ...
    const char* plain;  // "3D", ...
    GLint value;
  };
  std::vector<Bound> otherTextures;
  GLint polygonMode = 0;
  GLboolean cullFace = GL_FALSE;
  GLint frontFace = 0;
  GLboolean blend = GL_FALSE;
  GLint blendEquationRgb = 0;
  GLint blendEquationAlpha = 0;
  GLint blendSrcRgb = 0;
  GLint blendDstRgb = 0;
  GLint blendSrcAlpha = 0;
  GLint blendDstAlpha = 0;
  GLboolean depthMask = GL_TRUE;
  GLboolean depthTest = GL_FALSE;
  GLint depthFunc = 0;
  GLboolean stencilTest = GL_FALSE;
  GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLboolean scissorTest = GL_FALSE;
  // Not part of the default-state contract: the host's own, or left to each user.
  GLint drawFramebuffer = 0;
  GLint readFramebuffer = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  GLfloat clearColor[4] = {0, 0, 0, 0};
  GLint unpackAlignment = 4;
  GLint packAlignment = 4;
};

// Reads every field with glGet; restores the active texture unit it walks through.
GlState SnapshotGlState();

// One item of a snapshot that differs from the state a host expects back.
struct StateDifference {
  const char* name;   // the GL query, e.g. "GL_CULL_FACE"
  const char* plain;  // the same in words, e.g. "cull face"
  long long value;
  long long expected;
  int unit;  // texture unit of a per-unit binding, else -1
};

// Every item of s that differs from the state a host expects back: the GL default state
// (program, vertex array, buffers, renderbuffer, every texture and sampler binding, active unit 0,
// fill, no culling, CCW, blend off with ADD and ONE/ZERO, depth mask on, depth test off with LESS,
// stencil test off, colour mask on), scissor off, pixel-store alignments 4 and hostFbo bound for
// drawing and reading. Empty when s keeps the contract.
std::vector<StateDifference> ContractDifferences(const GlState& s, GLuint hostFbo);

// The same as text, one line per difference ("cull face is 0x1, want 0x0"; other bindings as
// "texture bound: unit 9 3D = 5"). Empty when s keeps the contract.
std::string ContractViolations(const GlState& s, GLuint hostFbo);

// Live GL names of each kind among the first 2048, a window well above what the tests use; equal
// counts before and after a piece of work mean it leaked no GL object.
struct LiveObjects {
  int programs = 0, shaders = 0, vertexArrays = 0, textures = 0, framebuffers = 0, buffers = 0;
  bool operator==(const LiveObjects& o) const {
    return programs == o.programs && shaders == o.shaders && vertexArrays == o.vertexArrays &&
           textures == o.textures && framebuffers == o.framebuffers && buffers == o.buffers;
  }
};
std::ostream& operator<<(std::ostream& os, const LiveObjects& l);
LiveObjects CountLiveObjects();

}  // namespace fxhost
