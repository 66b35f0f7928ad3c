// Test entry: fxhost_test FXHOST MODULE LEAKY_MODULE KEY_MODULE [gtest options].
#include <gtest/gtest.h>

#include <cstdio>

#include "tool_runner.h"

// Lets googletest take its own options out of argv first, so exactly four paths must remain, and
// stores them in Paths() before the tests run.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: fxhost_test FXHOST MODULE LEAKY_MODULE KEY_MODULE [gtest options]\n");
    return 2;
  }
  fxtest::Paths().fxhost = argv[1];
  fxtest::Paths().module = argv[2];
  fxtest::Paths().leakyModule = argv[3];
  fxtest::Paths().keyModule = argv[4];
  return RUN_ALL_TESTS();
}
