// GpuFrame: the host's GL objects for one output size: the input texture handed to the plug-in
// (exactly the picture size, or padded to the next power of two so that the plug-in must honour
// the used part), and the host framebuffer with its colour texture. A plain record: Create and
// Destroy mirror each other, with the context current; a zero name means none.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/ffgl_abi.h"

namespace fxhost {

struct GpuFrame {
  uint32_t inputTex = 0;
  uint32_t outputTex = 0;
  uint32_t fbo = 0;
  int width = 0, height = 0;          // picture and output size
  int hwWidth = 0, hwHeight = 0;      // allocated input size
};

// Creates the objects; the padding of a padded input is opaque magenta, so a plug-in that
// samples outside the used part shows it. Leaves the GL state at its defaults.
bool CreateGpuFrame(GpuFrame* frame, int width, int height, bool pad, std::string* error);
void DestroyGpuFrame(GpuFrame* frame);
// Premultiplied RGBA rows, bottom row first, into the used part of the input texture.
void UploadInput(const GpuFrame& frame, const uint8_t* premultiplied);
// Binds the host framebuffer and sets the viewport to the output size, as before a host call.
void BindHostFramebuffer(const GpuFrame& frame);
// Premultiplied RGBA rows, bottom row first, of the whole output.
void ReadOutput(const GpuFrame& frame, uint8_t* premultiplied);
host::Texture InputRecord(const GpuFrame& frame);

}  // namespace fxhost
