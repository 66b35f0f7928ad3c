// GpuFrame: input texture, output texture and host framebuffer.
#include "gpu_frame.h"

#include <GL/glcorearb.h>

#include <cstdio>
#include <vector>

namespace fxhost {
namespace {

int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

void MakeTexture(GLuint* name, int width, int height, const void* pixels) {
  glGenTextures(1, name);
  glBindTexture(GL_TEXTURE_2D, *name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

bool CreateGpuFrame(GpuFrame* frame, int width, int height, bool pad, std::string* error) {
  DestroyGpuFrame(frame);
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  frame->width = width;
  frame->height = height;
  frame->hwWidth = pad ? NextPowerOfTwo(width) : width;
  frame->hwHeight = pad ? NextPowerOfTwo(height) : height;
  if (width < 1 || height < 1 || frame->hwWidth > maxSize || frame->hwHeight > maxSize) {
    *error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
             " is beyond this GL's texture limit of " + std::to_string(maxSize);
    DestroyGpuFrame(frame);
    return false;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (pad && (frame->hwWidth != width || frame->hwHeight != height)) {
    std::vector<uint8_t> magenta(static_cast<size_t>(frame->hwWidth) * frame->hwHeight * 4);
    for (size_t i = 0; i < magenta.size(); i += 4) {
      magenta[i] = 255;
      magenta[i + 1] = 0;
      magenta[i + 2] = 255;
      magenta[i + 3] = 255;
    }
    MakeTexture(&frame->inputTex, frame->hwWidth, frame->hwHeight, magenta.data());
  } else {
    MakeTexture(&frame->inputTex, frame->hwWidth, frame->hwHeight, nullptr);
  }
  MakeTexture(&frame->outputTex, width, height, nullptr);
  glGenFramebuffers(1, &frame->fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, frame->fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->outputTex, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLenum glError = glGetError();
  if (status != GL_FRAMEBUFFER_COMPLETE || glError != GL_NO_ERROR) {
    char text[128];
    std::snprintf(text, sizeof text, "host framebuffer %dx%d failed (status 0x%x, GL error 0x%x)",
                  width, height, status, glError);
    *error = text;
    DestroyGpuFrame(frame);
    return false;
  }
  return true;
}

void DestroyGpuFrame(GpuFrame* frame) {
  if (frame->fbo != 0) glDeleteFramebuffers(1, &frame->fbo);
  if (frame->inputTex != 0) glDeleteTextures(1, &frame->inputTex);
  if (frame->outputTex != 0) glDeleteTextures(1, &frame->outputTex);
  *frame = GpuFrame{};
}

void UploadInput(const GpuFrame& frame, const uint8_t* premultiplied) {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, frame.inputTex);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  premultiplied);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void BindHostFramebuffer(const GpuFrame& frame) {
  glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
  glViewport(0, 0, frame.width, frame.height);
}

void ReadOutput(const GpuFrame& frame, uint8_t* premultiplied) {
  glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, premultiplied);
}

host::Texture InputRecord(const GpuFrame& frame) {
  return host::Texture{static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height),
                       static_cast<uint32_t>(frame.hwWidth), static_cast<uint32_t>(frame.hwHeight),
                       frame.inputTex};
}

}  // namespace fxhost
