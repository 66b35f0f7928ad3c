// ProcessOpenGL of the real radiograph plug-in allocates nothing: global operator new is replaced
// in this binary (alloc_counter) and counted around frames, after a first frame has filled the
// uniform caches.
#include <gtest/gtest.h>

#include "fx/fx_plugin.h"
#include "tests/support/gl_context.h"
#include "tools/common/alloc_counter.h"

namespace {

class FrameAlloc : public fxtest::GlTest {};

TEST_F(FrameAlloc, ProcessOpenGLAllocatesNothing) {
  GLuint fbo = 0;
  GLuint in = fxtest::MakeRgba8Texture(64, 36, nullptr, nullptr);
  GLuint out = fxtest::MakeRgba8Texture(64, 36, nullptr, &fbo);
  FFGLTextureStruct tex{64, 36, 64, 36, in};
  FFGLTextureStruct* inputs[1] = {&tex};
  ProcessOpenGLStruct data{1, inputs, fbo};

  fx::FxPlugin p;
  FFGLViewportStruct vp{0, 0, 64, 36};
  ASSERT_EQ(p.InitGL(&vp), FF_SUCCESS);
  const unsigned mix = static_cast<unsigned>(p.MixIndex());
  // Both paths once, so each program's cache holds its names.
  ASSERT_EQ(p.ProcessOpenGL(&data), FF_SUCCESS);
  p.SetFloatParameter(mix, 0.0f);
  ASSERT_EQ(p.ProcessOpenGL(&data), FF_SUCCESS);

  for (float m : {0.0f, 1.0f, 0.5f, 0.0f}) {
    p.SetFloatParameter(mix, m);
    const long before = fxhost::AllocationCount();
    ASSERT_EQ(p.ProcessOpenGL(&data), FF_SUCCESS);
    EXPECT_EQ(fxhost::AllocationCount() - before, 0) << "mix " << m;
  }
  p.DeInitGL();
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
}

}  // namespace
