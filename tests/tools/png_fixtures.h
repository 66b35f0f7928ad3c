// Test pictures: making PNG files of every colour type and bit depth (written with libpng
// directly, independent of the PNG writer the tool uses), reading the tool's RGBA output back, and
// seeded random pictures. Test thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/image.h"

namespace fxtest {

// Straight-alpha RGBA8, rows top to bottom.
using Picture = fxhost::Image;

// Alpha of a random picture: all 255, or a mix of 0, 255 and values between.
enum class Alpha { kOpaque, kMixed };
Picture RandomPicture(int width, int height, uint32_t seed, Alpha alpha);

// A PNG as it lies in the file: `rows` holds height rows of packed samples of the colour type and
// depth (16-bit samples big-endian); palette entries are RGB triples; trns is the tRNS chunk.
struct PngLayout {
  int width = 0, height = 0;
  int colorType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> trns;
};
bool WritePngLayout(const std::string& path, const PngLayout& layout);
bool WritePicture(const std::string& path, const Picture& picture);
// The colour type in a PNG file's header, -1 when it cannot be read.
int PngColorType(const std::string& path);
// RGBA8 (alpha 255 for RGB files) as written by the tool; false when the file is missing or not
// an 8-bit RGB or RGBA PNG.
bool ReadPicture(const std::string& path, Picture* picture);

}  // namespace fxtest
