// The embedded networks on a real photograph (examples/astronaut.png, 512 x 512, an astronaut in
// an orange suit before a grey backdrop, a flag on the left, a model shuttle and a helmet on the
// right), prepared as the subject analysis prepares its pictures. Check points sit well inside or
// well outside the person; coordinates are pixels of the 512 x 512 photograph, y down.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "face_decode.h"
#include "feed.h"
#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "png_io.h"

namespace {

using fxnn_tool::Image;
using fxnn_tool::Roi;

const Image& Photo() {
  static const Image pic = [] {
    Image p;
    std::string err;
    if (!fxnn_tool::ReadPng(FXNN_TEST_PICTURE, &p, &err)) ADD_FAILURE() << err;
    return p;
  }();
  return pic;
}

struct Point {
  int x, y;  // photograph pixels, y down
  const char* what;
};

const Point kInside[] = {
    {222, 120, "face"},  {200, 330, "suit, chest"}, {90, 400, "suit, right arm"},
    {240, 40, "hair"},   {300, 470, "suit, waist"}, {170, 390, "mission patch"},
};
const Point kOutside[] = {
    {480, 20, "backdrop, top right"},  {340, 60, "backdrop beside the hair"},
    {330, 160, "backdrop left of the shuttle"}, {100, 60, "backdrop above the shoulder"},
    {460, 320, "dark table, right"},
};

// Probability at photograph pixel p of a map that shows the rows top..top+rows of the photograph
// (all of its width) at mapW x mapH.
float At(const std::vector<float>& map, int mapW, int mapH, int top, int rows, const Point& p) {
  const int mx = p.x * mapW / 512;
  const int my = (p.y - top) * mapH / rows;
  return map[static_cast<size_t>(my) * mapW + mx];
}

std::vector<float> Segment(const fxnn::ModelDef& model, const Roi& roi, int w, int h) {
  fxnn::Net net;
  net.Load(model);
  fxnn_tool::FillSegmentationInput(fxnn_tool::Downsample(Photo(), roi, w, h),
                                   net.buffers[net.input].data());
  net.Run();
  return net.buffers[net.outputs[0]];
}

void CheckMap(const char* name, const std::vector<float>& map, int w, int h, int top, int rows) {
  ASSERT_EQ(map.size(), static_cast<size_t>(w) * h) << name;
  int bad = 0, person = 0;
  for (float v : map) {
    bad += !(v >= 0.0f && v <= 1.0f);  // also catches NaN
    person += v >= 0.5f;
  }
  EXPECT_EQ(bad, 0) << name << ": values outside 0..1 or not finite";
  const double coverage = static_cast<double>(person) / map.size();
  EXPECT_GT(coverage, 0.25) << name;
  EXPECT_LT(coverage, 0.80) << name;
  for (const Point& p : kInside) {
    if (p.y < top || p.y >= top + rows) continue;
    EXPECT_GT(At(map, w, h, top, rows, p), 0.8f) << name << ": " << p.what << " at " << p.x
                                                 << "," << p.y;
  }
  for (const Point& p : kOutside) {
    if (p.y < top || p.y >= top + rows) continue;
    EXPECT_LT(At(map, w, h, top, rows, p), 0.2f) << name << ": " << p.what << " at " << p.x
                                                 << "," << p.y;
  }
}

TEST(ModelRun, SquareSegmentationCoversTheAstronaut) {
  ASSERT_EQ(Photo().w, 512);
  CheckMap("square", Segment(fxnn::seg_sq_model, Roi{}, 256, 256), 256, 256, 0, 512);
}

// A 16:9 band of the photograph (rows 40 to 327), as a landscape input would be analysed.
TEST(ModelRun, LandscapeSegmentationCoversTheAstronaut) {
  ASSERT_EQ(Photo().h, 512);
  const int top = 40, rows = 288;
  const Roi band{0.0f, 1.0f - (top + rows) / 512.0f, 1.0f, rows / 512.0f};
  CheckMap("landscape", Segment(fxnn::seg_land_model, band, 256, 144), 256, 144, top, rows);
}

struct FaceCase {
  const char* name;
  Roi roi;  // texture coordinates of the photograph, y up
};

// The face spans about x 175..275 and y 60..190 of the photograph (forehead to chin).
const FaceCase kFaceCases[] = {
    {"crop around the head", {0.2f, 0.45f, 0.45f, 0.45f}},
    {"crop of 2.1 face heights, as the analysis takes it", {0.2325f, 0.551f, 0.41f, 0.41f}},
    {"whole picture", {0.0f, 0.0f, 1.0f, 1.0f}},
};

TEST(ModelRun, FaceDetectorFindsOneFace) {
  for (const FaceCase& fc : kFaceCases) {
    fxnn::Net net;
    net.Load(fxnn::face_sr_model);
    fxnn_tool::FillFaceInput(fxnn_tool::Downsample(Photo(), fc.roi, 128, 128),
                             net.buffers[net.input].data());
    net.Run();
    const std::vector<float>& reg = net.buffers[net.outputs[0]];
    const std::vector<float>& logits = net.buffers[net.outputs[1]];
    ASSERT_EQ(reg.size(), 896u * 16u);
    ASSERT_EQ(logits.size(), 896u);
    int bad = 0;
    for (float v : reg) bad += !std::isfinite(v);
    for (float v : logits) bad += !std::isfinite(v);
    EXPECT_EQ(bad, 0) << fc.name;

    const auto boxes = fxnn_tool::DecodeFaces(reg.data(), logits.data());
    const fxnn_tool::FaceBox& best = boxes[0];
    EXPECT_GT(best.score, 0.9f) << fc.name;
    // Box centre and size in photograph pixels, y down.
    const float cx = (fc.roi.x + (best.x0 + best.x1) / 2 * fc.roi.w) * 512;
    const float cy = (1.0f - fc.roi.y - (1.0f - (best.y0 + best.y1) / 2) * fc.roi.h) * 512;
    const float bw = (best.x1 - best.x0) * fc.roi.w * 512;
    EXPECT_TRUE(cx > 195 && cx < 255 && cy > 95 && cy < 165)
        << fc.name << ": best box centre " << cx << "," << cy << " score " << best.score;
    EXPECT_TRUE(bw > 60 && bw < 160) << fc.name << ": best box width " << bw;
    // One face: every other confident anchor describes the same box.
    for (const fxnn_tool::FaceBox& b : boxes) {
      if (b.score <= 0.5f) break;
      const float ix = std::fmin(b.x1, best.x1) - std::fmax(b.x0, best.x0);
      const float iy = std::fmin(b.y1, best.y1) - std::fmax(b.y0, best.y0);
      const float inter = ix > 0 && iy > 0 ? ix * iy : 0.0f;
      const float uni = (b.x1 - b.x0) * (b.y1 - b.y0) + (best.x1 - best.x0) * (best.y1 - best.y0) -
                        inter;
      EXPECT_GT(inter / uni, 0.5f) << fc.name << ": anchor " << b.anchor << " score " << b.score
                                   << " finds a second face";
    }
  }
}

}  // namespace
