// GL state snapshot and the check against the host's GL contract.
#include "tests/support/gl_state.h"

#include <cstdio>

namespace fxtest {
namespace {

// glGetIntegerv writes nothing when it rejects a name, so the 0 set here is then the result.
GLint GetInt(GLenum name) {
  GLint v = 0;
  glGetIntegerv(name, &v);
  return v;
}

GLboolean Enabled(GLenum cap) { return glIsEnabled(cap); }

// binding is the enum to query, not the target to bind to; name is the text that ends up in the
// reported line.
struct TargetBinding {
  GLenum binding;
  const char* name;
};

// Every texture target of the contract but GL_TEXTURE_2D, which GlState lists per unit.
constexpr TargetBinding kOtherTargets[] = {
    {GL_TEXTURE_BINDING_1D, "1D"},
    {GL_TEXTURE_BINDING_3D, "3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "RECTANGLE"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "CUBE_MAP"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BINDING_BUFFER, "BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "2D_MULTISAMPLE_ARRAY"},
};

// Adds a line only when the values differ, so an empty string at the end means that all of them
// matched. With unit 1 left active it adds "active texture is 0x84c1, want 0x84c0". The long long
// parameters let signed names, unsigned names and booleans share this one function.
void Expect(std::string& out, const char* what, long long got, long long want) {
  if (got == want) return;
  char line[160];
  std::snprintf(line, sizeof line, "%s is 0x%llx, want 0x%llx\n", what, got, want);
  out += line;
}

}  // namespace

// Reads the state through the context current on the calling thread. The active texture unit is
// the one piece of state it has to change, and it puts that back before going on.
GlState SnapshotGlState() {
  GlState s;
  // The active unit has to be read before the loop below moves it; read later, the snapshot would
  // hold the last unit and the restore would go to the wrong place.
  s.program = GetInt(GL_CURRENT_PROGRAM);
  s.activeTexture = GetInt(GL_ACTIVE_TEXTURE);
  s.vertexArray = GetInt(GL_VERTEX_ARRAY_BINDING);
  s.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
  s.elementArrayBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  s.pixelPackBuffer = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
  s.pixelUnpackBuffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
  s.uniformBuffer = GetInt(GL_UNIFORM_BUFFER_BINDING);
  s.drawIndirectBuffer = GetInt(GL_DRAW_INDIRECT_BUFFER_BINDING);
  s.transformFeedbackBuffer = GetInt(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);

  // The combined limit covers the units of all shader stages, so a texture left on a high unit is
  // seen too.
  const GLint units = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  s.texture2D.resize(static_cast<size_t>(units));
  for (GLint unit = 0; unit < units; ++unit) {
    // Texture bindings belong to a unit, and the binding queries answer for the active one, so
    // each unit is selected in turn.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    s.texture2D[static_cast<size_t>(unit)] = GetInt(GL_TEXTURE_BINDING_2D);
    for (const TargetBinding& t : kOtherTargets) {
      const GLint name = GetInt(t.binding);
      // Only bound names are listed, so an empty list means that none of these targets is in use.
      // Texture 7 left on the 3D target of unit 2 becomes "unit 2 3D = 7".
      if (name != 0) {
        s.otherTextures.push_back("unit " + std::to_string(unit) + " " + t.name + " = " +
                                  std::to_string(name));
      }
    }
  }
  glActiveTexture(static_cast<GLenum>(s.activeTexture));

  // Room for two values, because GL implementations may write a front and a back mode for this
  // query; a single int could be overrun. The first one is kept.
  GLint polygonMode[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  s.polygonMode = polygonMode[0];
  s.cullFace = Enabled(GL_CULL_FACE);
  s.frontFace = GetInt(GL_FRONT_FACE);
  s.blend = Enabled(GL_BLEND);
  s.blendEquationRgb = GetInt(GL_BLEND_EQUATION_RGB);
  s.blendEquationAlpha = GetInt(GL_BLEND_EQUATION_ALPHA);
  s.blendSrcRgb = GetInt(GL_BLEND_SRC_RGB);
  s.blendDstRgb = GetInt(GL_BLEND_DST_RGB);
  s.blendSrcAlpha = GetInt(GL_BLEND_SRC_ALPHA);
  s.blendDstAlpha = GetInt(GL_BLEND_DST_ALPHA);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
  s.depthTest = Enabled(GL_DEPTH_TEST);
  s.depthFunc = GetInt(GL_DEPTH_FUNC);
  glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask);
  s.scissorTest = Enabled(GL_SCISSOR_TEST);

  s.drawFramebuffer = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  s.readFramebuffer = GetInt(GL_READ_FRAMEBUFFER_BINDING);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
  s.unpackAlignment = GetInt(GL_UNPACK_ALIGNMENT);
  s.packAlignment = GetInt(GL_PACK_ALIGNMENT);
  return s;
}

// Compares a snapshot taken earlier and makes no GL calls itself. Apart from the two framebuffer
// bindings, which must equal hostFbo, the wanted values are the ones a new GL context starts with.
// Viewport and clear colour are part of the snapshot but are not compared here.
std::string ContractViolations(const GlState& s, GLuint hostFbo) {
  std::string out;
  Expect(out, "program", s.program, 0);
  Expect(out, "active texture", s.activeTexture, GL_TEXTURE0);
  Expect(out, "vertex array", s.vertexArray, 0);
  Expect(out, "array buffer", s.arrayBuffer, 0);
  Expect(out, "element array buffer", s.elementArrayBuffer, 0);
  Expect(out, "pixel pack buffer", s.pixelPackBuffer, 0);
  Expect(out, "pixel unpack buffer", s.pixelUnpackBuffer, 0);
  Expect(out, "uniform buffer", s.uniformBuffer, 0);
  Expect(out, "draw indirect buffer", s.drawIndirectBuffer, 0);
  Expect(out, "transform feedback buffer", s.transformFeedbackBuffer, 0);
  for (size_t unit = 0; unit < s.texture2D.size(); ++unit) {
    const std::string what = "2D texture on unit " + std::to_string(unit);
    Expect(out, what.c_str(), s.texture2D[unit], 0);
  }
  // Each entry is a violation by itself, since the snapshot lists bound textures only.
  for (const std::string& t : s.otherTextures) out += "texture bound: " + t + "\n";
  Expect(out, "polygon mode", s.polygonMode, GL_FILL);
  Expect(out, "cull face", s.cullFace, GL_FALSE);
  Expect(out, "front face", s.frontFace, GL_CCW);
  Expect(out, "blend", s.blend, GL_FALSE);
  Expect(out, "blend equation rgb", s.blendEquationRgb, GL_FUNC_ADD);
  Expect(out, "blend equation alpha", s.blendEquationAlpha, GL_FUNC_ADD);
  Expect(out, "blend src rgb", s.blendSrcRgb, GL_ONE);
  Expect(out, "blend dst rgb", s.blendDstRgb, GL_ZERO);
  Expect(out, "blend src alpha", s.blendSrcAlpha, GL_ONE);
  Expect(out, "blend dst alpha", s.blendDstAlpha, GL_ZERO);
  Expect(out, "depth mask", s.depthMask, GL_TRUE);
  Expect(out, "depth test", s.depthTest, GL_FALSE);
  Expect(out, "depth func", s.depthFunc, GL_LESS);
  // The four channels share one label, so a mask with two channels off gives two equal lines.
  for (int i = 0; i < 4; ++i) Expect(out, "colour mask", s.colorMask[i], GL_TRUE);
  Expect(out, "scissor test", s.scissorTest, GL_FALSE);
  Expect(out, "unpack alignment", s.unpackAlignment, 4);
  Expect(out, "pack alignment", s.packAlignment, 4);
  Expect(out, "draw framebuffer", s.drawFramebuffer, hostFbo);
  Expect(out, "read framebuffer", s.readFramebuffer, hostFbo);
  return out;
}

std::ostream& operator<<(std::ostream& os, const LiveObjects& l) {
  return os << "programs " << l.programs << ", shaders " << l.shaders << ", vertex arrays "
            << l.vertexArrays << ", textures " << l.textures << ", framebuffers "
            << l.framebuffers << ", buffers " << l.buffers;
}

// GL cannot list its objects, so this asks about each name from 1 to 2047; higher names are not
// counted, and 0 is never an object of these kinds. A texture, buffer, framebuffer or vertex array
// name that was generated but never bound does not count either, because GL creates the object at
// the first bind.
LiveObjects CountLiveObjects() {
  LiveObjects l;
  for (GLuint n = 1; n < 2048; ++n) {
    l.programs += glIsProgram(n) ? 1 : 0;
    l.shaders += glIsShader(n) ? 1 : 0;
    l.vertexArrays += glIsVertexArray(n) ? 1 : 0;
    l.textures += glIsTexture(n) ? 1 : 0;
    l.framebuffers += glIsFramebuffer(n) ? 1 : 0;
    l.buffers += glIsBuffer(n) ? 1 : 0;
  }
  return l;
}

}  // namespace fxtest
