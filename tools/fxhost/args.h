// The command line of fxhost: sub-command, module, positional files and options. Parsing only;
// no file is touched and no module loaded here.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace fxhost {

// Exit status of the tool.
enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,     // a file, the GL context or the module failed
  kExitUsage = 2,      // the command line is wrong
  kExitStateLeak = 3,  // the work was done, but --check-state found GL state left changed
};

struct Args {
  std::string command;                  // info, render, stream, bench
  std::vector<std::string> positional;  // after the module: IN.png OUT.png for render
  SessionOptions session;               // module, size, pad, check, sets
  bool sizeGiven = false;
  int frames = 0;        // render: frames of the same picture (1); bench: timed frames (200)
  int scaleWidth = 0;    // render: resize the input to this width first; 0 = as it is
  bool checker = false;  // render: write the result over a checkerboard, opaque
  std::string benchInput;  // bench: optional picture, scaled to the size
};

const char* Usage();
bool ParseArgs(int argc, char** argv, Args* args, std::string* error);

}  // namespace fxhost
