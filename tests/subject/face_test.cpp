// Face decoding and the tracking of the face crop on hand-made detector outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fx/subject/face.h"

namespace {

// Expected centre of one anchor, in crop units from 0 to 1; the index counts anchors, not floats.
struct AnchorCase {
  int index;
  float x, y;
};

// The index runs through the anchors of a cell, then the columns, then the rows. The 16 x 16 grid
// with two per cell takes 0 to 511, and the 8 x 8 grid with six per cell starts at 512. Index 600
// is 88 into the second grid, so cell 88 / 6 = 14, centred at (6.5 / 8, 1.5 / 8).
TEST(FaceAnchors, TwoGridsRowByRow) {
  const AnchorCase cases[] = {
      {0, 1 / 32.0f, 1 / 32.0f},     {1, 1 / 32.0f, 1 / 32.0f},       // two per cell
      {2, 3 / 32.0f, 1 / 32.0f},     {31, 31 / 32.0f, 1 / 32.0f},     // along the first row
      {32, 1 / 32.0f, 3 / 32.0f},    {511, 31 / 32.0f, 31 / 32.0f},   // next row; last of 16 x 16
      {512, 1 / 16.0f, 1 / 16.0f},   {517, 1 / 16.0f, 1 / 16.0f},     // six per cell of 8 x 8
      {518, 3 / 16.0f, 1 / 16.0f},   {600, 13 / 16.0f, 3 / 16.0f},    // cell 14: row 1, column 6
      {895, 15 / 16.0f, 15 / 16.0f},
  };
  float anchors[fx::kFaceAnchors * 2];
  fx::BuildFaceAnchors(anchors);
  for (const AnchorCase& c : cases) {
    // Exact comparison works because the centres are odd multiples of 1/32 or 1/16, which a float
    // holds without rounding.
    EXPECT_EQ(anchors[c.index * 2], c.x) << "anchor " << c.index;
    EXPECT_EQ(anchors[c.index * 2 + 1], c.y) << "anchor " << c.index;
  }
}

// Detector outputs: every logit `base`, regressors zero, then the listed anchors set.
struct Outputs {
  // Sixteen values per anchor, of which the first four are the centre's shift and the box size, in
  // pixels of the 128 pixel crop.
  std::vector<float> reg = std::vector<float>(fx::kFaceAnchors * 16, 0.0f);
  std::vector<float> logits;
  explicit Outputs(float base) : logits(fx::kFaceAnchors, base) {}
  // Returns the object so that calls can be chained on a temporary inside the case table; the
  // finished value is copied into the case before the temporary ends.
  Outputs& Set(int i, float logit, float dx = 0, float dy = 0, float w = 0, float h = 0) {
    logits[i] = logit;
    reg[i * 16 + 0] = dx;
    reg[i * 16 + 1] = dy;
    reg[i * 16 + 2] = w;
    reg[i * 16 + 3] = h;
    // Large enough that a decoder using one of these twelve values would miss the expected box by
    // far.
    for (int k = 4; k < 16; ++k) reg[i * 16 + k] = 1e6f;  // unused values
    return *this;
  }
};

struct DecodeCase {
  const char* name;
  Outputs out;
  int anchor;  // -1: no face
  float score;
  // Left, top, right, bottom. For anchor 600 the centre is 0.8125 + 6.4 / 128 = 0.8625 and the
  // width 32 / 128 = 0.25, so the box runs from 0.7375 to 0.9875 across.
  float box[4];  // crop units, y down
};

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The score must exceed one half: a logit of 0 gives exactly 0.5 and no face. On equal scores the
// lower index wins, whatever the order of the Set calls.
TEST(FaceDecode, SingleBestAnchorAboveOneHalf) {
  const DecodeCase cases[] = {
      {"all unlikely", Outputs(-5.0f), -1, 0.0f, {0, 0, 0, 0}},
      {"all exactly 0.5", Outputs(0.0f), -1, 0.0f, {0, 0, 0, 0}},
      {"saturated logits below", Outputs(-1e30f), -1, 0.0f, {0, 0, 0, 0}},
      // Anchor 600 sits at (0.8125, 0.1875); shift (6.4, -12.8) px and size 32 x 25.6 px of 128.
      {"one face", Outputs(-5.0f).Set(600, 2.0f, 6.4f, -12.8f, 32.0f, 25.6f), 600, Sigmoid(2.0f),
       {0.7375f, -0.0125f, 0.9875f, 0.1875f}},
      {"equal scores: the earlier anchor",
       Outputs(-5.0f).Set(700, 3.0f, 0, 0, 12.8f, 12.8f).Set(32, 3.0f, 0, 0, 25.6f, 25.6f), 32,
       Sigmoid(3.0f), {1 / 32.0f - 0.1f, 3 / 32.0f - 0.1f, 1 / 32.0f + 0.1f, 3 / 32.0f + 0.1f}},
      {"a later, higher score wins",
       Outputs(-5.0f).Set(32, 3.0f, 0, 0, 25.6f, 25.6f).Set(512, 4.0f, 0, 0, 12.8f, 12.8f), 512,
       Sigmoid(4.0f), {1 / 16.0f - 0.05f, 1 / 16.0f - 0.05f, 1 / 16.0f + 0.05f, 1 / 16.0f + 0.05f}},
      // Logits beyond +-100 are clamped: the score stays finite and saturates at 1.
      {"saturated logit above", Outputs(-1e30f).Set(3, 1e30f, 0, 0, 128.0f, 128.0f), 3, 1.0f,
       {3 / 32.0f - 0.5f, 1 / 32.0f - 0.5f, 3 / 32.0f + 0.5f, 1 / 32.0f + 0.5f}},
  };
  float anchors[fx::kFaceAnchors * 2];
  fx::BuildFaceAnchors(anchors);
  for (const DecodeCase& c : cases) {
    const fx::FaceHit hit = fx::BestFace(anchors, c.out.reg.data(), c.out.logits.data());
    // Without a face the anchor is -1, and score and box must be zero too.
    EXPECT_EQ(hit.anchor, c.anchor) << c.name;
    EXPECT_FLOAT_EQ(hit.score, c.score) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(hit.box[k], c.box[k], 1e-6f) << c.name << " box " << k;
  }
}

struct PlaceCase {
  const char* name;
  fx::FaceHit hit;
  // Left, bottom, width and height of the crop in the picture, y up.
  float roi[4];
  bool hasFace;
  float face[4];
};

// The flip swaps the box's vertical edges. In the first case the top 0.1 becomes 0.5 + 0.9 x 0.3 =
// 0.77 and the bottom 0.6 becomes 0.5 + 0.4 x 0.3 = 0.62, so the lower edge still comes first in
// the face.
TEST(FaceDecode, BoxIsMappedThroughTheCropRegionWithYUp) {
  const PlaceCase cases[] = {
      {"inside the crop", {5, 0.9f, {0.25f, 0.1f, 0.75f, 0.6f}}, {0.2f, 0.5f, 0.4f, 0.3f}, true,
       {0.3f, 0.62f, 0.5f, 0.77f}},
      // Not clamped: a box past the crop's edges leaves the region and the picture.
      {"past the crop", {9, 0.8f, {-0.2f, -0.1f, 1.3f, 1.2f}}, {0.8f, 0.7f, 0.3f, 0.3f}, true,
       {0.74f, 0.64f, 1.19f, 1.03f}},
      {"no hit clears the face", {}, {0.2f, 0.5f, 0.4f, 0.3f}, false, {0, 0, 0, 0}},
  };
  for (const PlaceCase& c : cases) {
    fx::SubjectInfo info;
    info.face[0] = 0.5f;  // stale values from an earlier frame
    // A frame without a hit must reset this to zero, or the old score would pass for a current
    // one.
    info.faceScore = 0.7f;
    fx::PlaceFace(c.hit, c.roi, info);
    EXPECT_EQ(info.hasFace, c.hasFace) << c.name;
    EXPECT_FLOAT_EQ(info.faceScore, c.hasFace ? c.hit.score : 0.0f) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(info.face[k], c.face[k], 1e-6f) << c.name << " " << k;
  }
}

struct RoiCase {
  const char* name;
  bool hasFace;
  float face[4];
  // Centre x, centre y and radius, the radius as a fraction of the picture's height.
  float head[3];
  float aspect;
  float roi[4];
};

// The crop is 4.2 radii high, kept between 0.06 and 1, and its width is that height divided by the
// aspect, so it is square in pixels. The radius is half the face's height, or the head's when
// there is no face. A head of 0.6 asks for 2.52 and gets 1, which at aspect 2 is 0.5 wide.
TEST(FaceRegion, NextCropFollowsTheFaceOrTheHead) {
  const float a169 = 16.0f / 9.0f;
  const RoiCase cases[] = {
      // A face 0.1 of a 1920 x 1080 frame high: r 0.05, s 0.21, width 0.21 x 9 / 16.
      {"face 0.1 high, 16:9", true, {0.4f, 0.5f, 0.46f, 0.6f}, {0.1f, 0.1f, 0.2f}, a169,
       {0.43f - 0.105f / a169, 0.55f - 0.105f, 0.21f / a169, 0.21f}},
      {"no face: the head, 4.2 radii", false, {0, 0, 0, 0}, {0.5f, 0.7f, 0.05f}, 1.0f,
       {0.5f - 0.105f, 0.7f - 0.105f, 0.21f, 0.21f}},
      {"tiny head: at least 0.06", false, {0, 0, 0, 0}, {0.3f, 0.6f, 0.001f}, 1.0f,
       {0.27f, 0.57f, 0.06f, 0.06f}},
      {"flat face: r at least 0.01", true, {0.3f, 0.6f, 0.4f, 0.6f}, {0, 0, 0}, 1.0f,
       {0.32f, 0.57f, 0.06f, 0.06f}},
      {"huge head: at most the whole height", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.6f}, 2.0f,
       {0.25f, 0.0f, 0.5f, 1.0f}},
      {"narrow input: aspect at least 0.1", false, {0, 0, 0, 0}, {0.5f, 0.5f, 0.05f}, 0.05f,
       {0.5f - 1.05f, 0.5f - 0.105f, 2.1f, 0.21f}},
      {"head at the edge: not clamped", false, {0, 0, 0, 0}, {0.02f, 0.98f, 0.1f}, 1.0f,
       {0.02f - 0.21f, 0.98f - 0.21f, 0.42f, 0.42f}},
  };
  for (const RoiCase& c : cases) {
    fx::SubjectInfo info;
    info.hasPerson = true;
    info.hasFace = c.hasFace;
    std::copy(c.face, c.face + 4, info.face);
    std::copy(c.head, c.head + 3, info.head);
    float roi[4];
    fx::NextFaceRoi(info, c.aspect, roi);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(roi[k], c.roi[k], 2e-6f) << c.name << " roi " << k;
  }
}

