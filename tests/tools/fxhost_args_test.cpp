// fxhost's command-line and file errors: one "fxhost: error:" line, the documented exit status,
// and no output file (an existing one untouched, no temporary left behind).
#include <gtest/gtest.h>

#include <algorithm>

#include "png_fixtures.h"
#include "tool_runner.h"

namespace fxtest {
namespace {

// Placed in out.png before each run and compared afterwards, so a failing command that touches its
// output is caught.
constexpr const char* kOldOutput = "old picture";

// The arguments hold placeholders because each case runs in its own folder, whose path is not
// known when the table is written.
struct Case {
  const char* what;
  std::vector<std::string> args;  // "$M" = module, "$IN" = a good picture, "$OUT" = output, "$D" = folder
  int status;
};

// The first three placeholders must be the whole argument, while "$D/" is a prefix: "$D/none.png"
// becomes the path of none.png in the case's folder. Other arguments pass through unchanged.
std::vector<std::string> Expand(const std::vector<std::string>& args, const ScratchDir& dir) {
  std::vector<std::string> out;
  for (std::string a : args) {
    if (a == "$M") a = Paths().module;
    if (a == "$IN") a = dir.File("in.png");
    if (a == "$OUT") a = dir.File("out.png");
    // substr(3) drops "$D/". A bare "$D/" leaves an empty file name, which the case with a folder
    // as input uses.
    if (a.rfind("$D/", 0) == 0) a = dir.File(a.substr(3));
    out.push_back(a);
  }
  return out;
}

// Runs each case in a fresh folder with the same four files, then checks the exit status, the
// error line and the folder. An EXPECT failure lets the next case run; the ASSERT on the input
// picture ends the whole table.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(WritePicture(dir.File("in.png"), RandomPicture(9, 7, 5, Alpha::kOpaque)));
    WriteFile(dir.File("notpng.png"), "this is text, not a picture\n");
    std::string good = ReadFile(dir.File("in.png"));
    // Half of a good file still starts with a valid PNG signature, so the error has to come from
    // the data that ends too early.
    WriteFile(dir.File("cut.png"), good.substr(0, good.size() / 2));
    WriteFile(dir.File("out.png"), kOldOutput);
    std::vector<std::string> args = Expand(c.args, dir);
    RunResult r = RunTool(args);
    // Set after the run because the trace includes its stderr; it labels the checks below with the
    // case.
    SCOPED_TRACE(std::string(c.what) + ": " + Describe(args) + "\nstderr: " + r.err);
    EXPECT_EQ(r.status, c.status);
    // rfind with position 0 matches only at the start, so nothing may be printed before the
    // prefix.
    EXPECT_EQ(r.err.rfind("fxhost: error: ", 0), 0u);
    EXPECT_EQ(CountLines(r.err), 1);
    EXPECT_EQ(ReadFile(dir.File("out.png")), kOldOutput);
    // The complete listing is compared, so a temporary file or an output under another name, such
    // as x.png, fails the case. Sorting makes the check independent of the order in which the
    // folder is listed.
    std::vector<std::string> left = dir.List();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cut.png", "in.png", "notpng.png", "out.png"}));
  }
}

// Status 2 is for a command line that is wrong in itself: a missing or extra argument, an option
// the command does not take, or a malformed size or count. "Mix" without "=" belongs here, whereas
// "Mix=" has the right form and is an error of value, with status 1.
TEST(Args, UsageErrorsExitWithTwo) {
  RunCases({
      {"no command", {}, 2},
      {"unknown command", {"frobnicate", "$M"}, 2},
      {"no module", {"render"}, 2},
      {"render without output", {"render", "$M", "$IN"}, 2},
      {"render with an extra file", {"render", "$M", "$IN", "$OUT", "$D/x.png"}, 2},
      {"info with a file", {"info", "$M", "$IN"}, 2},
      {"stream without size", {"stream", "$M"}, 2},
      {"bench without size", {"bench", "$M", "--frames", "3"}, 2},
      {"zero size", {"stream", "$M", "--size", "0x5"}, 2},
      {"size without x", {"stream", "$M", "--size", "64"}, 2},
      {"size with junk", {"stream", "$M", "--size", "64x48px"}, 2},
      {"set without value", {"render", "$M", "$IN", "$OUT", "--set", "Mix"}, 2},
      {"set without name", {"render", "$M", "$IN", "$OUT", "--set", "=1"}, 2},
      {"option without argument", {"render", "$M", "$IN", "$OUT", "--set"}, 2},
      {"unknown option", {"render", "$M", "$IN", "$OUT", "--bogus"}, 2},
      {"zero frames", {"bench", "$M", "--size", "8x8", "--frames", "0"}, 2},
      {"zero render frames", {"render", "$M", "$IN", "$OUT", "--frames", "0"}, 2},
      {"frames on stream", {"stream", "$M", "--size", "8x8", "--frames", "3"}, 2},
      {"checker on bench", {"bench", "$M", "--size", "8x8", "--checker"}, 2},
      {"checker with a value", {"render", "$M", "$IN", "$OUT", "--checker=1"}, 2},
      {"width on stream", {"stream", "$M", "--size", "8x8", "--width", "4"}, 2},
  });
}

// Asking for help is not an error: the status is 0 and the text goes to stdout, not stderr.
TEST(Args, HelpPrintsUsage) {
  RunResult r = RunTool({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("fxhost render MODULE IN.png OUT.png"), std::string::npos) << r.out;
}

// Here the command line is well formed, but something it names cannot be used: a parameter, its
// value, a picture, a folder or the module. The out.png check in RunCases also shows that these
// later failures come before the output is replaced.
TEST(Errors, FileModuleAndParameterErrorsExitWithOne) {
  RunCases({
      {"unknown parameter", {"render", "$M", "$IN", "$OUT", "--set", "Nope=1"}, 1},
      {"value above 1", {"render", "$M", "$IN", "$OUT", "--set", "Mix=2"}, 1},
      {"negative value", {"render", "$M", "$IN", "$OUT", "--set", "Curve=-0.1"}, 1},
      {"text value", {"render", "$M", "$IN", "$OUT", "--set", "Mix=half"}, 1},
      {"not a number", {"render", "$M", "$IN", "$OUT", "--set", "Mix=nan"}, 1},
      {"empty value", {"render", "$M", "$IN", "$OUT", "--set", "Mix="}, 1},
      {"unknown element", {"render", "$M", "$IN", "$OUT", "--set", "Tint=Pink"}, 1},
      {"element out of range", {"render", "$M", "$IN", "$OUT", "--set", "Tint=3"}, 1},
      {"missing input", {"render", "$M", "$D/none.png", "$OUT"}, 1},
      {"input is a folder", {"render", "$M", "$D/", "$OUT"}, 1},
      {"input not a PNG", {"render", "$M", "$D/notpng.png", "$OUT"}, 1},
      {"input cut short", {"render", "$M", "$D/cut.png", "$OUT"}, 1},
      {"output folder missing", {"render", "$M", "$IN", "$D/none/out.png"}, 1},
      {"missing module", {"render", "$D/none.so", "$IN", "$OUT"}, 1},
      {"module not a module", {"render", "$D/notpng.png", "$IN", "$OUT"}, 1},
      {"bench input not a PNG", {"bench", "$M", "--size", "8x8", "--in", "$D/notpng.png"}, 1},
  });
}

}  // namespace
}  // namespace fxtest
