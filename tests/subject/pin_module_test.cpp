// Module pinning on a real loadable module: without a pin the module goes away with its last
// dlclose; once it has pinned itself (twice: only the first call does anything) it stays mapped.
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

bool Loaded() {
  void* h = dlopen(FX_PIN_PROBE, RTLD_LAZY | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

TEST(PinModule, KeepsTheModuleMappedAfterTheHostUnloadsIt) {
  void* h = dlopen(FX_PIN_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  dlclose(h);
  ASSERT_FALSE(Loaded()) << "an unpinned module should unload; the test proves nothing here";

  h = dlopen(FX_PIN_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto pin = reinterpret_cast<void (*)()>(dlsym(h, "PinProbe"));
  ASSERT_NE(pin, nullptr) << dlerror();
  pin();
  pin();
  dlclose(h);
  EXPECT_TRUE(Loaded());
}

}  // namespace
