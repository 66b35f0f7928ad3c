// GL state snapshot and the check against the host's GL contract.
#include "tools/common/gl_state.h"

#include <cstdio>
#include <cstring>

namespace fxhost {
namespace {

// glGetIntegerv leaves v alone when it rejects a name, so such a query reads as 0.
GLint GetInt(GLenum name) {
  GLint v = 0;
  glGetIntegerv(name, &v);
  return v;
}

GLboolean Enabled(GLenum cap) { return glIsEnabled(cap); }

// One binding query with two spellings: name identifies the GL constant, plain is the short word
// that ContractViolations prints.
struct TargetBinding {
  GLenum binding;
  const char* name;
  const char* plain;
};

// Every texture target of the contract but GL_TEXTURE_2D, which GlState lists per unit, and the
// sampler binding.
constexpr TargetBinding kOtherTargets[] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_BINDING_1D", "1D"},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_BINDING_3D", "3D"},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_BINDING_1D_ARRAY", "1D_ARRAY"},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_BINDING_2D_ARRAY", "2D_ARRAY"},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_BINDING_RECTANGLE", "RECTANGLE"},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_BINDING_CUBE_MAP", "CUBE_MAP"},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_BINDING_CUBE_MAP_ARRAY", "CUBE_MAP_ARRAY"},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BINDING_BUFFER", "BUFFER"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_BINDING_2D_MULTISAMPLE", "2D_MULTISAMPLE"},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY",
     "2D_MULTISAMPLE_ARRAY"},
    {GL_SAMPLER_BINDING, "GL_SAMPLER_BINDING", "sampler"},
};

// Appends an entry only on a mismatch. long long holds signed and unsigned GL values alike, so a
// GLint binding compares correctly with a GLuint framebuffer name. The two texts are kept as
// pointers and have to outlive the result, as string literals do. A unit of -1 marks state that
// does not belong to a texture unit.
void Expect(std::vector<StateDifference>& out, const char* name, const char* plain, long long value,
            long long expected, int unit = -1) {
  if (value != expected) out.push_back({name, plain, value, expected, unit});
}

}  // namespace

// Reads the state of the context current on this thread, which must exist. The one thing it
// changes on the way is the active texture unit, and it puts that back.
GlState SnapshotGlState() {
  GlState s;
  s.program = GetInt(GL_CURRENT_PROGRAM);
  // Must be read before the loop below, which switches units and then restores from this value.
  s.activeTexture = GetInt(GL_ACTIVE_TEXTURE);
  s.vertexArray = GetInt(GL_VERTEX_ARRAY_BINDING);
  s.arrayBuffer = GetInt(GL_ARRAY_BUFFER_BINDING);
  s.elementArrayBuffer = GetInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  s.pixelPackBuffer = GetInt(GL_PIXEL_PACK_BUFFER_BINDING);
  s.pixelUnpackBuffer = GetInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
  s.uniformBuffer = GetInt(GL_UNIFORM_BUFFER_BINDING);
  s.drawIndirectBuffer = GetInt(GL_DRAW_INDIRECT_BUFFER_BINDING);
  s.transformFeedbackBuffer = GetInt(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING);
  s.copyReadBuffer = GetInt(GL_COPY_READ_BUFFER_BINDING);
  s.copyWriteBuffer = GetInt(GL_COPY_WRITE_BUFFER_BINDING);
  s.renderbuffer = GetInt(GL_RENDERBUFFER_BINDING);

  // The combined limit covers the units of all shader stages, so a binding left on a high unit is
  // found too.
  const GLint units = GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS);
  s.texture2D.resize(static_cast<size_t>(units));
  for (GLint unit = 0; unit < units; ++unit) {
    // Texture and sampler bindings are kept per unit and can be queried only for the active one.
    // Each unit costs twelve queries, one for 2D and eleven from the table.
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    s.texture2D[static_cast<size_t>(unit)] = GetInt(GL_TEXTURE_BINDING_2D);
    for (const TargetBinding& t : kOtherTargets) {
      const GLint name = GetInt(t.binding);
      // Only bindings in use are listed, so a context with nothing but 2D textures bound leaves
      // this list empty, while texture2D has an entry for every unit.
      if (name != 0) s.otherTextures.push_back({unit, t.binding, t.name, t.plain, name});
    }
  }
  glActiveTexture(static_cast<GLenum>(s.activeTexture));

  // Room for two values, because some contexts report front and back modes separately; a single
  // GLint could be overrun. The first one is kept.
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
  s.stencilTest = Enabled(GL_STENCIL_TEST);
  glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask);
  s.scissorTest = Enabled(GL_SCISSOR_TEST);

  // Draw and read framebuffers are separate bindings, and a module may restore one and forget the
  // other.
  s.drawFramebuffer = GetInt(GL_DRAW_FRAMEBUFFER_BINDING);
  s.readFramebuffer = GetInt(GL_READ_FRAMEBUFFER_BINDING);
  // The viewport and the clear colour are recorded, but ContractDifferences does not compare them.
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
  s.unpackAlignment = GetInt(GL_UNPACK_ALIGNMENT);
  s.packAlignment = GetInt(GL_PACK_ALIGNMENT);
  return s;
}

