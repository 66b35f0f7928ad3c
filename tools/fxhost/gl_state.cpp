// StateChecker: the default-state list, read back with glGet.
#include "gl_state.h"

#include <GL/glcorearb.h>

#include <cstdio>

namespace fxhost {
namespace {

// One expected state value. GLint holds enums, object names and booleans alike, so the three
// tables below share the type.
struct Item {
  GLenum name;
  const char* label;
  GLint expected;
};

// Read with glGetIntegerv into a single GLint, so a new row must be a state with exactly one
// value. The expected values are the ones a fresh context starts with.
const Item kBindings[] = {
    {GL_CURRENT_PROGRAM, "GL_CURRENT_PROGRAM", 0},
    {GL_ACTIVE_TEXTURE, "GL_ACTIVE_TEXTURE", GL_TEXTURE0},
    {GL_ARRAY_BUFFER_BINDING, "GL_ARRAY_BUFFER_BINDING", 0},
    {GL_DRAW_INDIRECT_BUFFER_BINDING, "GL_DRAW_INDIRECT_BUFFER_BINDING", 0},
    {GL_PIXEL_PACK_BUFFER_BINDING, "GL_PIXEL_PACK_BUFFER_BINDING", 0},
    {GL_PIXEL_UNPACK_BUFFER_BINDING, "GL_PIXEL_UNPACK_BUFFER_BINDING", 0},
    {GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, "GL_TRANSFORM_FEEDBACK_BUFFER_BINDING", 0},
    {GL_ELEMENT_ARRAY_BUFFER_BINDING, "GL_ELEMENT_ARRAY_BUFFER_BINDING", 0},
    {GL_UNIFORM_BUFFER_BINDING, "GL_UNIFORM_BUFFER_BINDING", 0},
    {GL_COPY_READ_BUFFER_BINDING, "GL_COPY_READ_BUFFER_BINDING", 0},
    {GL_COPY_WRITE_BUFFER_BINDING, "GL_COPY_WRITE_BUFFER_BINDING", 0},
    {GL_VERTEX_ARRAY_BINDING, "GL_VERTEX_ARRAY_BINDING", 0},
    {GL_RENDERBUFFER_BINDING, "GL_RENDERBUFFER_BINDING", 0},
    {GL_BLEND_EQUATION_RGB, "GL_BLEND_EQUATION_RGB", GL_FUNC_ADD},
    {GL_BLEND_EQUATION_ALPHA, "GL_BLEND_EQUATION_ALPHA", GL_FUNC_ADD},
    {GL_BLEND_SRC_RGB, "GL_BLEND_SRC_RGB", GL_ONE},
    {GL_BLEND_SRC_ALPHA, "GL_BLEND_SRC_ALPHA", GL_ONE},
    {GL_BLEND_DST_RGB, "GL_BLEND_DST_RGB", GL_ZERO},
    {GL_BLEND_DST_ALPHA, "GL_BLEND_DST_ALPHA", GL_ZERO},
    {GL_DEPTH_WRITEMASK, "GL_DEPTH_WRITEMASK", GL_TRUE},
    {GL_DEPTH_FUNC, "GL_DEPTH_FUNC", GL_LESS},
    {GL_FRONT_FACE, "GL_FRONT_FACE", GL_CCW},
    {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT", 4},
    {GL_PACK_ALIGNMENT, "GL_PACK_ALIGNMENT", 4},
};

// Capabilities, read with glIsEnabled and not glGetIntegerv.
const Item kSwitches[] = {
    {GL_BLEND, "GL_BLEND", GL_FALSE},
    {GL_DEPTH_TEST, "GL_DEPTH_TEST", GL_FALSE},
    {GL_CULL_FACE, "GL_CULL_FACE", GL_FALSE},
    {GL_SCISSOR_TEST, "GL_SCISSOR_TEST", GL_FALSE},
    {GL_STENCIL_TEST, "GL_STENCIL_TEST", GL_FALSE},
};

// These bindings exist once per texture unit, so Check walks the table again for each unit. Its
// loop compares with 0 directly.
const Item kTextureTargets[] = {
    {GL_TEXTURE_BINDING_1D, "GL_TEXTURE_BINDING_1D", 0},
    {GL_TEXTURE_BINDING_2D, "GL_TEXTURE_BINDING_2D", 0},
    {GL_TEXTURE_BINDING_3D, "GL_TEXTURE_BINDING_3D", 0},
    {GL_TEXTURE_BINDING_1D_ARRAY, "GL_TEXTURE_BINDING_1D_ARRAY", 0},
    {GL_TEXTURE_BINDING_2D_ARRAY, "GL_TEXTURE_BINDING_2D_ARRAY", 0},
    {GL_TEXTURE_BINDING_RECTANGLE, "GL_TEXTURE_BINDING_RECTANGLE", 0},
    {GL_TEXTURE_BINDING_CUBE_MAP, "GL_TEXTURE_BINDING_CUBE_MAP", 0},
    {GL_TEXTURE_BINDING_CUBE_MAP_ARRAY, "GL_TEXTURE_BINDING_CUBE_MAP_ARRAY", 0},
    {GL_TEXTURE_BINDING_BUFFER, "GL_TEXTURE_BINDING_BUFFER", 0},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE, "GL_TEXTURE_BINDING_2D_MULTISAMPLE", 0},
    {GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY", 0},
    {GL_SAMPLER_BINDING, "GL_SAMPLER_BINDING", 0},
};

// Hexadecimal matches the way GL enums are listed: texture unit 1 left active reads
// "GL_ACTIVE_TEXTURE is 0x84c1, expected 0x84c0".
std::string Describe(const char* label, GLint value, GLint expected) {
  char text[160];
  std::snprintf(text, sizeof text, "%s is 0x%x, expected 0x%x", label, static_cast<unsigned>(value),
                static_cast<unsigned>(expected));
  return text;
}

}  // namespace

// Fails the current check each time but prints and counts a given line once. Blending left on
// after the same call for 300 frames makes 300 failed checks and one leak. The line contains the
// call and the value, so another call or another wrong value counts as a new leak.
void StateChecker::Report(const char* call, const std::string& what) {
  ok_ = false;
  std::string line = std::string("after ") + call + ": " + what;
  if (seen_.insert(line).second) {
    ++leaks_;
    std::fprintf(stderr, "fxhost: state: %s\n", line.c_str());
  }
}

// Compares the current context with the expected state and keeps going after a mismatch, so one
// run reports everything it finds. Apart from draining pending errors it leaves the state as it
// was. The caller must have bound hostFbo for drawing and reading and set the viewport to width x
// height before the call being checked.
bool StateChecker::Check(const char* call, uint32_t hostFbo, int width, int height) {
  ok_ = true;
  // Errors are read first, so that one left by the checked call is not mixed up with the queries
  // below.
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    char text[64];
    std::snprintf(text, sizeof text, "GL error 0x%x pending", error);
    Report(call, text);
    // GL may hold several error flags. The first is reported and the rest are drained, so that
    // they are not blamed on the next call.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  for (const Item& item : kBindings) {
    GLint value = 0;
    glGetIntegerv(item.name, &value);
    if (value != item.expected) Report(call, Describe(item.label, value, item.expected));
  }
  for (const Item& item : kSwitches) {
    GLint value = glIsEnabled(item.name);
    if (value != item.expected) Report(call, Describe(item.label, value, item.expected));
  }
  // Starts with the expected values, so a query that writes nothing causes no false report.
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  if (!mask[0] || !mask[1] || !mask[2] || !mask[3]) Report(call, "GL_COLOR_WRITEMASK is not all on");
  // Room for two values, since some drivers answer for front and back separately. The first is
  // enough, as the core profile sets one mode for both faces.
  GLint polygon[2] = {GL_FILL, GL_FILL};
  glGetIntegerv(GL_POLYGON_MODE, polygon);
  if (polygon[0] != GL_FILL) Report(call, Describe("GL_POLYGON_MODE", polygon[0], GL_FILL));

