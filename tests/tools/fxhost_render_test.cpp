// Pictures rendered through the module by fxhost: the copy path (Mix 0) gives the input back
// exactly, with any input format and with a padded input texture; the look changes colours and
// keeps alpha; parameters reach the module; the module leaves the GL state as it found it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "png_fixtures.h"
#include "tool_runner.h"

namespace fxtest {
namespace {

// Renders `in` through the module; the result in *out.
void Render(const ScratchDir& dir, const Picture& in, std::vector<std::string> options,
            Picture* out) {
  // Calls that share a folder overwrite in.png and out.png, so a look at the file itself, as with
  // PngColorType, sees the latest render. A failed ASSERT leaves only this helper, not the calling
  // test.
  ASSERT_TRUE(WritePicture(dir.File("in.png"), in));
  std::vector<std::string> args = {"render", Paths().module, dir.File("in.png"),
                                   dir.File("out.png")};
  args.insert(args.end(), options.begin(), options.end());
  RunResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
  ASSERT_TRUE(ReadPicture(dir.File("out.png"), out)) << Describe(args);
  // The tests compare the two pictures at the same x and y, which needs equal sizes.
  ASSERT_EQ(out->width, in.width);
  ASSERT_EQ(out->height, in.height);
}

// Compares whole pixel arrays without tolerance. The sizes go from a single pixel through odd ones
// to 129x65, one past 128x64 both ways, and each is rendered with and without padding.
TEST(Render, CopyPathGivesOpaqueInputBackExactly) {
  const int sizes[][2] = {{1, 1}, {2, 3}, {37, 23}, {64, 64}, {129, 65}};
  for (const auto& size : sizes) {
    for (bool pad : {false, true}) {
      SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << (pad ? " padded" : ""));
      ScratchDir dir;
      Picture in = RandomPicture(size[0], size[1], 7 + size[0], Alpha::kOpaque), out;
      std::vector<std::string> options = {"--set", "Mix=0"};
      if (pad) options.push_back("--pad");
      Render(dir, in, options, &out);
      EXPECT_EQ(out.rgba, in.rgba);
      EXPECT_EQ(PngColorType(dir.File("out.png")), 2) << "an opaque picture is written as RGB";
    }
  }
}

// Alpha must come back exactly, while colour may lose precision on its way through premultiplied
// storage and back.
TEST(Render, CopyPathKeepsAlphaAndStraightColour) {
  ScratchDir dir;
  Picture in = RandomPicture(31, 17, 11, Alpha::kMixed), out;
  Render(dir, in, {"--set", "Mix=0"}, &out);
  EXPECT_EQ(PngColorType(dir.File("out.png")), 6) << "a translucent picture is written as RGBA";
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const uint8_t* a = in.At(x, y);
      const uint8_t* b = out.At(x, y);
      ASSERT_EQ(b[3], a[3]) << "alpha at " << x << "," << y;
      // Premultiplied 8-bit storage keeps a colour to within half a step of 255 / alpha.
      const int tolerance = a[3] == 0 ? 0 : 255 / a[3] / 2 + 1;
      // The divisions are integer ones, and the tolerance grows as alpha falls: alpha 255 allows
      // 1, alpha 100 allows 2, alpha 10 allows 13 and alpha 1 allows 128.
      for (int c = 0; c < 3; ++c) {
        // Premultiplying by zero alpha wipes out the colour, so black is expected there whatever
        // the input held.
        const int expected = a[3] == 0 ? 0 : a[c];
        ASSERT_LE(std::abs(b[c] - expected), tolerance)
            << "channel " << c << " at " << x << "," << y << " alpha " << int{a[3]};
      }
    }
  }
}

// A file format and the straight RGBA8 it must arrive as.
struct FormatCase {
  // what names the case in a failure, layout is written out as the input PNG, and expected is
  // compared byte for byte with the decoded output.
  const char* what;
  PngLayout layout;
  std::vector<uint8_t> expected;
};

