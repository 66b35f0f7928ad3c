// Scene measures on hand-made probability maps and pictures, at both analysis sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fx/subject/measures.h"

namespace {

// A hand-made frame: probabilities (rows top-down) and a grey picture, built rectangle by rectangle.
struct Scene {
  int w, h;
  std::vector<float> prob;
  std::vector<float> rgb;
  Scene(int width, int height, float grey = 0.5f)
      : w(width), h(height), prob(static_cast<size_t>(width) * height, 0.0f),
        rgb(static_cast<size_t>(width) * height * 3, grey) {}
  // Columns x0..x1-1 of rows y0..y1-1 (top-down) get probability p and grey value g (g < 0: keep).
  Scene& Rect(int x0, int y0, int x1, int y1, float p = 1.0f, float g = -1.0f) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        prob[i] = p;
        if (g >= 0.0f) std::fill(&rgb[i * 3], &rgb[i * 3] + 3, g);
      }
    return *this;
  }
  // The first `count` pixels in index order (a region that fills rows from the top).
  Scene& First(int count) {
    std::fill(prob.begin(), prob.begin() + count, 1.0f);
    return *this;
  }
};

// Grey value whose luma falls in the middle of histogram bin b.
float Bin(int b) { return (b + 0.5f) / 64.0f; }

fx::SubjectInfo Measure(const Scene& s, int transparent = 0) {
  fx::MeasureScratch scratch;
  fx::SubjectInfo info;
  info.hasFace = true;  // must be cleared when there is no person
  info.face[2] = 0.7f;
  info.faceScore = 0.9f;
  fx::MeasureScene(s.prob.data(), s.rgb.data(), s.w, s.h, transparent, scratch, info);
  return info;
}

void ExpectDefaultsWithoutPerson(const fx::SubjectInfo& info, const std::string& name) {
  const fx::SubjectInfo none;
  EXPECT_FALSE(info.hasPerson) << name;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(info.box[k], none.box[k]) << name;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(info.head[k], none.head[k]) << name;
  EXPECT_FALSE(info.hasFace) << name;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(info.face[k], 0.0f) << name;
  EXPECT_EQ(info.faceScore, 0.0f) << name;
}

struct PresenceCase {
  const char* name;
  int w, h, pixels;
  bool person;
};

// The region has more than n / 400 pixels to count: 92 at 256 x 144, 163 at 256 x 256.
const PresenceCase kPresence[] = {
    {"empty, landscape", 256, 144, 0, false},    {"n/400, landscape", 256, 144, 92, false},
    {"n/400 + 1, landscape", 256, 144, 93, true}, {"n/400, square", 256, 256, 163, false},
    {"n/400 + 1, square", 256, 256, 164, true},
};

TEST(SceneMeasures, PersonNeedsMoreThanOneFourHundredthOfTheFrame) {
  for (const PresenceCase& c : kPresence) {
    Scene s(c.w, c.h);
    s.First(c.pixels);
    const fx::SubjectInfo info = Measure(s);
    EXPECT_EQ(info.hasPerson, c.person) << c.name;
    EXPECT_FLOAT_EQ(info.coverage, static_cast<float>(c.pixels) / (c.w * c.h)) << c.name;
    if (c.person) {
      EXPECT_EQ(info.box[3], 1.0f) << c.name;  // rows filled from the top reach the top edge
    } else {
      ExpectDefaultsWithoutPerson(info, c.name);
    }
  }
}

TEST(SceneMeasures, EmptyMaskGivesDefaultsAndFrameLumaForThePerson) {
  Scene s(256, 144, Bin(20));
  const fx::SubjectInfo info = Measure(s);
  ExpectDefaultsWithoutPerson(info, "empty");
  EXPECT_EQ(info.coverage, 0.0f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(info.frameLuma[k], 20.5f / 64) << k;
    EXPECT_EQ(info.personLuma[k], info.frameLuma[k]) << k;
  }
}

