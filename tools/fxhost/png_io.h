// PNG files in and out through libpng. Any PNG (grey, palette, 16-bit, interlaced, with or
// without alpha) is read as straight-alpha RGBA8; output is written as RGBA8, or RGB8 when every
// pixel is opaque, to a temporary file
// in the target folder and renamed over the target only when complete, so a failure never leaves
// a partial or stale file behind. Errors come back as one line of text.
#pragma once

#include <string>

#include "image.h"

namespace fxhost {

bool ReadPng(const std::string& path, Image* image, std::string* error);
bool WritePng(const std::string& path, const Image& image, std::string* error);

}  // namespace fxhost