// Each block fills the file's samples and the expected pixels side by side. In the layout lists
// the third value is the PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey with alpha) and the
// fourth the bit depth; the flag after them marks interlacing.
std::vector<FormatCase> FormatCases() {
  std::vector<FormatCase> cases;
  const int w = 5, h = 3;
  {
    FormatCase c{"grey 8-bit", {}, {}};
    c.layout = {w, h, 0, 8, false, {}, {}, {}};
    for (int i = 0; i < w * h; ++i) {
      // The largest value is 14 * 17 = 238, so the greys differ from pixel to pixel without
      // wrapping.
      uint8_t g = static_cast<uint8_t>(i * 17);
      c.layout.rows.push_back(g);
      c.expected.insert(c.expected.end(), {g, g, g, 255});
    }
    cases.push_back(c);
  }
  {
    FormatCase c{"grey 1-bit", {}, {}};
    // Eight pixels fill exactly one byte per row, so there are no padding bits to account for.
    c.layout = {8, 2, 0, 1, false, {0xA5, 0x0F}, {}, {}};
    for (uint8_t byte : c.layout.rows) {
      // PNG puts the leftmost pixel in the highest bit: 0xA5 is 10100101, so its row starts white,
      // black, white, black. A set bit expands to 255, not 1.
      for (int bit = 7; bit >= 0; --bit) {
        uint8_t g = (byte >> bit) & 1 ? 255 : 0;
        c.expected.insert(c.expected.end(), {g, g, g, 255});
      }
    }
    cases.push_back(c);
  }
  {
    FormatCase c{"grey + alpha, opaque", {}, {}};
    c.layout = {w, h, 4, 8, false, {}, {}, {}};
    for (int i = 0; i < w * h; ++i) {
      // Falls from 250 to 250 - 14 * 9 = 124. With every alpha at 255 the expected pixels are
      // plain opaque greys.
      uint8_t g = static_cast<uint8_t>(250 - i * 9);
      c.layout.rows.insert(c.layout.rows.end(), {g, 255});
      c.expected.insert(c.expected.end(), {g, g, g, 255});
    }
    cases.push_back(c);
  }
  {
    FormatCase c{"RGB 16-bit", {}, {}};
    c.layout = {w, h, 2, 16, false, {}, {}, {}};
    for (int i = 0; i < w * h * 3; ++i) {
      // Wraps on purpose at 16 bits: sample 16 is 69907, stored as 4371. PNG keeps the high byte
      // first, hence the order of the two bytes below.
      uint16_t v = static_cast<uint16_t>(i * 4369 + 3);
      c.layout.rows.insert(c.layout.rows.end(), {static_cast<uint8_t>(v >> 8),
                                             static_cast<uint8_t>(v & 0xFF)});
      // Scales 0..65535 to 0..255, rounding to nearest; adding 32767 is the half step. Sample 1 is
      // 4372, and (4372 * 255 + 32767) / 65535 gives 17.
      c.expected.push_back(static_cast<uint8_t>((v * 255u + 32767u) / 65535u));
      // After the third sample of a pixel comes its alpha, since the file has none and the result
      // is RGBA.
      if (i % 3 == 2) c.expected.push_back(255);
    }
    cases.push_back(c);
  }
  {
    FormatCase c{"palette with transparency", {}, {}};
    // Four colours but only two alpha values: entry 0 is transparent and entry 1 opaque. PNG
    // treats palette entries beyond the alpha list as opaque, so entries 2 and 3 test that rule.
    c.layout = {w, h, 3, 8, false, {}, {255, 0, 0, 0, 255, 0, 10, 20, 30, 200, 100, 50}, {0, 255}};
    for (int i = 0; i < w * h; ++i) {
      uint8_t index = static_cast<uint8_t>(i % 4);
      c.layout.rows.push_back(index);
      const uint8_t* rgb = &c.layout.palette[index * 3];
      if (index == 0) {
        c.expected.insert(c.expected.end(), {0, 0, 0, 0});  // transparent: no colour survives
      } else {
        c.expected.insert(c.expected.end(), {rgb[0], rgb[1], rgb[2], 255});
      }
    }
    cases.push_back(c);
  }
  {
    FormatCase c{"RGB interlaced", {}, {}};
    // Neither 11 nor 9 is a multiple of the 8x8 interlacing block, so some passes end in a partial
    // block. Samples and expected pixels are both listed in normal reading order.
    c.layout = {11, 9, 2, 8, true, {}, {}, {}};
    for (int i = 0; i < 11 * 9 * 3; ++i) {
      c.layout.rows.push_back(static_cast<uint8_t>(i * 7));
      c.expected.push_back(static_cast<uint8_t>(i * 7));
      if (i % 3 == 2) c.expected.push_back(255);
    }
    cases.push_back(c);
  }
  return cases;
}

