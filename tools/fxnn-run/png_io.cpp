// libpng's simplified API does the format conversions; it reports errors in its image record.
#include "png_io.h"

#include <png.h>

#include <cstring>
#include <limits>

namespace fxnn_tool {

// Works in two steps: the header gives the size, then the pixels are decoded into a buffer of that
// size. *out is already resized when decoding fails, so use it only after true.
bool ReadPng(const std::string& path, Image* out, std::string* err) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    *err = "cannot read png '" + path + "': " + img.message;
    return false;
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  img.format = PNG_FORMAT_RGBA;
  // Keeps width * height * 4 within int; dividing avoids overflow, and the zero test protects the
  // division.
  if (img.width == 0 || img.height == 0 ||
      img.width > static_cast<png_uint_32>(std::numeric_limits<int>::max() / 4) / img.height) {
    png_image_free(&img);
    *err = "png '" + path + "' has an unusable size";
    return false;
  }
  out->w = static_cast<int>(img.width);
  out->h = static_cast<int>(img.height);
  out->rgba.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out->rgba.data(), 0, nullptr)) {
    *err = "cannot decode png '" + path + "': " + img.message;
    png_image_free(&img);
    return false;
  }
  return true;
}

bool WritePngGrey(const std::string& path, int w, int h, const uint8_t* grey, std::string* err) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_GRAY;
  // The row stride of 0 means tightly packed rows.
  if (!png_image_write_to_file(&img, path.c_str(), 0, grey, 0, nullptr)) {
    *err = "cannot write png '" + path + "': " + img.message;
    return false;
  }
  return true;
}

}  // namespace fxnn_tool
