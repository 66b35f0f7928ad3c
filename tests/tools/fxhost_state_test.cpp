// fxhost --check-state: every kind of GL state a module leaves changed is reported by name and
// turns the exit status to 3, while the picture is still written; a clean module passes.
#include <gtest/gtest.h>

#include "png_fixtures.h"
#include "tool_runner.h"

namespace fxtest {
namespace {

struct LeakCase {
  const char* leak;      // value of the module's "Leak" parameter
  const char* reported;  // text the report must contain; null = no leak
  const char* detail;    // and further on in the same report, or ""
};

TEST(State, EachLeakIsReported) {
  const LeakCase cases[] = {
      {"0", nullptr, ""},
      {"0.1", "GL_BLEND is 0x1", ""},
      {"0.2", "GL_TEXTURE_BINDING_2D_ARRAY is 0x", ", expected 0x0 on unit 3\n"},
      {"0.3", "GL_VIEWPORT is 0,0 1x1, expected 0,0 21x13", ""},
      {"0.4", "GL_DRAW_FRAMEBUFFER_BINDING (host FBO) is 0x0", ""},
      {"0.5", "GL_ACTIVE_TEXTURE is 0x84c2, expected 0x84c0", ""},
      {"0.6", "GL_COLOR_WRITEMASK is not all on", ""},
      {"0.7", "GL error 0x502 pending", ""},
  };
  for (const LeakCase& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(WritePicture(dir.File("in.png"), RandomPicture(21, 13, 4, Alpha::kOpaque)));
    std::vector<std::string> args = {"render", Paths().leakyModule, dir.File("in.png"),
                                     dir.File("out.png"), "--check-state", "--set",
                                     std::string("Leak=") + c.leak};
    RunResult r = RunTool(args);
    SCOPED_TRACE(Describe(args) + "\nstderr: " + r.err);
    Picture out;
    ASSERT_TRUE(ReadPicture(dir.File("out.png"), &out));
    EXPECT_EQ(out.At(0, 0)[2], 191);  // the module's fill colour reached the file
    if (c.reported == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 3);
      size_t at = r.err.find(std::string("fxhost: state: after FF_PROCESS_OPENGL: ") + c.reported);
      ASSERT_NE(at, std::string::npos);
      EXPECT_NE(r.err.find(c.detail, at), std::string::npos);
    }
  }
}

TEST(State, ModuleLogLinesReachStderr) {
  ScratchDir dir;
  ASSERT_TRUE(WritePicture(dir.File("in.png"), RandomPicture(8, 8, 4, Alpha::kOpaque)));
  RunResult r = RunTool({"render", Paths().leakyModule, dir.File("in.png"), dir.File("out.png"),
                         "--check-state", "--set", "Leak=0.8"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "plugin: leaky module says hello\n");
}

TEST(State, LeaksPassUnnoticedWithoutTheCheck) {
  ScratchDir dir;
  ASSERT_TRUE(WritePicture(dir.File("in.png"), RandomPicture(8, 8, 4, Alpha::kOpaque)));
  RunResult r = RunTool({"render", Paths().leakyModule, dir.File("in.png"), dir.File("out.png"),
                         "--set", "Leak=0.1"});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace fxtest
