/*
 * Maps blocks straight from the operating system and keeps two process-wide counters of them.
 * GivePagesBack subtracts the size its caller passes, so that must equal the size taken.
 */
#include "fxnn/pages.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace fxnn {
namespace {

std::atomic<long> g_taken{0};
std::atomic<std::size_t> g_inUse{0};

void* Map(std::size_t bytes) {
#if defined(_WIN32)
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null; TakePages tests for null.
  return p == MAP_FAILED ? nullptr : p;
#endif
}

}  // namespace

// Fresh pages are zero on every system: no pass over the block is needed.
void* TakePages(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* p = Map(bytes);
  if (p != nullptr) {
    g_taken.fetch_add(1, std::memory_order_relaxed);
    g_inUse.fetch_add(bytes, std::memory_order_relaxed);
  }
  return p;
}

long PageBlocksTaken() { return g_taken.load(std::memory_order_relaxed); }
std::size_t PageBytesInUse() { return g_inUse.load(std::memory_order_relaxed); }

void GivePagesBack(void* p, std::size_t bytes) {
  if (p == nullptr) return;
  g_inUse.fetch_sub(bytes, std::memory_order_relaxed);
#if defined(_WIN32)
  (void)bytes;
  // MEM_RELEASE requires size 0 and frees the whole reservation.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

}  // namespace fxnn
