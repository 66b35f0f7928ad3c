/*
 * Passes path, output and error text straight to the PNG reader.
 */
#include "picture.h"

#include "tools/common/png_io.h"

namespace fxnn_test {

bool ReadPicture(const std::string& path, fxhost::Image* out, std::string* err) {
  return fxhost::ReadPng(path, out, err);
}

}  // namespace fxnn_test