// Mix=0 takes the look out of the result, so a difference points to how the file was read or
// written. The input is written from a layout, not a Picture, which is why the Render helper is
// not used.
TEST(Render, InputFormatsArriveAsRgba) {
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(WritePngLayout(dir.File("in.png"), c.layout));
    RunResult r = RunTool({"render", Paths().module, dir.File("in.png"), dir.File("out.png"),
                           "--set", "Mix=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    Picture out;
    ASSERT_TRUE(ReadPicture(dir.File("out.png"), &out));
    ASSERT_EQ(out.width, c.layout.width);
    ASSERT_EQ(out.height, c.layout.height);
    EXPECT_EQ(out.rgba, c.expected);
  }
}

// Runs with the module's default parameters. Colour change is judged on opaque pixels alone,
// because at lower alpha the rounding of premultiplied storage could pass for a change.
TEST(Render, LookChangesColourAndKeepsAlpha) {
  ScratchDir dir;
  Picture in = RandomPicture(48, 36, 3, Alpha::kMixed), out;
  Render(dir, in, {}, &out);
  int changed = 0, opaque = 0;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const uint8_t* a = in.At(x, y);
      const uint8_t* b = out.At(x, y);
      ASSERT_EQ(b[3], a[3]) << "alpha at " << x << "," << y;
      if (a[3] == 0) {
        // The OR of the three channels is 0 only when each of them is 0.
        EXPECT_EQ(b[0] | b[1] | b[2], 0) << "colour under zero alpha at " << x << "," << y;
      }
      if (a[3] == 255) {
        ++opaque;
        // The comparison adds 1 when the three differences sum to more than 12, so small rounding
        // differences do not count as the look.
        changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 12;
      }
    }
  }
  // More than 80 percent must change: of 100 opaque pixels, at least 81. With no opaque pixels the
  // check fails too, as 0 is not greater than 0.
  EXPECT_GT(changed, opaque * 8 / 10) << changed << " of " << opaque << " opaque pixels changed";
}

// Mean of one channel over the opaque pixels.
double Mean(const Picture& p, int channel) {
  // Alpha is not looked at and every pixel counts; that equals the opaque mean only because the
  // callers pass renders of an opaque picture. An empty picture would divide zero by zero.
  double sum = 0;
  for (size_t i = 0; i < p.rgba.size(); i += 4) sum += p.rgba[i + channel];
  return sum / (p.rgba.size() / 4);
}

// Grid and Scanlines are off in all four renders, so that each differs from the first only in the
// parameter under test. The tint is given once as a lower-case name and element and once as a
// number, and both must produce the same bytes.
TEST(Render, ParametersReachTheModule) {
  ScratchDir dir;
  Picture in = RandomPicture(40, 30, 9, Alpha::kOpaque), grey, blue, blueByValue, curve;
  Render(dir, in, {"--set", "Grid=0", "--set", "Scanlines=0"}, &grey);
  Render(dir, in, {"--set", "Grid=0", "--set", "Scanlines=0", "--set", "tint=cold blue"}, &blue);
  Render(dir, in, {"--set", "Grid=0", "--set", "Scanlines=0", "--set", "Tint=1"}, &blueByValue);
  Render(dir, in, {"--set", "Grid=0", "--set", "Scanlines=0", "--set", "Curve=1"}, &curve);
  EXPECT_EQ(blue.rgba, blueByValue.rgba);
  EXPECT_NE(blue.rgba, grey.rgba);
  EXPECT_NE(curve.rgba, grey.rgba);
  // Grey keeps red and blue together; Cold Blue lifts blue over red.
  EXPECT_NEAR(Mean(grey, 0), Mean(grey, 2), 0.02 * Mean(grey, 2) + 1);
  // Blue must exceed red by more than 15 percent: with a red mean of 100, blue has to be above
  // 115.
  EXPECT_GT(Mean(blue, 2), Mean(blue, 0) * 1.15) << "blue " << Mean(blue, 2) << " red " << Mean(blue, 0);
}

