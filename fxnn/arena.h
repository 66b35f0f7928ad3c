// The block that holds a Net's tensors: zero-filled pages taken from the system and given back to
// it when the block is freed (pages.h says why not from malloc).
// Owned by one Net; not shared between threads.
#pragma once

#include <cstddef>

namespace fxnn {

class Arena {
 public:
  Arena() = default;
  ~Arena();
  Arena(Arena&& other) noexcept;
  Arena& operator=(Arena&& other) noexcept;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Frees what the block held and takes `floats` zeroed floats, 64-byte aligned. Throws
  // std::bad_alloc when the system has no memory left (the block is then empty). 0: empty block.
  void Reset(size_t floats);
  float* data() const { return data_; }
  size_t bytes() const { return bytes_; }

 private:
  float* data_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace fxnn