// Compares a snapshot without calling GL, so it works on a saved state at any time. The expected
// values are GL's initial ones, except that both framebuffer bindings must equal hostFbo. An empty
// result means that the compared state keeps the contract.
std::vector<StateDifference> ContractDifferences(const GlState& s, GLuint hostFbo) {
  std::vector<StateDifference> out;
  Expect(out, "GL_CURRENT_PROGRAM", "program", s.program, 0);
  Expect(out, "GL_ACTIVE_TEXTURE", "active texture", s.activeTexture, GL_TEXTURE0);
  Expect(out, "GL_VERTEX_ARRAY_BINDING", "vertex array", s.vertexArray, 0);
  Expect(out, "GL_ARRAY_BUFFER_BINDING", "array buffer", s.arrayBuffer, 0);
  Expect(out, "GL_ELEMENT_ARRAY_BUFFER_BINDING", "element array buffer", s.elementArrayBuffer, 0);
  Expect(out, "GL_PIXEL_PACK_BUFFER_BINDING", "pixel pack buffer", s.pixelPackBuffer, 0);
  Expect(out, "GL_PIXEL_UNPACK_BUFFER_BINDING", "pixel unpack buffer", s.pixelUnpackBuffer, 0);
  Expect(out, "GL_UNIFORM_BUFFER_BINDING", "uniform buffer", s.uniformBuffer, 0);
  Expect(out, "GL_DRAW_INDIRECT_BUFFER_BINDING", "draw indirect buffer", s.drawIndirectBuffer, 0);
  Expect(out, "GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", "transform feedback buffer",
         s.transformFeedbackBuffer, 0);
  Expect(out, "GL_COPY_READ_BUFFER_BINDING", "copy read buffer", s.copyReadBuffer, 0);
  Expect(out, "GL_COPY_WRITE_BUFFER_BINDING", "copy write buffer", s.copyWriteBuffer, 0);
  Expect(out, "GL_RENDERBUFFER_BINDING", "renderbuffer", s.renderbuffer, 0);
  // One check per unit, so a texture left on units 0 and 3 gives two entries, told apart by their
  // unit.
  for (size_t unit = 0; unit < s.texture2D.size(); ++unit)
    Expect(out, "GL_TEXTURE_BINDING_2D", "2D texture", s.texture2D[unit], 0,
           static_cast<int>(unit));
  // The snapshot stores only non-zero bindings here, so every element becomes a difference.
  for (const GlState::Bound& b : s.otherTextures) Expect(out, b.name, b.plain, b.value, 0, b.unit);
  Expect(out, "GL_POLYGON_MODE", "polygon mode", s.polygonMode, GL_FILL);
  Expect(out, "GL_CULL_FACE", "cull face", s.cullFace, GL_FALSE);
  Expect(out, "GL_FRONT_FACE", "front face", s.frontFace, GL_CCW);
  Expect(out, "GL_BLEND", "blend", s.blend, GL_FALSE);
  Expect(out, "GL_BLEND_EQUATION_RGB", "blend equation rgb", s.blendEquationRgb, GL_FUNC_ADD);
  Expect(out, "GL_BLEND_EQUATION_ALPHA", "blend equation alpha", s.blendEquationAlpha,
         GL_FUNC_ADD);
  Expect(out, "GL_BLEND_SRC_RGB", "blend src rgb", s.blendSrcRgb, GL_ONE);
  Expect(out, "GL_BLEND_DST_RGB", "blend dst rgb", s.blendDstRgb, GL_ZERO);
  Expect(out, "GL_BLEND_SRC_ALPHA", "blend src alpha", s.blendSrcAlpha, GL_ONE);
  Expect(out, "GL_BLEND_DST_ALPHA", "blend dst alpha", s.blendDstAlpha, GL_ZERO);
  Expect(out, "GL_DEPTH_WRITEMASK", "depth mask", s.depthMask, GL_TRUE);
  Expect(out, "GL_DEPTH_TEST", "depth test", s.depthTest, GL_FALSE);
  Expect(out, "GL_DEPTH_FUNC", "depth func", s.depthFunc, GL_LESS);
  Expect(out, "GL_STENCIL_TEST", "stencil test", s.stencilTest, GL_FALSE);
  // The channels are checked one by one under the same name: a mask with red and alpha off yields
  // two equal entries.
  for (int i = 0; i < 4; ++i)
    Expect(out, "GL_COLOR_WRITEMASK", "colour mask", s.colorMask[i], GL_TRUE);
  Expect(out, "GL_SCISSOR_TEST", "scissor test", s.scissorTest, GL_FALSE);
  Expect(out, "GL_UNPACK_ALIGNMENT", "unpack alignment", s.unpackAlignment, 4);
  Expect(out, "GL_PACK_ALIGNMENT", "pack alignment", s.packAlignment, 4);
  Expect(out, "GL_DRAW_FRAMEBUFFER_BINDING", "draw framebuffer", s.drawFramebuffer, hostFbo);
  Expect(out, "GL_READ_FRAMEBUFFER_BINDING", "read framebuffer", s.readFramebuffer, hostFbo);
  return out;
}

