// The radiograph look on a real context against its CPU oracle (xray_reference.cpp): a table of
// pictures and parameter sets at two output sizes, one of them non-16:9 with an input whose used
// part is smaller than its allocation. The effect is driven directly: made by the module's factory,
// fed a premultiplied RGBA8 input texture, drawn into an RGBA8 target and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fx/fx_effect_def.h"
#include "fx/gl/state.h"
#include "fx/gl/texture.h"
#include "tests/gl/xray_reference.h"
#include "tests/support/gl_context.h"
#include "tools/common/png_io.h"

namespace {

constexpr int kTolerance = 3;  // LSB per channel

// Pictures in this test are held with their rows bottom first, as GL stores them.
using fxhost::Image;

// The sample photo as straight RGBA, rows bottom first; empty on failure.
Image LoadPhoto(const std::string& path) {
  Image file;
  std::string error;
  if (!fxhost::ReadPng(path, &file, &error)) return Image{};
  Image img = file;
  const size_t row = static_cast<size_t>(file.width) * 4;
  for (int y = 0; y < file.height; ++y)
    std::copy_n(file.At(0, y), row, &img.rgba[static_cast<size_t>(file.height - 1 - y) * row]);
  return img;
}

const Image& Photo() {
  static const Image photo = LoadPhoto(std::string(FX_EXAMPLES_DIR) + "/astronaut.png");
  return photo;
}

uint8_t Premul(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// Test pictures, w x h, premultiplied.
enum class Picture { kBlack, kWhite, kGreyRamp, kPhoto, kPhotoAlpha };

const char* Name(Picture p) {
  switch (p) {
    case Picture::kBlack: return "black";
    case Picture::kWhite: return "white";
    case Picture::kGreyRamp: return "grey ramp";
    case Picture::kPhoto: return "photo";
    case Picture::kPhotoAlpha: return "photo with transparent regions";
  }
  return "?";
}

Image Make(Picture p, int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  const Image& photo = Photo();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
      uint8_t c[4] = {0, 0, 0, 255};
      switch (p) {
        case Picture::kBlack: break;
        case Picture::kWhite: c[0] = c[1] = c[2] = 255; break;
        case Picture::kGreyRamp:
          c[0] = c[1] = c[2] = static_cast<uint8_t>(x * 255 / (w - 1));
          break;
        case Picture::kPhoto:
        case Picture::kPhotoAlpha: {
          const int sx = x * photo.width / w;
          const int sy = y * photo.height / h;
          const uint8_t* s = &photo.rgba[(static_cast<size_t>(sy) * photo.width + sx) * 4];
          for (int i = 0; i < 4; ++i) c[i] = s[i];
          if (p == Picture::kPhotoAlpha) {
            // Left quarter transparent, a band half transparent, an alpha ramp, the rest opaque.
            if (x < w / 4) {
              c[3] = 0;
            } else if (x < w / 2) {
              c[3] = 128;
            } else if (y < h / 3) {
              c[3] = static_cast<uint8_t>(y * 255 / (h / 3));
            }
          }
          break;
        }
      }
      for (int i = 0; i < 3; ++i) o[i] = Premul(c[i], c[3]);
      o[3] = c[3];
    }
  }
  return img;
}

struct Layout {
  const char* name;
  int w, h;            // output size = used part of the input
  int allocW, allocH;  // input allocation
};

constexpr Layout kLayouts[] = {
    {"768x432 (16:9), whole allocation used", 768, 432, 768, 432},
    {"432x540 (4:5) in a 512x640 allocation", 432, 540, 512, 640},
};

struct Params {
  const char* name;
  float p[7];  // Curve, Bone Glow, Contrast, Brightness, Tint, Grid, Scanlines
  float mix;
};

