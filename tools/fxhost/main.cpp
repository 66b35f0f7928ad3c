// fxhost: a headless FFGL 2.x host for effect modules (see Usage in args.cpp).
#include <cstdio>
#include <string>

#include "args.h"
#include "commands.h"

int main(int argc, char** argv) {
  using namespace fxhost;
  Args args;
  std::string error;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(Usage(), stdout);
    return kExitOk;
  }
  if (!ParseArgs(argc, argv, &args, &error)) {
    std::fprintf(stderr, "fxhost: error: %s (fxhost --help shows the usage)\n", error.c_str());
    return kExitUsage;
  }
  if (args.command == "info") return RunInfo(args);
  if (args.command == "render") return RunRender(args);
  if (args.command == "stream") return RunStream(args);
  return RunBench(args);
}
