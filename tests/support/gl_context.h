// Test support over the host-side GL context (tools/common/gl_context.h): the process's one
// context, its read-back helpers under the tests' names, and the fixture of every GL test. Tests
// call these from the thread that owns the context; a test that moves GL work to another thread
// releases it here and makes it current there.
#pragma once

#include <gtest/gtest.h>

#include "tools/common/gl_context.h"

namespace fxtest {

using fxhost::GlDescription;
using fxhost::MakeGlCurrent;
using fxhost::MakeRgba8Texture;
using fxhost::ReadPixels;
using fxhost::ReadTexture;
using fxhost::ReleaseGlCurrent;

// Fixture for GL tests: fails the test (never skips it) when there is no context, and drains GL
// errors left by earlier tests.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace fxtest