constexpr Params kParamSets[] = {
    {"defaults", {0.0f, 0.3f, 0.6f, 0.5f, 0.0f, 0.4f, 0.55f}, 1.0f},
    {"curve 1, contrast 0", {1.0f, 0.3f, 0.0f, 0.5f, 0.0f, 0.4f, 0.55f}, 1.0f},
    {"tint 1 (cold blue)", {0.0f, 0.3f, 0.6f, 0.5f, 1.0f, 0.4f, 0.55f}, 1.0f},
    {"tint 2 (film green)", {0.0f, 0.3f, 0.6f, 0.5f, 2.0f, 0.4f, 0.55f}, 1.0f},
    {"tint 0.49 (grey)", {0.0f, 0.3f, 0.6f, 0.5f, 0.49f, 0.4f, 0.55f}, 1.0f},
    {"tint 1.49 (cold blue)", {0.0f, 0.3f, 0.6f, 0.5f, 1.49f, 0.4f, 0.55f}, 1.0f},
    {"tint 1.5 (film green)", {0.0f, 0.3f, 0.6f, 0.5f, 1.5f, 0.4f, 0.55f}, 1.0f},
    {"grid 0, scanlines 0", {0.0f, 0.3f, 0.6f, 0.5f, 0.0f, 0.0f, 0.0f}, 1.0f},
    {"bone glow 1", {0.0f, 1.0f, 0.6f, 0.5f, 0.0f, 0.4f, 0.55f}, 1.0f},
    {"mix 0.5", {0.0f, 0.3f, 0.6f, 0.5f, 0.0f, 0.4f, 0.55f}, 0.5f},
    {"extremes", {0.35f, 0.8f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f}, 0.8f},
};

