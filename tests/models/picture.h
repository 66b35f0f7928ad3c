// The sample photograph of the network tests as 8-bit RGBA, rows top-down. Native builds read
// the PNG through libpng (picture_png.cpp); cross builds, which have no libpng for their target,
// read a PPM made from the same PNG at build time (picture_ppm.cpp, png_to_ppm.py).
#pragma once

#include <string>

#include "tools/common/image.h"

namespace fxnn_test {

// False with a one-line reason in *err when the file cannot be read.
bool ReadPicture(const std::string& path, fxhost::Image* out, std::string* err);

}  // namespace fxnn_test
