// Path selection: the best path the CPU supports, decided once; tests may force another.
#include "fxnn/kernels/cpu_path.h"

#include <atomic>
#include <initializer_list>

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "fxnn/kernels/kernels.h"

namespace fxnn {
namespace {

const KernelTable* TableOf(CpuPath path) {
  switch (path) {
    case CpuPath::Portable:
      return kPortableKernels;
    case CpuPath::Sse2:
      return kSse2Kernels;
    case CpuPath::Avx2:
      return kAvx2Kernels;
    case CpuPath::Avx512:
      return kAvx512Kernels;
    case CpuPath::Neon:
      return kNeonKernels;
  }
  return nullptr;
}

bool CpuHas(CpuPath path) {
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();  // harmless when done; needed if the first query precedes constructors
  switch (path) {
    case CpuPath::Portable:
    case CpuPath::Sse2:
      return true;
    case CpuPath::Avx2:
      // With FMA too: the AVX2 path's sigmoid reproduces the library's FMA exponential.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case CpuPath::Avx512:
      // AVX2 and FMA too, for the sigmoid it shares with the AVX2 path (every such CPU has them;
      // a virtual machine may hide them).
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("fma");
    case CpuPath::Neon:
      return false;
  }
  return false;
#elif defined(__aarch64__) && defined(__linux__)
  // Advanced SIMD is part of every 64-bit Arm Linux machine; the kernel says so all the same.
  return path == CpuPath::Portable ||
         (path == CpuPath::Neon && (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0);
#elif defined(__aarch64__) || defined(_M_ARM64)
  return path == CpuPath::Portable || path == CpuPath::Neon;  // Apple silicon, Windows on Arm
#else
  return path == CpuPath::Portable || (path == CpuPath::Sse2 && kSse2Kernels != nullptr);
#endif
}

// -1: not decided yet.
std::atomic<int> s_path{-1};

}  // namespace

bool CpuPathAvailable(CpuPath path) { return TableOf(path) != nullptr && CpuHas(path); }

CpuPath BestCpuPath() {
  for (CpuPath p : {CpuPath::Avx512, CpuPath::Avx2, CpuPath::Sse2, CpuPath::Neon})
    if (CpuPathAvailable(p)) return p;
  return CpuPath::Portable;
}

bool SetCpuPath(CpuPath path) {
  if (!CpuPathAvailable(path)) return false;
  s_path.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

CpuPath ActiveCpuPath() {
  int p = s_path.load(std::memory_order_relaxed);
  if (p < 0) {
    p = static_cast<int>(BestCpuPath());
    s_path.store(p, std::memory_order_relaxed);
  }
  return static_cast<CpuPath>(p);
}

const char* CpuPathName(CpuPath path) {
  switch (path) {
    case CpuPath::Portable:
      return "portable";
    case CpuPath::Sse2:
      return "sse2";
    case CpuPath::Avx2:
      return "avx2";
    case CpuPath::Avx512:
      return "avx512";
    case CpuPath::Neon:
      return "neon";
  }
  return "unknown";
}

const KernelTable& ActiveKernels() { return *TableOf(ActiveCpuPath()); }

}  // namespace fxnn