  GLint active = GL_TEXTURE0;
  // Remembered because the loop below switches units; this may itself be a wrong unit already
  // reported above.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  GLint units = 0;
  // The combined limit counts the units of every shader stage together, so bindings on high units
  // are seen too.
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
  for (GLint unit = 0; unit < units; ++unit) {
    // Binding queries answer for the active unit alone, so each unit has to be selected first.
    glActiveTexture(GL_TEXTURE0 + unit);
    for (const Item& item : kTextureTargets) {
      GLint value = 0;
      glGetIntegerv(item.name, &value);
      if (value != 0) {
        // The unit number is part of the text, so the same target left bound on two units counts
        // as two leaks.
        Report(call, Describe(item.label, value, 0) + " on unit " + std::to_string(unit));
      }
    }
  }
  glActiveTexture(static_cast<GLenum>(active));  // the query must not hide a leak it found

  // Draw and read framebuffers are separate bindings, and a blit often changes just one of them,
  // so both are compared with the host's.
  GLint draw = 0, read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  if (draw != static_cast<GLint>(hostFbo)) {
    Report(call, Describe("GL_DRAW_FRAMEBUFFER_BINDING (host FBO)", draw, hostFbo));
  }
  if (read != static_cast<GLint>(hostFbo)) {
    Report(call, Describe("GL_READ_FRAMEBUFFER_BINDING (host FBO)", read, hostFbo));
  }
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The origin must be 0,0 as well: a viewport of the right size at an offset would still shift
  // what the host draws next.
  if (viewport[0] != 0 || viewport[1] != 0 || viewport[2] != width || viewport[3] != height) {
    char text[128];
    std::snprintf(text, sizeof text, "GL_VIEWPORT is %d,%d %dx%d, expected 0,0 %dx%d", viewport[0],
                  viewport[1], viewport[2], viewport[3], width, height);
    Report(call, text);
  }
  return ok_;
}

}  // namespace fxhost