TEST(FaceInput, CropRowsTurnedUprightAndScaledToPlusMinusOne) {
  // Crop bottom-up as read back: row r holds red = r, green 0, blue 255 (the top row is r = 127).
  std::vector<uint8_t> crop(fx::kFaceCropBytes);
  for (int r = 0; r < 128; ++r)
    for (int x = 0; x < 128; ++x) {
      // Four bytes per pixel go in, but three floats come out; the fourth byte is dropped.
      uint8_t* p = &crop[(r * 128 + x) * 4];
      p[0] = static_cast<uint8_t>(r);
      p[1] = 0;
      p[2] = 255;
      p[3] = 0;
    }
  std::vector<float> in(128 * 128 * 3);
  fx::FillFaceInput(crop.data(), in.data());
  // The expected values repeat this float arithmetic because they are compared exactly; another
  // order of operations could differ in the last bit.
  const float scale = 2.0f / 255.0f;
  // Both end rows and the middle show the flip: output row 0 must hold red 127, output row 127 red
  // 0.
  for (int y : {0, 1, 64, 127}) {
    // One column is enough, as the pixels of a row are all alike.
    const float* p = &in[(y * 128 + 77) * 3];
    EXPECT_EQ(p[0], (127 - y) * scale - 1.0f) << "row " << y;
    EXPECT_EQ(p[1], -1.0f) << "row " << y;
    EXPECT_EQ(p[2], 255 * scale - 1.0f) << "row " << y;
    EXPECT_NEAR(p[2], 1.0f, 1e-6f);
  }
}

}  // namespace
