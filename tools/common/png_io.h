// PNG files in and out through libpng, for the tools and the tests. Plain functions on the calling
// thread; errors come back as one line of text ("cannot read png 'PATH': why", "cannot write png
// 'PATH': why").
//
// Any PNG (grey, palette, 16-bit, interlaced, with or without alpha) is read as straight-alpha
// RGBA8, rows top-down. Output goes to a temporary file in the target folder that is renamed over
// the target only when complete, so a failure never leaves a partial or stale file behind.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/image.h"

namespace fxhost {

bool ReadPng(const std::string& path, Image* image, std::string* error);
// RGBA8, or RGB8 when every pixel is opaque.
bool WritePng(const std::string& path, const Image& image, std::string* error);
// One 8-bit grey channel, width × height bytes, rows top-down.
bool WritePngGrey(const std::string& path, int width, int height, const uint8_t* grey,
                  std::string* error);

}  // namespace fxhost
