// PNG reading and writing through libpng for the fxnn-run tool and the network tests. Plain
// functions on the calling thread; failures return false with a one-line reason in *err.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"

namespace fxnn_tool {

// Any PNG (grey, palette, 16-bit, with or without alpha) becomes 8-bit RGBA, rows top-down.
bool ReadPng(const std::string& path, Image* out, std::string* err);

// One 8-bit grey channel, w * h bytes, rows top-down.
bool WritePngGrey(const std::string& path, int w, int h, const uint8_t* grey, std::string* err);

}  // namespace fxnn_tool
