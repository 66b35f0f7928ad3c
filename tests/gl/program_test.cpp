// fx::Program and fx::Glsl on a real context: build failures and their log lines, the location
// cache (hits and misses without further GL queries), setters and release; program objects shared
// per context and sources, and the names a destroyed context may leave in the table.
#include <gtest/gtest.h>

#include <string>

#include "fx/fx_shaders.h"
#include "fx/gl/context.h"
#include "fx/gl/program.h"
#include "fx/gl/shared_program.h"
#include "fx/gl/state.h"
#include "tests/gl/log_capture.h"
#include "tests/support/gl_context.h"
#include "tools/common/gl_context.h"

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

// Whether the program object has the probe's uniforms and a link, i.e. is usable as the probe.
bool IsProbe(GLuint id) {
  if (glIsProgram(id) == GL_FALSE) return false;
  GLint linked = GL_FALSE;
  glGetProgramiv(id, GL_LINK_STATUS, &linked);
  return linked != GL_FALSE && glGetUniformLocation(id, "uA") >= 0;
}

TEST_F(ProgramTest, SameSourcesOnOneContextShareOneObjectUntilTheLastRelease) {
  fxtest::LogCapture log;
  const std::string fs = fx::Glsl(kProbeBody);
  fx::Program q, other;
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  ASSERT_TRUE(q.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  ASSERT_TRUE(other.Build(fx::kFullscreenVS, fx::Glsl("out vec4 o;\nvoid main() { o = vec4(1); }\n").c_str(),
                          "other"));
  const GLuint id = p.id;
  EXPECT_EQ(q.id, id);
  EXPECT_NE(other.id, id);
  // Each holder keeps its own cache.
  EXPECT_GE(p.Loc("uA"), 0);
  EXPECT_EQ(p.cache.size(), 1u);
  EXPECT_TRUE(q.cache.empty());

  p.Release();
  EXPECT_TRUE(IsProbe(id)) << "deleted while q holds it";
  EXPECT_EQ(q.id, id);
  q.Release();
  EXPECT_FALSE(glIsProgram(id)) << "kept after the last holder";
  EXPECT_TRUE(glIsProgram(other.id));
  other.Release();
  // A build after the last release compiles afresh.
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  EXPECT_TRUE(IsProbe(p.id));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A name in the table that died behind its holders' back (as when a host destroys a context
// without releasing and makes a new one with the same handle) is not handed out again: the next
// build compiles a program of its own, and the old holder's release deletes nothing.
TEST_F(ProgramTest, DeadNameIsNotReused) {
  const std::string fs = fx::Glsl(kProbeBody);
  fx::Program fresh, again;
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  glDeleteProgram(p.id);
  ASSERT_TRUE(fresh.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  EXPECT_NE(fresh.id, p.id);
  EXPECT_TRUE(IsProbe(fresh.id));
  p.Release();
  EXPECT_TRUE(IsProbe(fresh.id));
  // The fresh program is shared and deleted as usual.
  ASSERT_TRUE(again.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  EXPECT_EQ(again.id, fresh.id);
  const GLuint id = fresh.id;
  fresh.Release();
  again.Release();
  EXPECT_FALSE(glIsProgram(id));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A name in the table that now belongs to another program of the same context (a new context
// with a destroyed one's handle, whose host made programs of its own) is neither handed out nor
// deleted. The table's entry is made here as the destroyed context's holder left it.
TEST_F(ProgramTest, NameNowAnotherProgramIsNeitherReusedNorDeleted) {
  const std::string fs = fx::Glsl(kProbeBody);
  const char* const otherFs = "#version 410 core\nout vec4 o;\nvoid main() { o = vec4(1); }\n";
  fx::Program hostProgram;  // linked, other sources
  ASSERT_TRUE(hostProgram.Build(fx::kFullscreenVS, otherFs, "host"));
  const GLuint unlinked = glCreateProgram();
  for (const GLuint stranger : {hostProgram.id, unlinked}) {
    SCOPED_TRACE(stranger == unlinked ? "unlinked" : "other sources");
    fx::SharedProgram* left =
        fx::PublishSharedProgram(fx::CurrentContext(), fx::kFullscreenVS, fs.c_str(), stranger);
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(p.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
    EXPECT_NE(p.id, stranger);
    EXPECT_TRUE(IsProbe(p.id));
    fx::ReleaseSharedProgram(left);
    EXPECT_TRUE(glIsProgram(stranger)) << "the other program was deleted";
    EXPECT_TRUE(IsProbe(p.id));
    p.Release();
  }
  glDeleteProgram(unlinked);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An entry found unsound stays so: on a driver that hands out freed names again, its name may
// later hold a program of the very same sources that is not the table's (here the host links one
// under it). The last holder of the unsound entry must still not delete it.
TEST_F(ProgramTest, EntryFoundUnsoundNeverDeletesItsName) {
  const std::string fs = fx::Glsl(kProbeBody);
  const GLuint hostProgram = glCreateProgram();
  fx::SharedProgram* left =
      fx::PublishSharedProgram(fx::CurrentContext(), fx::kFullscreenVS, fs.c_str(), hostProgram);
  ASSERT_NE(left, nullptr);
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fs.c_str(), "probe"));  // finds the entry unlinked
  EXPECT_NE(p.id, hostProgram);
  const char* const sources[2] = {fx::kFullscreenVS, fs.c_str()};
  const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  for (int i = 0; i < 2; ++i) {
    const GLuint shader = glCreateShader(types[i]);
    glShaderSource(shader, 1, &sources[i], nullptr);
    glCompileShader(shader);
    glAttachShader(hostProgram, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(hostProgram);
  ASSERT_TRUE(IsProbe(hostProgram));
  fx::ReleaseSharedProgram(left);
  EXPECT_TRUE(glIsProgram(hostProgram)) << "the host's program was deleted";
  glDeleteProgram(hostProgram);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The same through real contexts: a context destroyed with a program still held, and a new one
// where the host's own program has the old program's name. Mesa gives the new context another
// handle, so the entry does not match; a driver that gives the same handle meets the case above.
// Either way the build compiles anew and the old holder's release leaves the host's program alone.
TEST_F(ProgramTest, NameGivenToAnotherProgramOnAContextWithTheSameHandle) {
  const std::string fs = fx::Glsl(kProbeBody);
  std::string error;
  fxhost::EglContext first, second;
  ASSERT_TRUE(first.Create(&error)) << error;
  const void* firstHandle = fx::CurrentContext();
  fx::Program old, fresh;
  ASSERT_TRUE(old.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  const GLuint name = old.id;
  first.Destroy();
  ASSERT_TRUE(second.Create(&error)) << error;
  RecordProperty("same_handle", fx::CurrentContext() == firstHandle ? "yes" : "no");
  GLuint stranger = 0;
  for (int i = 0; i < 64 && stranger < name; ++i) stranger = glCreateProgram();
  ASSERT_EQ(stranger, name);
  ASSERT_TRUE(fresh.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  EXPECT_NE(fresh.id, stranger);
  EXPECT_TRUE(IsProbe(fresh.id));
  old.Release();
  EXPECT_TRUE(glIsProgram(stranger)) << "the host's program was deleted";
  EXPECT_TRUE(IsProbe(fresh.id));
  fresh.Release();
  second.Destroy();
  ASSERT_TRUE(fxtest::MakeGlCurrent(&error)) << error;
}

// Each context has its programs: the same sources on a second context compile there, and each
// holder deletes its object on its own context.
TEST_F(ProgramTest, ContextsDoNotShare) {
  const std::string fs = fx::Glsl(kProbeBody);
  ASSERT_TRUE(p.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  fxhost::EglContext second;
  std::string error;
  ASSERT_TRUE(second.Create(&error)) << error;
  fx::Program q;
  ASSERT_TRUE(q.Build(fx::kFullscreenVS, fs.c_str(), "probe"));
  const GLuint id = q.id;
  EXPECT_TRUE(IsProbe(id));
  q.Release();
  EXPECT_FALSE(glIsProgram(id));
  second.Destroy();
  ASSERT_TRUE(fxtest::MakeGlCurrent(&error)) << error;
  EXPECT_TRUE(IsProbe(p.id));
}

}  // namespace
