// Child-process runner and scratch folders for the fxhost tests.
#include "tool_runner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fxtest {
namespace {

// Runs the tool through the shell: RunTool quotes the tool path, the arguments and the redirection
// targets into one command, and returns the exit status with the captured streams as text. Paths()
// must be filled before the first run. ScratchDir supplies folders both for the tests and for the
// captured streams.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
      // added and the string reopened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

}  // namespace

ToolPaths& Paths() {
  static ToolPaths paths;
  return paths;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string s = "fxhost";
  for (const std::string& a : args) s += " " + Quote(a);
  return s;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& stdinFile,
                  const std::string& stdoutFile) {
  // Removed when this function returns, so the captured files must be read into the result before
  // that.
  ScratchDir capture;
  std::string cmd = Quote(Paths().fxhost);
  for (const std::string& a : args) cmd += " " + Quote(a);
  cmd += " < " + Quote(stdinFile.empty() ? "/dev/null" : stdinFile);
  cmd += " > " + Quote(stdoutFile.empty() ? capture.File("out") : stdoutFile);
  cmd += " 2> " + Quote(capture.File("err"));
  RunResult result;
  int raw = std::system(cmd.c_str());
  // system returns a wait status, not the exit code: on Linux exit status 3 arrives as 768. If the
  // shell could not be started or did not exit normally, status keeps its -1.
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (stdoutFile.empty()) result.out = ReadFile(capture.File("out"));
  result.err = ReadFile(capture.File("err"));
  return result;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fxhost-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  // On failure path_ stays empty.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) != nullptr) path_ = name.data();
}

ScratchDir::~ScratchDir() {
  // rmdir takes only an empty folder, so the entries go first.
  for (const std::string& entry : List()) unlink(File(entry).c_str());
  if (!path_.empty()) rmdir(path_.c_str());
}

std::vector<std::string> ScratchDir::List() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(dir);
  return names;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened inserts nothing and so reads as an empty string, just like an
  // empty file.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace fxtest
