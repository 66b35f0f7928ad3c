/*
 * Holds one block of system pages at a time; the destructor, move assignment and resizing all
 * release it through Reset.
 */
#include "fxnn/arena.h"

#include <new>
#include <utility>

#include "fxnn/pages.h"

namespace fxnn {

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
  // Cleared before either throw, so the destructor cannot give the same pages back twice.
  data_ = nullptr;
  bytes_ = 0;
  if (floats == 0) return;
  // Tested by division because the product could wrap to a small size.
  if (floats > static_cast<size_t>(-1) / sizeof(float)) throw std::bad_alloc();
  void* p = TakePages(floats * sizeof(float));
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<float*>(p);
  bytes_ = floats * sizeof(float);
}

}  // namespace fxnn
