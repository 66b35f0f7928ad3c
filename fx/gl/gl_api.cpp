// The GL entry-point table (see gl.h): its definitions, and on Windows its resolution.
#if defined(_WIN32)
#include <windows.h>
#elif !defined(__APPLE__)
// This file alone takes the system library's functions by name.
#define GL_GLEXT_PROTOTYPES 1
#endif

#include "fx/gl/gl.h"

#if defined(_WIN32)
#include <atomic>
#include <cstdint>
#include <mutex>
#endif

#if !defined(__APPLE__)

namespace fx::gl {

#if defined(_WIN32)

#define FX_GL_DEFINE(name, type) type name = nullptr;
FX_GL_FUNCTIONS(FX_GL_DEFINE)
FX_GL_OPTIONAL_FUNCTIONS(FX_GL_DEFINE)
#undef FX_GL_DEFINE

namespace {

using GenericFn = void (*)();

std::mutex s_loadMx;               // serialises resolution between instances on several threads
std::atomic<bool> s_loaded{false};  // set once every entry is filled; entries never change after

// The driver's function for the current context; functions of GL 1.1 come from opengl32.dll
// itself, for which wglGetProcAddress fails (some drivers answer 1, 2, 3 or -1 instead of null).
GenericFn Find(HMODULE lib, const char* name) {
  PROC p = wglGetProcAddress(name);
  const intptr_t v = reinterpret_cast<intptr_t>(p);
  if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) p = GetProcAddress(lib, name);
  return reinterpret_cast<GenericFn>(p);
}

}  // namespace

const char* Load() {
  if (s_loaded.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(s_loadMx);
  if (s_loaded.load(std::memory_order_relaxed)) return nullptr;
  // The module imports opengl32.dll, so it is loaded.
  const HMODULE lib = GetModuleHandleW(L"opengl32.dll");
  if (lib == nullptr) return "opengl32.dll";
  // All or nothing: the table is only written once every function was found.
#define FX_GL_FIND(name, type)                    \
  const GenericFn name##Found = Find(lib, #name); \
  if (name##Found == nullptr) return #name;
  FX_GL_FUNCTIONS(FX_GL_FIND)
#undef FX_GL_FIND
#define FX_GL_STORE(name, type) name = reinterpret_cast<type>(name##Found);
  FX_GL_FUNCTIONS(FX_GL_STORE)
#undef FX_GL_STORE
#define FX_GL_STORE_OPTIONAL(name, type) name = reinterpret_cast<type>(Find(lib, #name));
  FX_GL_OPTIONAL_FUNCTIONS(FX_GL_STORE_OPTIONAL)
#undef FX_GL_STORE_OPTIONAL
  s_loaded.store(true, std::memory_order_release);
  return nullptr;
}

#else

// Linked against the system library: every entry is known when the module is loaded. The
// library exports the optional ones too; whether the context has them is asked at run time.
#define FX_GL_DEFINE(name, type) type name = ::name;
FX_GL_FUNCTIONS(FX_GL_DEFINE)
FX_GL_OPTIONAL_FUNCTIONS(FX_GL_DEFINE)
#undef FX_GL_DEFINE

const char* Load() { return nullptr; }

#endif

}  // namespace fx::gl

#endif