// Turns each difference into one line of text ending in a newline; an empty string means there are
// none.
std::string ContractViolations(const GlState& s, GLuint hostFbo) {
  std::string out;
  char line[160];
  for (const StateDifference& d : ContractDifferences(s, hostFbo)) {
    // Bindings from otherTextures take this form, such as "texture bound: unit 3 CUBE_MAP = 7".
    // The name is compared by content, since equal literals need not share an address.
    if (d.unit >= 0 && d.expected == 0 && std::strcmp(d.name, "GL_TEXTURE_BINDING_2D") != 0) {
      std::snprintf(line, sizeof line, "texture bound: unit %d %s = %lld\n", d.unit, d.plain,
                    d.value);
    } else if (d.unit >= 0) {
      // 2D bindings come here: texture 7 left on unit 3 reads "2D texture on unit 3 is 0x7, want
      // 0x0".
      std::snprintf(line, sizeof line, "%s on unit %d is 0x%llx, want 0x%llx\n", d.plain, d.unit,
                    d.value, d.expected);
    } else {
      // Hexadecimal suits GL enums: with GL_TEXTURE2 active the line reads "active texture is
      // 0x84c2, want 0x84c0". Plain numbers are printed the same way, so an alignment of 8 shows
      // as 0x8.
      std::snprintf(line, sizeof line, "%s is 0x%llx, want 0x%llx\n", d.plain, d.value,
                    d.expected);
    }
    out += line;
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const LiveObjects& l) {
  return os << "programs " << l.programs << ", shaders " << l.shaders << ", vertex arrays "
            << l.vertexArrays << ", textures " << l.textures << ", framebuffers "
            << l.framebuffers << ", buffers " << l.buffers;
}

// GL cannot list its objects, so this asks about each name from 1 to 2047; names above that are
// not counted. Comparing the counts before and after a piece of work shows what it left behind
// within that range.
LiveObjects CountLiveObjects() {
  LiveObjects l;
  // Object kinds have their own name spaces, apart from programs and shaders, which share one, so
  // the same number may count as both a texture and a buffer. A texture, buffer, framebuffer or
  // vertex array name that was generated but never bound is not an object yet and does not count.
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

}  // namespace fxhost
