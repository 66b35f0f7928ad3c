#include "fxnn/arena.h"

#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace fxnn {
namespace {

// Fresh pages are zero on every system: no pass over the block is needed.
void* TakePages(size_t bytes) {
#if defined(_WIN32)
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

void GivePagesBack(void* p, size_t bytes) {
#if defined(_WIN32)
  (void)bytes;
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes);
#endif
}

}  // namespace

Arena::~Arena() { Reset(0); }

Arena::Arena(Arena&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    Reset(0);
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Arena::Reset(size_t floats) {
  if (data_ != nullptr) GivePagesBack(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
  if (floats == 0) return;
  if (floats > static_cast<size_t>(-1) / sizeof(float)) throw std::bad_alloc();
  void* p = TakePages(floats * sizeof(float));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<float*>(p);
  bytes_ = floats * sizeof(float);
}

}  // namespace fxnn
