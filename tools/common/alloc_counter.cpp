// The replaced global allocation functions; malloc does the work.
#include "tools/common/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};
thread_local bool t_counting = false;
thread_local long t_allocations = 0;

void* Allocate(std::size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_counting) ++t_allocations;
  return std::malloc(size != 0 ? size : 1);
}

// One out-of-line release for every delete, so the compiler does not pair an inlined malloc with a
// delete expression and warn about a mismatch that is not there.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

namespace fxhost {

long AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
void CountThreadAllocations(bool on) { t_counting = on; }
long ThreadAllocationCount() { return t_allocations; }
void ResetThreadAllocationCount() { t_allocations = 0; }

}  // namespace fxhost

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
