// Who holds the process's malloc memory: a benchmark host linked with heap_owners.cpp replaces
// malloc and its relatives for the whole process (its own code, the GL driver, the plug-in). Off,
// each call is one flag test and glibc's own function; on (Start), every allocation is charged to
// the first loaded object on its call stack that is not the C or C++ runtime, and that object to
// one of three owners: the plug-in module, the host (the executable, the loader, the benchmark and
// image libraries) or the driver (everything else: GL dispatch, EGL, Mesa, LLVM and what they
// call). Tracking costs a stack walk per allocation and a table of 96 MB of address space,
// resident as it fills (a mapping of its own, at TableAddress, for readers of the process's maps
// to leave out).
// glibc on Linux only. Any thread.
#pragma once

namespace heap_owners {

enum Owner { kModule = 0, kHost = 1, kDriver = 2 };

// Bytes of one owner: held now and the most held at once since tracking started, MB.
struct Held {
  double nowMb = 0.0;
  double peakMb = 0.0;
};

// Starts charging allocations; `modulePath`: the plug-in's file as it was loaded (kept). Blocks
// allocated before are not counted, nor their frees. False when this build cannot track (a
// sanitizer brings its own allocator) or the table cannot be mapped.
bool Start(const char* modulePath);
Held HeldBy(Owner owner);
// Start of the table's mapping; null before Start.
const void* TableAddress();

}  // namespace heap_owners
