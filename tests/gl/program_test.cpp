// fx::Program and fx::Glsl on a real context: build failures and their log lines, the location
// cache (hits and misses without further GL queries), setters and release.
#include <gtest/gtest.h>

#include <string>

#include "fx/fx_shaders.h"
#include "fx/gl/program.h"
#include "fx/gl/state.h"
#include "tests/gl/log_capture.h"
#include "tests/support/gl_context.h"

namespace {

constexpr const char* kProbeBody = R"(
in vec2 vUV;
out vec4 fragColor;
uniform float uA;
uniform vec2 uB;
uniform float uP[4];
uniform sampler2D uIn;
void main() { fragColor = vec4(uA, uB, uP[0] + uP[3]) + texture(uIn, vUV) * uA; }
)";

constexpr const char* kBrokenVS = "#version 410 core\nvoid main() { gl_Position = nope; }\n";
constexpr const char* kBrokenFS = "#version 410 core\nvoid main() { fragColour = 1; }\n";
// Compiles, but calls a function that is declared and never defined: the link fails.
constexpr const char* kUnlinkableFS =
    "#version 410 core\nfloat f();\nout vec4 o;\nvoid main() { o = vec4(f()); }\n";

class ProgramTest : public fxtest::GlTest {
 protected:
  void TearDown() override {
    p.Release();
    fx::ResetState();
  }
  fx::Program p;
};

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(ProgramTest, GlslPrependsVersionAndHelpers) {
  const std::string s = fx::Glsl("BODY");
  EXPECT_EQ(s, std::string("#version 410 core\n") + fx::kCommonGLSL + "BODY");
}

