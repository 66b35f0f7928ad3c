// fx::ResetState on a real context, read back with glGet.
#include <gtest/gtest.h>

#include "fx/fx_shaders.h"
#include "fx/gl/program.h"
#include "fx/gl/state.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"

namespace {

// Dirties GL state by hand, calls fx::ResetState and judges the result from a snapshot that
// ContractViolations turns into text, where an empty text means the contract holds. One test
// disturbs what the reset repairs and checks that viewport and clear colour come through
// untouched. Another disturbs state the reset does not repair and expects to find it named in the
// text. Whatever the reset leaves must be put back by hand before a test ends.
class GlStateTest : public fxtest::GlTest {};

TEST_F(GlStateTest, ContextIsCoreProfile41OrLater) {
  GLint major = 0;
  GLint minor = 0;
  GLint mask = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  // 4.1 passes through the second half and 4.0 fails both; a higher major passes whatever its
  // minor.
  EXPECT_TRUE(major > 4 || (major == 4 && minor >= 1)) << fxtest::GlDescription();
  EXPECT_NE(mask & GL_CONTEXT_CORE_PROFILE_BIT, 0) << fxtest::GlDescription();
}

// Disturbs everything ResetState is responsible for, and a few things it must not touch.
TEST_F(GlStateTest, ResetStateLeavesTheContractState) {
  GLuint tex[9] = {};
  glGenTextures(9, tex);
  GLuint buf[3] = {};
  glGenBuffers(3, buf);
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  fx::Program program;
  ASSERT_TRUE(program.Build(fx::kFullscreenVS, fx::Glsl("out vec4 o;\nvoid main() { o = vec4(1.0); }\n").c_str(), "state"));

  for (GLenum unit = 0; unit < 8; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex[unit]);
  }
  // Unit 5 is neither the default nor the last unit of the loop, so the reset starts from the
  // middle of the bound units.
  glActiveTexture(GL_TEXTURE5);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, buf[0]);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buf[1]);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buf[2]);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
  // State that ResetState leaves alone.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(3, 4, 50, 60);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glUseProgram(program.id);

  fx::ResetState();
  const fxtest::GlState s = fxtest::SnapshotGlState();
  // The framebuffer binding is left alone, so the check is told to expect this test's own fbo, not
  // 0.
  EXPECT_EQ(fxtest::ContractViolations(s, fbo), "");
  EXPECT_EQ(s.viewport[0], 3);
  EXPECT_EQ(s.viewport[1], 4);
  EXPECT_EQ(s.viewport[2], 50);
  EXPECT_EQ(s.viewport[3], 60);
  EXPECT_EQ(s.clearColor[0], 0.25f);
  EXPECT_EQ(s.clearColor[3], 1.0f);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0, 0, 0, 0);
  glViewport(0, 0, 1, 1);
  program.Release();
  glDeleteFramebuffers(1, &fbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(3, buf);
  glDeleteTextures(9, tex);
}

// The check itself sees what ResetState does not repair, so a test that relies on it can fail.
TEST_F(GlStateTest, ContractCheckReportsWhatIsLeftChanged) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glActiveTexture(GL_TEXTURE9);
  glBindTexture(GL_TEXTURE_3D, tex);
  // Makes unit 0 active again, so that the binding on unit 9 is what differs, not the active unit.
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_CULL_FACE);
  glDepthFunc(GL_GREATER);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  fx::ResetState();
  const std::string v = fxtest::ContractViolations(fxtest::SnapshotGlState(), 0);
  EXPECT_NE(v.find("texture bound: unit 9 3D"), std::string::npos) << v;
  EXPECT_NE(v.find("cull face"), std::string::npos) << v;
  EXPECT_NE(v.find("depth func"), std::string::npos) << v;
  EXPECT_NE(v.find("unpack alignment"), std::string::npos) << v;
  // glBindTexture acts on the active unit, so unit 9 must be selected again to clear its binding.
  glActiveTexture(GL_TEXTURE9);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_CULL_FACE);
  glDepthFunc(GL_LESS);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glDeleteTextures(1, &tex);
  // An empty text shows that the lines above undid every disturbance.
  EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), 0), "");
}

}  // namespace
