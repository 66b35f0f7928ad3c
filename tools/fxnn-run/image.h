// An 8-bit RGBA picture in memory, rows top-down, straight (not premultiplied) alpha. Plain value
// type used by the fxnn-run tool and the network tests; owned by whoever holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxnn_tool {

struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> rgba;  // w * h * 4 bytes, row 0 = top

  const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

}  // namespace fxnn_tool
