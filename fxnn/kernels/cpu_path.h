// Choice of the instruction set the kernels run with. The best path the CPU supports is chosen on
// first use; tests force each path in turn. All paths give bit-identical results: they differ only
// in vector width, never in the order of any sum. Any thread may read the choice; SetCpuPath is
// meant for tests and benchmarks and must not race with a running Net.
#pragma once

namespace fxnn {

enum class CpuPath : int {
  Portable = 0,  // plain C++ on 4-float records, any CPU
  Sse2 = 1,      // x86-64 baseline
  Avx2 = 2,
  Avx512 = 3,
  Neon = 4,      // 64-bit Arm
};

// Every path, portable first; which of them a machine runs, CpuPathAvailable says.
constexpr CpuPath kAllCpuPaths[] = {CpuPath::Portable, CpuPath::Sse2, CpuPath::Avx2,
                                    CpuPath::Avx512, CpuPath::Neon};

bool CpuPathAvailable(CpuPath path);
// Selects path when the CPU has it and returns true; otherwise changes nothing and returns false.
bool SetCpuPath(CpuPath path);
CpuPath ActiveCpuPath();
CpuPath BestCpuPath();
const char* CpuPathName(CpuPath path);

}  // namespace fxnn