class XRayTest : public fxtest::GlTest {
 protected:
  void SetUp() override {
    fxtest::GlTest::SetUp();
    effect = fx::kEffect.create();
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(effect->InitGL());
    const uint8_t white = 255;
    ASSERT_TRUE(fx::CreateTex(mask, 1, 1, GL_R8, true, false, &white, 0, 0));
  }
  void TearDown() override {
    if (effect) effect->DeInitGL();
    fx::DestroyTex(mask);
    fx::DestroyTex(input);
    fx::DestroyTarget(out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fx::ResetState();
  }

  // Puts picture into the used part of an allocW x allocH texture; everything beyond it is loud
  // magenta, so any sample outside the used part shows.
  void Upload(const Image& picture, int allocW, int allocH) {
    texels.assign(static_cast<size_t>(allocW) * allocH * 4, 0);
    for (int y = 0; y < allocH; ++y) {
      for (int x = 0; x < allocW; ++x) {
        uint8_t* o = &texels[(static_cast<size_t>(y) * allocW + x) * 4];
        if (x >= picture.width || y >= picture.height) {
          o[0] = 255, o[1] = 0, o[2] = 255, o[3] = 255;
          continue;
        }
        const uint8_t* s = &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
        for (int i = 0; i < 4; ++i) o[i] = s[i];
      }
    }
    ASSERT_TRUE(fx::CreateTex(input, allocW, allocH, GL_RGBA8, false, false, texels.data(), 0, 0));
  }

  void Render(int w, int h, int allocW, int allocH, const float p[7], float mix, GLenum outFmt) {
    ASSERT_TRUE(fx::EnsureTarget(out, w, h, outFmt, false, false));
    for (int i = 0; i < 7; ++i) values[i] = p[i];
    values[7] = mix;
    fx::Frame frame;
    frame.width = w;
    frame.height = h;
    frame.time = 1.5;
    frame.frameIndex = 90;
    frame.inTex = input.id;
    frame.inMax[0] = static_cast<float>(w) / static_cast<float>(allocW);
    frame.inMax[1] = static_cast<float>(h) / static_cast<float>(allocH);
    frame.maskTex = mask.id;
    frame.subjectInfo = &subject;
    frame.fbo = out.fbo;
    frame.values = values;
    frame.mix = mix;
    glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
    glViewport(0, 0, w, h);
    effect->Render(frame);
    fx::ResetState();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  fxtest::XRayInput Input(int allocW, int allocH, int w, int h) const {
    return fxtest::XRayInput{texels.data(), allocW, allocH,
                             static_cast<float>(w) / static_cast<float>(allocW),
                             static_cast<float>(h) / static_cast<float>(allocH)};
  }

  std::unique_ptr<fx::Effect> effect;
  fx::Tex mask;
  fx::Tex input;
  fx::Target out;
  std::vector<uint8_t> texels;
  float values[8] = {};
  fx::SubjectInfo subject;
};

std::string Describe(const Params& ps) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s (curve %g, bone glow %g, contrast %g, brightness %g, tint %g, grid %g, "
                "scanlines %g, mix %g)",
                ps.name, ps.p[0], ps.p[1], ps.p[2], ps.p[3], ps.p[4], ps.p[5], ps.p[6], ps.mix);
  return text;
}

TEST_F(XRayTest, MatchesTheReference) {
  ASSERT_FALSE(Photo().rgba.empty()) << "cannot read " << FX_EXAMPLES_DIR << "/astronaut.png";
  const Picture pictures[] = {Picture::kBlack, Picture::kWhite, Picture::kGreyRamp,
                              Picture::kPhoto, Picture::kPhotoAlpha};
  for (const Layout& layout : kLayouts) {
    for (Picture picture : pictures) {
      const Image img = Make(picture, layout.w, layout.h);
      Upload(img, layout.allocW, layout.allocH);
      const fxtest::XRayInput in = Input(layout.allocW, layout.allocH, layout.w, layout.h);
      // The input's taps once per picture, not once per parameter set.
      std::vector<fxtest::XRayTaps> taps(static_cast<size_t>(layout.w) * layout.h);
      for (int y = 0; y < layout.h; ++y) {
        for (int x = 0; x < layout.w; ++x) {
          taps[static_cast<size_t>(y) * layout.w + x] =
              fxtest::XRayTapsAt(in, layout.w, layout.h, x, y);
        }
      }
      for (const Params& ps : kParamSets) {
        Render(layout.w, layout.h, layout.allocW, layout.allocH, ps.p, ps.mix, GL_RGBA8);
        const std::vector<uint8_t> got = fxtest::ReadPixels(out.fbo, 0, 0, layout.w, layout.h);
        int bad = 0;
        int worst = 0;
        std::string first;
        for (int y = 0; y < layout.h; ++y) {
          for (int x = 0; x < layout.w; ++x) {
            float want[4];
            fxtest::XRayLook(taps[static_cast<size_t>(y) * layout.w + x], layout.w, layout.h, x,
                             y, ps.p, ps.mix, want);
            const uint8_t* g = &got[(static_cast<size_t>(y) * layout.w + x) * 4];
            const uint8_t* s = &img.rgba[(static_cast<size_t>(y) * layout.w + x) * 4];
            for (int c = 0; c < 4; ++c) {
              const int w8 = static_cast<int>(std::lround(want[c] * 255.0f));
              const int d = std::abs(g[c] - w8);
              // Transparent input stays exactly transparent, whatever the parameters.
              const bool transparentLeak = s[3] == 0 && g[c] != 0;
              worst = std::max(worst, d);
              if (d > kTolerance || transparentLeak) {
                if (bad++ == 0) {
                  first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                          ") channel " + std::to_string(c) + ": got " + std::to_string(g[c]) +
                          ", want " + std::to_string(w8) + " (" + std::to_string(want[c]) +
                          "), input " + std::to_string(s[0]) + " " + std::to_string(s[1]) +
                          " " + std::to_string(s[2]) + " " + std::to_string(s[3]);
                }
              }
            }
          }
        }
        EXPECT_EQ(bad, 0) << layout.name << ", " << Name(picture) << ", " << Describe(ps)
                          << ": " << bad << " channel values off, worst " << worst
                          << " LSB; first " << first;
      }
    }
  }
}

// Colour above alpha cannot come from a premultiplied source, but hosts do send it. The look
// clamps the luma, so the output stays finite and in range; read back as floats to see NaN.
TEST_F(XRayTest, MalformedInputGivesFiniteOutput) {
  const int w = 64;
  const int h = 36;
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  const uint8_t kMalformed[][4] = {
      {255, 255, 255, 64}, {200, 100, 50, 10}, {255, 255, 255, 1}, {255, 0, 0, 128},
      {90, 250, 30, 200},  {255, 255, 255, 255}, {128, 128, 128, 128}, {0, 0, 0, 0},
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* m = kMalformed[(x / 8 + y / 6) % 8];
      for (int i = 0; i < 4; ++i) img.rgba[(static_cast<size_t>(y) * w + x) * 4 + i] = m[i];
    }
  }
  Upload(img, w, h);
  const fxtest::XRayInput in = Input(w, h, w, h);
  for (const Params& ps : kParamSets) {
    Render(w, h, w, h, ps.p, ps.mix, GL_RGBA32F);
    std::vector<float> got(static_cast<size_t>(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, out.tex.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, got.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int bad = 0;
    std::string first;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float want[4];
        fxtest::XRayPixel(in, w, h, x, y, ps.p, ps.mix, want);
        for (int c = 0; c < 4; ++c) {
          const float g = got[(static_cast<size_t>(y) * w + x) * 4 + c];
          // The mix with the (malformed) input may exceed 1; the look itself may not.
          const bool ok = std::isfinite(g) && g >= 0.0f &&
                          std::fabs(g - want[c]) <= kTolerance / 255.0f;
          if (!ok && bad++ == 0) {
            first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                    std::to_string(c) + ": got " + std::to_string(g) + ", want " +
                    std::to_string(want[c]);
          }
        }
      }
    }
    EXPECT_EQ(bad, 0) << Describe(ps) << ": " << bad << " values off; first " << first;
  }
}