struct BoxCase {
  const char* name;
  Scene scene;
  float box[4];  // expected, texture coordinates y up
};

TEST(SceneMeasures, PersonIsTheLargestFourConnectedRegion) {
  const BoxCase cases[] = {
      // Equal sizes: the region whose first pixel comes first (top-down, left to right) wins.
      {"equal regions, later one higher up on the right",
       Scene(256, 144).Rect(10, 50, 30, 60).Rect(200, 40, 220, 50),
       {200.0f / 256, 1 - 50.0f / 144, 220.0f / 256, 1 - 40.0f / 144}},
      {"equal regions on the same rows", Scene(256, 144).Rect(150, 40, 170, 50).Rect(10, 40, 30, 50),
       {10.0f / 256, 1 - 50.0f / 144, 30.0f / 256, 1 - 40.0f / 144}},
      {"the larger one wins although found later",
       Scene(256, 144).Rect(10, 10, 30, 20).Rect(100, 50, 121, 60),
       {100.0f / 256, 1 - 60.0f / 144, 121.0f / 256, 1 - 50.0f / 144}},
      // Two 10 x 10 blocks that touch at one corner only are two regions.
      {"diagonal neighbours", Scene(256, 144).Rect(40, 30, 50, 40).Rect(50, 40, 60, 50),
       {40.0f / 256, 1 - 40.0f / 144, 50.0f / 256, 1 - 30.0f / 144}},
      {"probability exactly 0.5 is part of the mask", Scene(256, 256).Rect(0, 246, 20, 256, 0.5f),
       {0.0f, 0.0f, 20.0f / 256, 10.0f / 256}},
      {"just below 0.5 is not", Scene(256, 256).Rect(0, 246, 20, 256, 0.4999f).Rect(5, 5, 25, 15),
       {5.0f / 256, 1 - 15.0f / 256, 25.0f / 256, 1 - 5.0f / 256}},
      {"a U shape is one region, its box spans both arms",
       Scene(256, 144).Rect(60, 20, 70, 100).Rect(90, 20, 100, 100).Rect(60, 90, 100, 100),
       {60.0f / 256, 1 - 100.0f / 144, 100.0f / 256, 1 - 20.0f / 144}},
      {"the whole frame", Scene(256, 144).Rect(0, 0, 256, 144), {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const BoxCase& c : cases) {
    const fx::SubjectInfo info = Measure(c.scene);
    ASSERT_TRUE(info.hasPerson) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(info.box[k], c.box[k]) << c.name << " box " << k;
  }
}

struct HeadCase {
  const char* name;
  Scene scene;
  float head[3];  // centre x, y (up), radius in frame heights
};

TEST(SceneMeasures, HeadSitsInTheTopBandOfThePerson) {
  const HeadCase cases[] = {
      // 40 x 100 block at rows 20..119, landscape: band int(0.1 x 100) + 2 = 12 rows, widest 40,
      // r = max(min(9, 20), 1.5) = 9, centre 1.1 r = 9.9 rows below the top.
      {"block, landscape", Scene(256, 144).Rect(100, 20, 140, 120),
       {120.0f / 256, 1 - (20 + 9.9f + 0.5f) / 144, 9.0f / 144}},
      // Square analysis: band int(0.08 x 100) + 2 = 10.
      {"block, square", Scene(256, 256).Rect(100, 20, 140, 120),
       {120.0f / 256, 1 - (20 + 9.9f + 0.5f) / 256, 9.0f / 256}},
      // A narrow head on wide shoulders: the band (12 rows) sees the head only, 10 wide, so
      // r = min(9, 5) = 5 and the centre sits 5.5 rows down.
      {"head on shoulders", Scene(256, 144).Rect(115, 20, 125, 40).Rect(80, 40, 160, 120),
       {120.0f / 256, 1 - (20 + 5.5f + 0.5f) / 144, 5.0f / 144}},
      // One row of 100 pixels: rows 1, band 2 (only one row exists), r at its limit 1.5.
      {"single row", Scene(256, 144).Rect(50, 70, 150, 71),
       {100.0f / 256, 1 - (70 + 1.65f + 0.5f) / 144, 1.5f / 144}},
      // A tall thin region: r = 0.09 x 140 = 12.6 is capped by 0.5 x widest = 2, then by
      // nothing else; the centre is 2.2 rows below the top.
      {"thin pole at the top edge", Scene(256, 144).Rect(30, 0, 34, 140),
       {32.0f / 256, 1 - (0 + 2.2f + 0.5f) / 144, 2.0f / 144}},
      // Tall region with a wide head: r = 0.09 x 30 = 2.7 wins over 0.5 x 30; the centre offset
      // 1.1 r = 2.97 stays inside the band of int(3) + 2 = 5 rows.
      {"short wide block", Scene(256, 144).Rect(10, 100, 40, 130),
       {25.0f / 256, 1 - (100 + 2.97f + 0.5f) / 144, 2.7f / 144}},
      // Square analysis, 200 rows: band int(0.08 x 200) + 2 = 18, r = 18, and 1.1 r = 19.8 would
      // put the centre below the band: it stops at 18 rows.
      {"tall person, square: centre held in the band", Scene(256, 256).Rect(100, 20, 140, 220),
       {120.0f / 256, 1 - (20 + 18 + 0.5f) / 256, 18.0f / 256}},
  };
  for (const HeadCase& c : cases) {
    const fx::SubjectInfo info = Measure(c.scene);
    ASSERT_TRUE(info.hasPerson) << c.name;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(info.head[k], c.head[k], 2e-6f) << c.name << " head " << k;
  }
}

struct LumaCase {
  const char* name;
  Scene scene;
  float frame[3], person[3];  // expected percentiles as bins
};

TEST(SceneMeasures, LumaPercentiles) {
  const LumaCase cases[] = {
      {"black picture", Scene(256, 144, 0.0f).Rect(0, 0, 100, 100), {0, 0, 0}, {0, 0, 0}},
      {"white picture", Scene(256, 144, 1.0f).Rect(0, 0, 100, 100), {63, 63, 63}, {63, 63, 63}},
      // 4000 bright person pixels in 36864: 10 % and 50 % of the frame are background, 90 % not.
      {"bright person on dark ground", Scene(256, 144, Bin(5)).Rect(100, 20, 140, 120, 1.0f, Bin(50)),
       {5, 5, 50}, {50, 50, 50}},
      // A person half bright, half dark (5000 pixels each) on mid grey: the frame is grey at all
      // three points, the person dark at 10 % and 50 % (5000 reaches the 50 % target exactly).
      {"two-tone person",
       Scene(256, 256, Bin(30)).Rect(0, 0, 100, 50, 1.0f, Bin(60)).Rect(0, 50, 100, 100, 1.0f, Bin(2)),
       {30, 30, 30}, {2, 2, 60}},
  };
  for (const LumaCase& c : cases) {
    const fx::SubjectInfo info = Measure(c.scene);
    for (int k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(info.frameLuma[k], (c.frame[k] + 0.5f) / 64) << c.name << " frame " << k;
      EXPECT_FLOAT_EQ(info.personLuma[k], (c.person[k] + 0.5f) / 64) << c.name << " person " << k;
    }
  }
}

TEST(SceneMeasures, PersonLumaCountsEveryMaskPixelEvenWithoutAPerson) {
  // 100 isolated mask pixels: no region is a person, but they are more than n / 400 mask pixels,
  // so the person luma is measured on them.
  Scene s(256, 144, Bin(10));
  for (int i = 0; i < 100; ++i) {
    const int x = (i % 50) * 4, y = 10 + (i / 50) * 4;
    s.Rect(x, y, x + 1, y + 1, 1.0f, Bin(40));
  }
  const fx::SubjectInfo info = Measure(s);
  EXPECT_FALSE(info.hasPerson);
  EXPECT_FLOAT_EQ(info.coverage, 100.0f / (256 * 144));
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(info.personLuma[k], 40.5f / 64) << k;
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(info.frameLuma[k], 10.5f / 64) << k;
}

struct MatteCase {
  int w, h, transparent;
  bool matte;
};

TEST(SceneMeasures, AlphaMatteNeedsMoreThanOneTwoHundredthTransparent) {
  const MatteCase cases[] = {{256, 144, 0, false},   {256, 144, 184, false}, {256, 144, 185, true},
                             {256, 256, 327, false}, {256, 256, 328, true},  {256, 256, 65536, true}};
  for (const MatteCase& c : cases) {
    const fx::SubjectInfo info = Measure(Scene(c.w, c.h), c.transparent);
    EXPECT_EQ(info.alphaMatte, c.matte) << c.w << "x" << c.h << " transparent " << c.transparent;
  }
}

// The plain region search: a per-pixel 4-neighbour flood fill from each unlabelled mask pixel in
// index order; the largest region (first of equal ones) as its box in texture coordinates, and
// every pixel's region number (from 1 in order of discovery; 0 outside the mask) in `label`.
bool ReferenceBox(const std::vector<float>& prob, int w, int h, float box[4],
                  std::vector<int>& label) {
  label.assign(prob.size(), 0);
  std::vector<int> stack;
  int bestCount = 0, next = 0;
  for (int start = 0; start < w * h; ++start) {
    if (label[start] != 0 || prob[start] < 0.5f) continue;
    label[start] = ++next;
    stack.push_back(start);
    int count = 0, minX = w, maxX = -1, minY = h, maxY = -1;
    while (!stack.empty()) {
      const int c = stack.back();
      stack.pop_back();
      const int x = c % w, y = c / w;
      ++count;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
      const int around[4] = {x > 0 ? c - 1 : -1, x < w - 1 ? c + 1 : -1, y > 0 ? c - w : -1,
                             y < h - 1 ? c + w : -1};
      for (int nb : around)
        if (nb >= 0 && label[nb] == 0 && prob[nb] >= 0.5f) {
          label[nb] = next;
          stack.push_back(nb);
        }
    }
    if (count > bestCount) {
      bestCount = count;
      box[0] = static_cast<float>(minX) / w;
      box[1] = 1.0f - static_cast<float>(maxY + 1) / h;
      box[2] = static_cast<float>(maxX + 1) / w;
      box[3] = 1.0f - static_cast<float>(minY) / h;
    }
  }
  return bestCount > w * h / 400;
}

TEST(SceneMeasures, RegionsMatchThePlainFloodFillOnRandomMaps) {
  // Noise thresholded at densities around the percolation point gives regions with holes, spirals
  // and long thin arms: every way a run-based fill can go wrong.
  int people = 0;
  for (int size : {144, 256}) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
      Scene s(256, size);
      unsigned state = seed * 2654435761u;
      const float density = 0.35f + 0.02f * (seed % 12);
      for (float& p : s.prob) {
        state = state * 1664525u + 1013904223u;
        p = (state >> 8) * (1.0f / 16777216.0f) < density ? 1.0f : 0.0f;
      }
      if (seed % 3 == 0) s.Rect(40, 20, 90, 120);  // a solid body among the noise
      float box[4] = {0.3f, 0.1f, 0.7f, 0.9f};
      std::vector<int> want;
      const bool person = ReferenceBox(s.prob, s.w, s.h, box, want);
      fx::MeasureScratch scratch;
      fx::SubjectInfo info;
      fx::MeasureScene(s.prob.data(), s.rgb.data(), s.w, s.h, 0, scratch, info);
      ASSERT_EQ(info.hasPerson, person) << "seed " << seed << " size " << size;
      // Every region found, numbered in the same order (the map marks non-mask pixels -1).
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(scratch.labels[i], want[i] == 0 ? -1 : want[i])
            << "pixel " << i << " seed " << seed << " size " << size;
      if (!person) continue;
      ++people;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(info.box[k], box[k]) << "seed " << seed << " size " << size << " box " << k;
    }
  }
  EXPECT_GT(people, 24);  // most maps hold a region above the threshold
}

