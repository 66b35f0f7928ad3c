// Test support: one real OpenGL 4.1+ core context per test process, made through EGL on Mesa's
// surfaceless platform and current with no surface (so framebuffer 0 is not drawable: tests draw
// into framebuffer objects). Tests call these from the thread that owns the context; a test that
// moves GL work to another thread releases it here and makes it current there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fx/gl/gl.h"

namespace fxtest {

// Creates the context on first use and makes it current on the calling thread. False with the
// reason in *error (EGL error codes in hexadecimal) when no such context can be had.
bool MakeGlCurrent(std::string* error);
// Makes no context current on the calling thread.
void ReleaseGlCurrent();
// "vendor | renderer | version" of the current context.
std::string GlDescription();

// Fixture for GL tests: fails the test (never skips it) when there is no context, and drains GL
// errors left by earlier tests.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// RGBA8 pixels of the rectangle (x, y, w, h) of framebuffer fbo's colour attachment 0, rows
// bottom first. Restores the read framebuffer binding and the pack alignment.
std::vector<uint8_t> ReadPixels(GLuint fbo, int x, int y, int w, int h);
// RGBA8 pixels of level 0 of a 2D texture of size w x h, through a temporary framebuffer.
std::vector<uint8_t> ReadTexture(GLuint tex, int w, int h);
// Creates a w x h GL_RGBA8 texture (nearest, clamp to edge) holding pixels (rows bottom first),
// and a framebuffer around it when fbo is not null. Leaves texture and framebuffer bindings as
// they were. The caller deletes both.
GLuint MakeRgba8Texture(int w, int h, const uint8_t* pixels, GLuint* fbo);

}  // namespace fxtest