// At 1080 lines the grid cell is 48 pixels: white opaque input turns black except on grid lines.
TEST_F(XRayTest, GridCellIs48PixelsAt1080Lines) {
  const int w = 1920;
  const int h = 1080;
  Upload(Make(Picture::kWhite, w, h), w, h);
  const float p[7] = {0.0f, 0.3f, 0.6f, 0.5f, 0.0f, 1.0f, 0.0f};
  Render(w, h, w, h, p, 1.0f, GL_RGBA8);
  const std::vector<uint8_t> row = fxtest::ReadPixels(out.fbo, 0, 500, w, 1);
  for (int x = 0; x < w; ++x) {
    // Pixel centres x + 0.5 within 0.4 px of a multiple of 48 lie fully on a line.
    const float d = std::fabs(std::fmod(x + 0.5f + 24.0f, 48.0f) - 24.0f);
    const uint8_t g = row[static_cast<size_t>(x) * 4 + 1];
    if (d <= 0.4f) {
      EXPECT_NEAR(g, std::lround(0.16f * 0.985f * 255.0f), 1) << "x " << x;
    } else if (d >= 1.3f) {
      EXPECT_EQ(g, 0) << "x " << x;
    }
  }
}

// Scanlines on a uniform grey input with Grid 0 and Bone Glow 0: the only thing that varies across
// the picture is the stripe factor, 1 - amount * 0.22 * (0.5 + 0.5 cos(2 pi i / period)) for
// column i, the same on every row. With a 2-pixel period neighbouring columns differ by 0.78.
// Read back as floats from a single-channel target, divided by the look without the factor.
TEST_F(XRayTest, ScanlinesStripeEveryColumn) {
  struct Case {
    int w, h;
    float scanlines;
    float period;  // pixels
  };
  const Case cases[] = {
      {1280, 720, 1.0f, 2.0f},
      {1920, 1080, 1.0f, 2.0f},
      {3840, 2160, 1.0f, 3.375f},
      {1920, 1080, 0.0f, 2.0f},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + ", scanlines " +
                             std::to_string(c.scanlines);
    Image grey;
    grey.width = c.w;
    grey.height = c.h;
    grey.rgba.resize(static_cast<size_t>(c.w) * c.h * 4, 64);
    for (size_t i = 3; i < grey.rgba.size(); i += 4) grey.rgba[i] = 255;
    Upload(grey, c.w, c.h);
    const float p[7] = {0.0f, 0.0f, 0.6f, 0.5f, 0.0f, 0.0f, c.scanlines};
    const float unstriped[7] = {0.0f, 0.0f, 0.6f, 0.5f, 0.0f, 0.0f, 0.0f};
    float plain[4];
    fxtest::XRayPixel(Input(c.w, c.h, c.w, c.h), c.w, c.h, 0, 0, unstriped, 1.0f, plain);
    Render(c.w, c.h, c.w, c.h, p, 1.0f, GL_R32F);
    std::vector<float> got(static_cast<size_t>(c.w) * c.h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, out.fbo);
    glReadPixels(0, 0, c.w, c.h, GL_RED, GL_FLOAT, got.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;

    // Position interpolation rounds differently per row; at 3840 px that moves the phase by up
    // to 1e-4 of the factor, far below one step of an 8-bit output.
    constexpr float kTol = 5e-4f;
    int badRows = 0;
    for (int y = 1; y < c.h; ++y) {
      const float* row = &got[static_cast<size_t>(y) * c.w];
      bool same = true;
      for (int x = 0; x < c.w; ++x) same = same && std::fabs(row[x] - got[x]) <= kTol * got[x];
      badRows += !same;
    }
    EXPECT_EQ(badRows, 0) << what << ": rows that differ from row 0";
    int badColumns = 0;
    std::string first;
    for (int x = 0; x < c.w; ++x) {
      const double s = 0.5 + 0.5 * std::cos(6.283185307179586 * x / c.period);
      const double want = 1.0 - c.scanlines * 0.22 * s;
      const double factor = got[static_cast<size_t>(x)] / plain[0];
      if (std::fabs(factor - want) > kTol && badColumns++ == 0) {
        first = "column " + std::to_string(x) + ": factor " + std::to_string(factor) + ", want " +
                std::to_string(want);
      }
    }
    EXPECT_EQ(badColumns, 0) << what << ": columns off; first " << first;
    if (c.scanlines == 0.0f) {
      EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](float v) { return v == got[0]; }))
          << what << ": the picture is not uniform";
    }
  }
}

}  // namespace
