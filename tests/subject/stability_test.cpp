// The mask's motion-aware temporal smoothing on hand-made maps and pictures: Stability 0 passes
// the map through untouched; a still picture damps a jittering map and converges; a cell whose
// picture changes (and its neighbours) takes the newest map at once, whatever the amount.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "fx/subject/stability.h"

namespace {

constexpr int kW = 64;  // 8 x 5 cells, the last row of cells partial
constexpr int kH = 36;

// A grey picture (w x h RGBA8) whose cell (cx, cy) (top-down) has luma `level`.
std::vector<uint8_t> Picture(int level = 100, int cx = -1, int cy = -1, int inCell = 100) {
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4, 255);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool in = x / fx::kStabilityCell == cx && y / fx::kStabilityCell == cy;
      uint8_t* q = &p[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];  // rows bottom-up
      q[0] = q[1] = q[2] = static_cast<uint8_t>(in ? inCell : level);
    }
  }
  return p;
}

TEST(Stability, RateByAmountAndMotion) {
  struct Case {
    float amount, levels, rate;
  } cases[] = {
      {0.0f, 0.0f, 1.0f},   {0.0f, 50.0f, 1.0f},  {0.5f, 0.0f, 0.125f}, {0.5f, 1.0f, 0.125f},
      {0.5f, 4.0f, 1.0f},   {0.5f, 40.0f, 1.0f},  {1.0f, 0.0f, 0.05f}, {1.0f, 4.0f, 1.0f},
      {0.25f, 0.5f, 0.421875f}, {1.5f, 0.0f, 0.05f}, {-1.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(fx::StabilityRate(c.amount, c.levels), c.rate)
        << "amount " << c.amount << " levels " << c.levels;
  }
  const float mid = fx::StabilityRate(0.5f, 2.5f);
  EXPECT_GT(mid, 0.125f);
  EXPECT_LT(mid, 1.0f);
}

TEST(Stability, AmountZeroPassesTheMapThrough) {
  fx::MaskStabiliser s;
  std::vector<float> map(static_cast<size_t>(kW) * kH);
  for (int frame = 0; frame < 4; ++frame) {
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>((i * 7 + frame) % 13) / 12;
    const std::vector<uint8_t> picture = Picture(100 + 30 * frame);
    EXPECT_EQ(s.Apply(map.data(), picture.data(), kW, kH, 0.0f), map.data()) << frame;
  }
}

// A still, noiseless picture under a map that jitters by +-0.1 around 0.5 every analysis: at the
// default amount the published map's frame-to-frame change is at most a quarter of the input's,
// and a steady map is reached (within 1 / 255) after a second of analyses.
TEST(Stability, StillPictureDampsJitterAndConverges) {
  for (float amount : {0.5f, 1.0f}) {
    SCOPED_TRACE(amount);
    fx::MaskStabiliser s;
    const std::vector<uint8_t> picture = Picture();
    std::vector<float> map(static_cast<size_t>(kW) * kH), last;
    double in = 0.0, out = 0.0;
    for (int frame = 0; frame < 60; ++frame) {
      std::fill(map.begin(), map.end(), frame % 2 == 0 ? 0.6f : 0.4f);
      const float* r = s.Apply(map.data(), picture.data(), kW, kH, amount);
      if (frame > 0) {
        in += 0.2;
        out += std::fabs(r[0] - last[0]);
      }
      last.assign(r, r + map.size());
    }
    EXPECT_LE(out, 0.25 * in);
    std::fill(map.begin(), map.end(), 0.9f);
    float* steady = nullptr;
    for (int frame = 0; frame < 200; ++frame) {
      steady = const_cast<float*>(s.Apply(map.data(), picture.data(), kW, kH, amount));
    }
    for (size_t i = 0; i < map.size(); ++i) ASSERT_NEAR(steady[i], 0.9f, 1.0f / 255) << i;
  }
}

// The picture changes in cell (3, 2) only (the person left it): that cell and its eight
// neighbours publish the newest map at once, the rest keeps its smoothed value.
TEST(Stability, MovingCellsTakeTheNewestMapAtOnce) {
  for (float amount : {0.5f, 1.0f}) {
    SCOPED_TRACE(amount);
    fx::MaskStabiliser s;
    std::vector<float> person(static_cast<size_t>(kW) * kH, 1.0f);
    std::vector<float> empty(person.size(), 0.0f);
    const std::vector<uint8_t> before = Picture(100, 3, 2, 200);
    const std::vector<uint8_t> after = Picture(100, 3, 2, 100);
    for (int frame = 0; frame < 5; ++frame) s.Apply(person.data(), before.data(), kW, kH, amount);
    const float* r = s.Apply(empty.data(), after.data(), kW, kH, amount);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int cx = x / fx::kStabilityCell, cy = y / fx::kStabilityCell;
        const bool moving = std::abs(cx - 3) <= 1 && std::abs(cy - 2) <= 1;
        const float v = r[y * kW + x];
        if (moving) {
          ASSERT_EQ(v, 0.0f) << x << "," << y;
        } else {
          ASSERT_NEAR(v, 1.0f - fx::StabilityRate(amount, 0.0f), 1e-6f) << x << "," << y;
        }
      }
    }
  }
}

// A new size starts afresh from the map, whatever came before.
TEST(Stability, NewSizeStartsFromTheMap) {
  fx::MaskStabiliser s;
  std::vector<float> zeros(static_cast<size_t>(kW) * kH, 0.0f);
  const std::vector<uint8_t> picture = Picture();
  s.Apply(zeros.data(), picture.data(), kW, kH, 1.0f);
  std::vector<float> ones(static_cast<size_t>(kW) * (kH / 2), 1.0f);
  const float* r = s.Apply(ones.data(), picture.data(), kW, kH / 2, 1.0f);
  for (size_t i = 0; i < ones.size(); ++i) ASSERT_EQ(r[i], 1.0f) << i;
}

}  // namespace
