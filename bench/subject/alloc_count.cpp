// Global operator new replaced by a counting one for the benchmark binary. In a file of its own,
// so that the compiler never sees an allocation and its release inlined into one function.
#include <atomic>
#include <cstdlib>
#include <new>

#include "alloc_count.h"

namespace {
std::atomic<long> s_allocations{0};
}

long AllocationCount() { return s_allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t size) {
  s_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
