// Memory taken from the system in whole pages and given back to it when freed, for the large
// buffers of the engine and of the analysis worker. Not from malloc: glibc serves a large block
// from the calling thread's heap once its mmap threshold has risen (it rises each time a block
// above it is freed, e.g. by a GL driver on the host's thread), and memory freed there stays
// resident after the worker thread that used it has ended and its instance is gone.
// Any thread; a block may be freed by another thread than the one that took it.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace fxnn {

// `bytes` (above 0) of zeroed, page-aligned memory, or null when the system has none.
void* TakePages(std::size_t bytes);
// Gives back a block TakePages returned for the same `bytes`; null does nothing.
void GivePagesBack(void* p, std::size_t bytes);

// For tests and benchmarks: blocks TakePages has returned so far, and the bytes of the blocks not
// yet given back, over the whole process.
long PageBlocksTaken();
std::size_t PageBytesInUse();

// A standard allocator over TakePages: each allocation is a block of its own pages (so meant for
// buffers of kilobytes and more). Stateless: any two compare equal, containers swap freely.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = TakePages(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { GivePagesBack(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PageAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const PageAllocator<U>&) const noexcept { return false; }
};

template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace fxnn