TEST(SceneMeasures, ScratchIsReusedAcrossSizes) {
  fx::MeasureScratch scratch;
  fx::SubjectInfo a, b;
  Scene big(256, 256);
  big.Rect(0, 0, 256, 256);
  fx::MeasureScene(big.prob.data(), big.rgb.data(), 256, 256, 0, scratch, a);
  Scene small(256, 144);
  small.Rect(10, 10, 20, 20);
  fx::MeasureScene(small.prob.data(), small.rgb.data(), 256, 144, 0, scratch, b);
  // Labels of the larger frame must not leak into the smaller one.
  ASSERT_TRUE(b.hasPerson);
  EXPECT_FLOAT_EQ(b.box[0], 10.0f / 256);
  EXPECT_FLOAT_EQ(b.coverage, 100.0f / (256 * 144));
}

// Colours inside and outside 0..1 and on bin edges, probabilities around the threshold, for n
// pixels.
void RandomPixels(int n, std::mt19937& rng, std::vector<float>& rgb, std::vector<float>& p) {
  std::uniform_real_distribution<float> colour(-0.25f, 1.25f), prob(0.0f, 1.0f);
  const float edges[] = {0.0f, 1.0f / 64, 0.5f, 63.0f / 64, 1.0f, -0.0f, 0.49999997f};
  rgb.resize(static_cast<size_t>(n) * 3);
  p.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = i % 5 == 0 ? edges[(i / 5) % 7] : colour(rng);
  for (size_t i = 0; i < p.size(); ++i) p[i] = i % 3 == 0 ? 0.5f : prob(rng);
}

