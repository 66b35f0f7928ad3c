// Binary PPM (P6, maxval 255) as written by png_to_ppm.py: "P6\nW H\n255\n" and W * H RGB triples.
#include "picture.h"

#include <cstdio>

namespace fxnn_test {

bool ReadPicture(const std::string& path, fxhost::Image* out, std::string* err) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *err = "cannot open '" + path + "'";
    return false;
  }
  int w = 0, h = 0, maxval = 0;
  // fscanf stops right after the 255, so fgetc takes the single newline that would otherwise shift
  // every pixel by a byte. The 16384 limits cap the buffer at 1 GiB.
  const bool header = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 &&
                      w > 0 && h > 0 && w <= 16384 && h <= 16384 && std::fgetc(f) == '\n';
  bool ok = header;
  if (ok) {
    out->width = w;
    out->height = h;
    // Alpha keeps this 255, since the file holds only RGB.
    out->rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    unsigned char rgb[3];
    for (size_t p = 0; ok && p < static_cast<size_t>(w) * h; ++p) {
      ok = std::fread(rgb, 1, 3, f) == 3;
      for (int k = 0; k < 3; ++k) out->rgba[p * 4 + k] = rgb[k];
    }
  }
  std::fclose(f);
  // When the pixels run short, out has already been resized.
  if (!ok) *err = header ? "'" + path + "' is cut short" : "'" + path + "' is not an 8-bit PPM";
  return ok;
}

}  // namespace fxnn_test
