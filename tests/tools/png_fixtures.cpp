// Test pictures written through libpng's classic write API.
#include "png_fixtures.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "tools/common/png_io.h"

namespace fxtest {
namespace {

// Encodes a PngLayout through libpng and reads pictures back after a check of the header.
// WritePicture fills a layout, relying on its 8-bit RGBA defaults, and hands it to WritePngLayout,
// which checks the row data, opens the file and calls Encode; the caller of Encode keeps ownership
// of the file and the row pointers. RandomPicture makes repeatable pixels from a seed.
bool Encode(FILE* file, const PngLayout& layout, std::vector<png_bytep>* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 at first; a later libpng error jumps back here with another value, so this
  // branch frees both structs for all the calls below. The jump skips destructors, so create no
  // object that needs one after this line.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette and tRNS must be set before png_write_info, which writes them. Six palette bytes
  // make two entries.
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(layout.palette.data()),
                 static_cast<int>(layout.palette.size() / 3));
  }
  if (!layout.trns.empty()) {
    png_set_tRNS(png, info, layout.trns.data(), static_cast<int>(layout.trns.size()), nullptr);
  }
  png_write_info(png, info);
  // Takes all rows at once and runs the Adam7 passes itself when the layout is interlaced.
  png_write_image(png, rows->data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Picture RandomPicture(int width, int height, uint32_t seed, Alpha alpha) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width) * height * 4);
  uint32_t s = seed;
  auto next = [&s] {
    // The state wraps modulo 2^32; the top byte is used because the low bits of such a generator
    // repeat after short periods.
    s = s * 1664525u + 1013904223u;
    return static_cast<uint8_t>(s >> 24);
  };
  for (size_t i = 0; i < p.rgba.size(); i += 4) {
    p.rgba[i] = next();
    p.rgba[i + 1] = next();
    p.rgba[i + 2] = next();
    // Drawn even for an opaque picture, so one seed gives the same colours in both alpha modes.
    uint8_t a = next();
    // In a mixed picture 39 becomes 0, 40 and 200 stay, and 201 becomes 255, so both extremes turn
    // up often.
    if (alpha == Alpha::kOpaque) {
      a = 255;
    } else if (a < 40) {
      a = 0;
    } else if (a > 200) {
      a = 255;
    }
    p.rgba[i + 3] = a;
  }
  return p;
}

bool WritePngLayout(const std::string& path, const PngLayout& layout) {
  int channels = layout.colorType == 2 ? 3 : layout.colorType == 4 ? 2 : layout.colorType == 6 ? 4 : 1;
  // Rounds up to whole bytes: 10 one-bit grey pixels give (10 + 7) / 8 = 2 bytes.
  size_t rowBytes = (static_cast<size_t>(layout.width) * channels * layout.bitDepth + 7) / 8;
  if (layout.rows.size() != rowBytes * layout.height) return false;
  std::vector<png_bytep> rows(layout.height);
  for (int y = 0; y < layout.height; ++y) {
    rows[y] = const_cast<png_bytep>(layout.rows.data() + rowBytes * y);
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = Encode(file, layout, &rows);
  // The file is closed even when encoding failed, and a failed close counts too, as buffered bytes
  // may reach the disk only then.
  return std::fclose(file) == 0 && ok;
}

namespace {

// Bytes of the IHDR chunk, which follows the 8-byte signature and the 8-byte chunk head: width,
// height, bit depth (at 24), colour type (at 25). False when the file is shorter.
bool ReadHeader(const std::string& path, unsigned char (&header)[26]) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  return got == sizeof header;
}

}  // namespace

int PngColorType(const std::string& path) {
  unsigned char header[26] = {};
  return ReadHeader(path, header) ? header[25] : -1;
}

bool WritePicture(const std::string& path, const Picture& picture) {
  PngLayout layout;
  layout.width = picture.width;
  layout.height = picture.height;
  layout.rows = picture.rgba;
  return WritePngLayout(path, layout);
}

bool ReadPicture(const std::string& path, Picture* picture) {
  unsigned char header[26] = {};
  if (!ReadHeader(path, header) || header[24] != 8 || (header[25] != 2 && header[25] != 6))
    return false;
  std::string error;
  return fxhost::ReadPng(path, picture, &error);  // an RGB file gets alpha 255
}

}  // namespace fxtest