// Unlike the copy test, this runs the full look. One step of difference per channel is allowed, as
// texture coordinates may round differently in a larger texture.
TEST(Render, PaddedInputMatchesUnpadded) {
  ScratchDir dir;
  Picture in = RandomPicture(45, 27, 21, Alpha::kOpaque), plain, padded;
  Render(dir, in, {}, &plain);
  Render(dir, in, {"--pad"}, &padded);
  // Edges included: nothing of the padding beyond the used part may show.
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_NEAR(plain.At(x, y)[c], padded.At(x, y)[c], 1) << x << "," << y << " channel " << c;
      }
    }
  }
}

// Covers both the look and the copy path, since either could leave something bound or enabled. The
// pixels are not examined here; only the exit status and the absence of "state:" lines on stderr
// count.
TEST(Render, ModuleLeavesGlStateAtDefaults) {
  for (const char* mix : {"Mix=1", "Mix=0"}) {
    ScratchDir dir;
    ASSERT_TRUE(WritePicture(dir.File("in.png"), RandomPicture(33, 19, 2, Alpha::kMixed)));
    std::vector<std::string> args = {"render", Paths().module, dir.File("in.png"),
                                     dir.File("out.png"), "--check-state", "--pad", "--set", mix};
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    EXPECT_EQ(r.err.find("state:"), std::string::npos) << r.err;
  }
}

// Each text is searched for on its own, so the order and layout of the listing may change without
// breaking the test.
TEST(Render, InfoListsTheParameters) {
  RunResult r = RunTool({"info", Paths().module});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"Zybrantoluxe", "Tq58", "FFGL 2.1", "Curve", "Bone Glow", "Contrast",
                           "Brightness", "\"Cold Blue\"=1", "Grid", "Scanlines", "Mix", "100 %"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing in\n" << r.out;
  }
}

// The person key needs frames at a host's pace before its mask covers the person: --frames
// draws the still that often, 30 per second, and writes the last; --checker shows the keyed-out
// background as a checkerboard and writes an opaque picture.
TEST(Render, KeyModuleOverPacedFramesAndOnAChecker) {
  ScratchDir dir;
  const std::string photo = std::string(FX_EXAMPLES_DIR) + "/astronaut.png";
  Picture in, mask, key;
  ASSERT_TRUE(ReadPicture(photo, &in));
  // Both renders share the photo, the frame count and out.png; only the options differ. At 30
  // frames per second, 150 frames stand for five seconds.
  auto render = [&](std::vector<std::string> options, Picture* out) {
    std::vector<std::string> args = {"render", Paths().keyModule, photo, dir.File("out.png"),
                                     "--frames", "150"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    ASSERT_TRUE(ReadPicture(dir.File("out.png"), out));
  };
  render({"--set", "View=Mask"}, &mask);
  // The points are fixed pixels of this photo, one on the face and one on the wall, so another
  // photo would need new ones. The wide gap between the limits, above 200 and below 50, leaves
  // room for small changes in the mask.
  EXPECT_GT(mask.At(225, 120)[0], 200) << "the face is in the mask";
  EXPECT_LT(mask.At(330, 60)[0], 50) << "the wall is not";
  render({"--set", "View=Key", "--checker"}, &key);
  EXPECT_EQ(PngColorType(dir.File("out.png")), 2);
  // The person must keep the photo's own colours, to within 3 steps per channel.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(key.At(225, 120)[c], in.At(225, 120)[c], 3) << c;
  const uint8_t* wall = key.At(330, 60);
  // The wall must show one of the two checker greys, 153 or 204. Either is accepted, so the test
  // does not depend on which square the point falls in.
  EXPECT_TRUE(wall[0] == wall[1] && wall[1] == wall[2] && (wall[0] == 153 || wall[0] == 204))
      << int{wall[0]} << " " << int{wall[1]} << " " << int{wall[2]};
}

}  // namespace
}  // namespace fxtest