// Pixel counts that leave every remainder after groups of four.
const int kPixelCounts[] = {0, 1, 3, 4, 5, 6, 7, 36864 + 3};

// The bins of the histograms, whichever vector path computes them, against the formula pixel by
// pixel.
TEST(SceneMeasures, LumaBinsFollowTheFormulaForEveryPixel) {
  std::mt19937 rng(7);
  for (int n : kPixelCounts) {
    SCOPED_TRACE(n);
    std::vector<float> rgb, p;
    RandomPixels(n, rng, rgb, p);
    std::vector<int> bins(static_cast<size_t>(n), -7);
    fx::LumaBins(p.data(), rgb.data(), n, bins.data());
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
      const float rg = 0.2126f * r + 0.7152f * g;
      const float luma = rg + 0.0722f * b;
      const int bin = std::clamp(static_cast<int>(64.0f * luma), 0, 63);
      const int want = p[i] >= 0.5f ? bin + 64 : bin;
      if (bins[i] != want && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << i << ": " << bins[i] << " not " << want;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The counting pass gives every pixel's LumaBins bin to its copy of the histogram (i & 3) and its
// mask flag to the label map.
TEST(SceneMeasures, CountBinsCountsEachPixelsBinInItsCopy) {
  std::mt19937 rng(8);
  for (int n : kPixelCounts) {
    SCOPED_TRACE(n);
    std::vector<float> rgb, p;
    RandomPixels(n, rng, rgb, p);
    std::vector<int> bins(static_cast<size_t>(n));
    fx::LumaBins(p.data(), rgb.data(), n, bins.data());
    int want[4][128] = {}, got[4][128] = {};
    std::vector<int> labels(static_cast<size_t>(n), 7);
    for (int i = 0; i < n; ++i) ++want[i & 3][bins[i]];
    fx::CountBins(p.data(), rgb.data(), n, got, labels.data());
    for (int c = 0; c < 4; ++c)
      for (int b = 0; b < 128; ++b)
        ASSERT_EQ(got[c][b], want[c][b]) << "copy " << c << " bin " << b;
    for (int i = 0; i < n; ++i) ASSERT_EQ(labels[i], bins[i] >= 64 ? 0 : -1) << "pixel " << i;
  }
}

}  // namespace
