// Module pinning on the platform's own loader (dlopen/dlclose, or LoadLibrary/FreeLibrary on
// Windows): a module that was never pinned goes away when the host unloads it; once pinned it
// stays mapped after the host's unload, so a worker thread still inside it cannot fault.
#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using PinFn = void (*)();

#if defined(_WIN32)
using Handle = HMODULE;
Handle Load(const char* path) { return LoadLibraryA(path); }
PinFn Find(Handle h) { return reinterpret_cast<PinFn>(GetProcAddress(h, "PinProbe")); }
void Unload(Handle h) { FreeLibrary(h); }
bool StillLoaded(const char* path) {
  const std::string p(path);
  return GetModuleHandleA(p.substr(p.find_last_of("/\\") + 1).c_str()) != nullptr;
}
#else
using Handle = void*;
Handle Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
PinFn Find(Handle h) { return reinterpret_cast<PinFn>(dlsym(h, "PinProbe")); }
void Unload(Handle h) { dlclose(h); }
bool StillLoaded(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);  // gives back the reference NOLOAD took
  return h != nullptr;
}
#endif

TEST(PinModule, KeepsTheModuleLoadedAfterTheHostUnloadsIt) {
  // Not pinned: one load, one unload, and the module is gone.
  Handle h = Load(FX_PIN_PROBE);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(Find(h), nullptr);
  EXPECT_TRUE(StillLoaded(FX_PIN_PROBE));
  Unload(h);
  ASSERT_FALSE(StillLoaded(FX_PIN_PROBE)) << "the loader keeps even unpinned modules";

  // Pinned (twice: only the first call does anything): the same unload leaves it mapped.
  h = Load(FX_PIN_PROBE);
  ASSERT_NE(h, nullptr);
  Find(h)();
  Find(h)();
  Unload(h);
  EXPECT_TRUE(StillLoaded(FX_PIN_PROBE));
}

}  // namespace
