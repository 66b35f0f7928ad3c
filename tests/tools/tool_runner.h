// Helpers for tests that run the fxhost tool as a child process: the paths of the tool and the
// module under test (from the command line of the test binary), a scratch folder per test, and
// a runner that captures the exit status, stdout and stderr. Test thread only.
#pragma once

#include <string>
#include <vector>

namespace fxtest {

struct ToolPaths {
  std::string fxhost;
  std::string module;
  std::string leakyModule;  // leaves GL state changed on purpose
  std::string keyModule;    // the person key: its look follows an analysis beside the frames
};
ToolPaths& Paths();

struct RunResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally (e.g. crashed)
  std::string out, err;
};

// Runs fxhost with these arguments; stdin from `stdinFile` (or /dev/null), stdout to `stdoutFile`
// when given (then `out` stays empty).
RunResult RunTool(const std::vector<std::string>& args, const std::string& stdinFile = "",
                  const std::string& stdoutFile = "");
// "fxhost a b c" for failure messages.
std::string Describe(const std::vector<std::string>& args);

// A fresh folder removed with its contents at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
int CountLines(const std::string& text);

}  // namespace fxtest
