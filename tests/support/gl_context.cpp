/*
 * Makes the shared context current before each GL test and empties its error queue.
 */
#include "tests/support/gl_context.h"

#include <string>

namespace fxtest {

void GlTest::SetUp() {
  std::string error;
  ASSERT_TRUE(MakeGlCurrent(&error)) << "no OpenGL 4.1 core context: " << error;
  // At most 16 reads, so the drain ends even if glGetError keeps reporting an error.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

}  // namespace fxtest
