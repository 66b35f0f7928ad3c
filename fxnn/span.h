// A view of a run of values that someone else owns: a Net's tensor in its block of tensor memory,
// a node's filters in the weights it shares. Copying a view copies the pointer, never the values.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace fxnn {

template <class T>
class Span {
 public:
  Span() = default;
  Span(T* data, size_t size) : data_(data), size_(size) {}
  // A view of the vector's values, valid while the vector keeps its size.
  template <class U>
  explicit Span(std::vector<U>& v) : data_(v.data()), size_(v.size()) {}
  template <class U>
  explicit Span(const std::vector<U>& v) : data_(v.data()), size_(v.size()) {}
  // A view of writable values serves where read-only ones are asked for.
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  Span(const Span<U>& other) : data_(other.data()), size_(other.size()) {}

  T* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) const { return data_[i]; }
  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace fxnn
