// ProcessOpenGL of the real radiograph plug-in allocates nothing: global operator new is replaced
// in this binary and counted around frames, after a first frame has filled the uniform caches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fx/fx_plugin.h"
#include "tests/support/gl_context.h"

namespace {
std::atomic<long> g_news{0};
}  // namespace

void* operator new(std::size_t n) {
  g_news.fetch_add(1);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  g_news.fetch_add(1);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
    const long before = g_news.load();
    ASSERT_EQ(p.ProcessOpenGL(&data), FF_SUCCESS);
    EXPECT_EQ(g_news.load() - before, 0) << "mix " << m;
  }
  p.DeInitGL();
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
}

}  // namespace
