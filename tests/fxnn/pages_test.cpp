// Blocks of pages from the system (fxnn/pages.h): zeroed, counted while held, given back whole;
// the standard allocator over them in a vector that grows, shrinks and swaps.
#include <gtest/gtest.h>

#include <cstdint>

#include "fxnn/pages.h"

namespace {

TEST(Pages, BlocksAreZeroedCountedAndGivenBack) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                  std::size_t{4097}, std::size_t{3} << 20}) {
    const long taken = fxnn::PageBlocksTaken();
    const std::size_t inUse = fxnn::PageBytesInUse();
    auto* p = static_cast<uint8_t*>(fxnn::TakePages(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u) << bytes;
    bool zero = true;
    for (std::size_t i = 0; i < bytes; ++i) zero = zero && p[i] == 0;
    EXPECT_TRUE(zero) << bytes;
    p[bytes - 1] = 1;  // writable to the last byte
    EXPECT_EQ(fxnn::PageBlocksTaken(), taken + 1) << bytes;
    EXPECT_EQ(fxnn::PageBytesInUse(), inUse + bytes) << bytes;
    fxnn::GivePagesBack(p, bytes);
    EXPECT_EQ(fxnn::PageBytesInUse(), inUse) << bytes;
  }
  EXPECT_EQ(fxnn::TakePages(0), nullptr);
  fxnn::GivePagesBack(nullptr, 4096);  // does nothing
}

TEST(Pages, VectorsHoldTheirBlocksUntilDestroyed) {
  const std::size_t inUse = fxnn::PageBytesInUse();
  {
    fxnn::PageVector<float> a(1000, 2.0f);
    fxnn::PageVector<float> b;
    EXPECT_EQ(fxnn::PageBytesInUse(), inUse + 1000 * sizeof(float));
    b.swap(a);  // the block moves, nothing is copied or taken
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b[999], 2.0f);
    b.resize(5000, 3.0f);  // grows into a new block, the old one goes back
    EXPECT_EQ(b[999], 2.0f);
    EXPECT_EQ(b[4999], 3.0f);
    EXPECT_EQ(fxnn::PageBytesInUse(), inUse + b.capacity() * sizeof(float));
    fxnn::PageVector<float>().swap(b);
    EXPECT_EQ(fxnn::PageBytesInUse(), inUse);
    a.assign(10, 1.0f);
  }
  EXPECT_EQ(fxnn::PageBytesInUse(), inUse);
}

}  // namespace