TEST_F(ProgramTest, BuildsAndLinks) {
  fxtest::LogCapture log;
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  EXPECT_NE(p.id, 0u);
  EXPECT_TRUE(glIsProgram(p.id));
  GLint shaders = -1;
  glGetProgramiv(p.id, GL_ATTACHED_SHADERS, &shaders);
  EXPECT_EQ(shaders, 2);
  GLuint names[2] = {};
  glGetAttachedShaders(p.id, 2, nullptr, names);
  // Deleted right after the link: they live on only inside the program.
  for (GLuint s : names) {
    GLint deleted = GL_FALSE;
    glGetShaderiv(s, GL_DELETE_STATUS, &deleted);
    EXPECT_EQ(deleted, GL_TRUE);
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramTest, BothStagesFailingLogTwoLinesVsFirst) {
  fxtest::LogCapture log;
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  const GLuint old = p.id;
  EXPECT_FALSE(p.Build(kBrokenVS, kBrokenFS, "broken"));
  EXPECT_EQ(p.id, 0u);
  EXPECT_FALSE(glIsProgram(old)) << "the previous program is deleted first";
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(StartsWith(log.lines()[0], "shader 'broken' (vs) failed: ")) << log.lines()[0];
  EXPECT_TRUE(StartsWith(log.lines()[1], "shader 'broken' (fs) failed: ")) << log.lines()[1];
  // The driver's reason follows the prefix.
  EXPECT_GT(log.lines()[0].size(), std::string("shader 'broken' (vs) failed: ").size());
}

TEST_F(ProgramTest, OneStageFailingLogsOneLine) {
  struct Case {
    const char* vs;
    const char* fs;
    const char* prefix;
  };
  const std::string goodFs = fx::Glsl(kProbeBody);
  const Case cases[] = {
      {kBrokenVS, goodFs.c_str(), "shader 'one' (vs) failed: "},
      {fx::kFullscreenVS, kBrokenFS, "shader 'one' (fs) failed: "},
  };
  for (const Case& c : cases) {
    fxtest::LogCapture log;
    EXPECT_FALSE(p.Build(c.vs, c.fs, "one")) << c.prefix;
    EXPECT_EQ(p.id, 0u);
    ASSERT_EQ(log.lines().size(), 1u) << c.prefix;
    EXPECT_TRUE(StartsWith(log.lines()[0], c.prefix)) << log.lines()[0];
  }
}

TEST_F(ProgramTest, LinkFailureLogsOneLine) {
  fxtest::LogCapture log;
  EXPECT_FALSE(p.Build(fx::kFullscreenVS, kUnlinkableFS, "nolink"));
  EXPECT_EQ(p.id, 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(StartsWith(log.lines()[0], "program 'nolink' link failed: ")) << log.lines()[0];
}

TEST_F(ProgramTest, FailedBuildsLeaveNoGlObjects) {
  // Names handed out after a failed build reuse nothing that is still alive: count the live
  // shader and program names in a window above the highest name seen.
  auto liveNames = [] {
    int n = 0;
    for (GLuint name = 1; name < 512; ++name) n += (glIsShader(name) || glIsProgram(name)) ? 1 : 0;
    return n;
  };
  const int before = liveNames();
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(p.Build(kBrokenVS, kBrokenFS, "leak"));
    EXPECT_FALSE(p.Build(fx::kFullscreenVS, kBrokenFS, "leak"));
    EXPECT_FALSE(p.Build(fx::kFullscreenVS, kUnlinkableFS, "leak"));
  }
  EXPECT_EQ(liveNames(), before);
}

TEST_F(ProgramTest, LocCachesHitsAndMissesWithoutAskingGlAgain) {
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  const GLint a = p.Loc("uA");
  EXPECT_EQ(a, glGetUniformLocation(p.id, "uA"));
  EXPECT_GE(a, 0);
  EXPECT_EQ(p.Loc("uMissing"), -1);
  ASSERT_EQ(p.cache.size(), 2u);

  // Swap the GL program behind the record's back for one where the names are the other way
  // round: a cached answer must not change, which proves no GL query is made.
  const GLuint real = p.id;
  fx::Program other;
  ASSERT_TRUE(other.Build(fx::kFullscreenVS, fx::Glsl(R"(
out vec4 fragColor;
uniform float uMissing;
void main() { fragColor = vec4(uMissing); }
)").c_str(),
                          "other"));
  ASSERT_GE(glGetUniformLocation(other.id, "uMissing"), 0);
  p.id = other.id;
  EXPECT_EQ(p.Loc("uMissing"), -1);
  EXPECT_EQ(p.Loc("uA"), a);
  EXPECT_EQ(p.cache.size(), 2u);
  p.id = real;
  other.Release();
}

TEST_F(ProgramTest, LocIsExactAndCaseSensitive) {
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  EXPECT_GE(p.Loc("uP[0]"), 0);
  EXPECT_GE(p.Loc("uP"), 0);
  EXPECT_EQ(p.Loc("ua"), -1);
  EXPECT_EQ(p.Loc("u"), -1);
  EXPECT_EQ(p.Loc("uAA"), -1);
  EXPECT_GE(p.Loc("uA"), 0);
  ASSERT_EQ(p.cache.size(), 6u);
  const char* order[] = {"uP[0]", "uP", "ua", "u", "uAA", "uA"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p.cache[i].name, order[i]);
}

TEST_F(ProgramTest, EmptyProgramCachesMissAndBuildEmptiesCache) {
  EXPECT_EQ(p.Loc("uA"), -1);
  EXPECT_EQ(p.Loc("uA"), -1);
  ASSERT_EQ(p.cache.size(), 1u);
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  EXPECT_TRUE(p.cache.empty());
  EXPECT_GE(p.Loc("uA"), 0);
  p.Release();
  EXPECT_EQ(p.id, 0u);
  EXPECT_TRUE(p.cache.empty());
  p.Release();  // harmless on an empty program
  EXPECT_EQ(p.id, 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramTest, SettersReachTheProgramInUse) {
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  glUseProgram(p.id);
  p.Set1f("uA", 0.25f);
  p.Set2f("uB", 0.5f, 0.75f);
  const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  p.Set1fv("uP", 4, values);
  p.Set1f("uAbsent", 1.0f);  // no call, no error
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  float a = 0;
  float b[2] = {};
  float v[4] = {};
  glGetUniformfv(p.id, p.Loc("uA"), &a);
  glGetUniformfv(p.id, p.Loc("uB"), b);
  for (int i = 0; i < 4; ++i) {
    const std::string name = "uP[" + std::to_string(i) + "]";
    glGetUniformfv(p.id, glGetUniformLocation(p.id, name.c_str()), &v[i]);
  }
  EXPECT_EQ(a, 0.25f);
  EXPECT_EQ(b[0], 0.5f);
  EXPECT_EQ(b[1], 0.75f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], values[i]) << i;
}

TEST_F(ProgramTest, SetTexBindsEvenWithoutTheSampler) {
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fx::Glsl(kProbeBody).c_str(), "probe"));
  GLuint tex[2] = {};
  glGenTextures(2, tex);
  glActiveTexture(GL_TEXTURE0 + 2);
  glBindTexture(GL_TEXTURE_2D, tex[0]);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(p.id);
  p.SetTex("uNoSuchSampler", 3, tex[1], GL_TEXTURE_2D);
  GLint active = 0;
  GLint bound = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(active, static_cast<GLint>(GL_TEXTURE0 + 3));
  EXPECT_EQ(bound, static_cast<GLint>(tex[1]));

  p.SetTex("uIn", 2, tex[1], GL_TEXTURE_2D);
  GLint unit = -1;
  glGetUniformiv(p.id, p.Loc("uIn"), &unit);
  EXPECT_EQ(unit, 2);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(tex[1]));
  fx::ResetState();
  glDeleteTextures(2, tex);
}

}  // namespace
