// The embedded networks on a real photograph (examples/astronaut.png, 512 x 512, an astronaut in
// an orange suit before a grey backdrop, a flag on the left, a model shuttle and a helmet on the
// right), prepared as the subject analysis prepares its pictures. Check points sit well inside or
// well outside the person; coordinates are pixels of the 512 x 512 photograph, y down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "downsample.h"
#include "fx/subject/analysis.h"
#include "fx/subject/face.h"
#include "fxnn/kernels/cpu_path.h"
#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "picture.h"

namespace {

using fxnn_tool::Image;
using fxnn_tool::Roi;

const Image& Photo() {
  static const Image pic = [] {
    Image p;
    std::string err;
    if (!fxnn_test::ReadPicture(FXNN_TEST_PICTURE, &p, &err)) ADD_FAILURE() << err;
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

// The network input from a down-sampled picture as the facility's worker makes it: rows in
// read-back order (bottom-up), then the facility's own fill (a face crop is 128 x 128).
void FillInput(bool face, const Image& small, float* dst) {
  std::vector<uint8_t> rows(small.rgba.size());
  fxnn_tool::ToReadbackRows(small, rows.data());
  if (face) {
    fx::FillFaceInput(rows.data(), dst);
  } else {
    fx::FillSegmentationInput(rows.data(), small.width, small.height, dst);
  }
}

std::vector<float> Segment(const fxnn::ModelDef& model, const Roi& roi, int w, int h) {
  fxnn::Net net;
  net.Load(model);
  FillInput(false, fxnn_tool::Downsample(Photo(), roi, w, h), net.buffers[net.input].data());
  net.Run();
  const fxnn::Span<float>& out = net.buffers[net.outputs[0]];
  return std::vector<float>(out.begin(), out.end());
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
  ASSERT_EQ(Photo().width, 512);
  CheckMap("square", Segment(fxnn::seg_sq_model, Roi{}, 256, 256), 256, 256, 0, 512);
}

// A 16:9 band of the photograph (rows 40 to 327), as a landscape input would be analysed.
TEST(ModelRun, LandscapeSegmentationCoversTheAstronaut) {
  ASSERT_EQ(Photo().height, 512);
  const int top = 40, rows = 288;
  const Roi band{0.0f, 1.0f - (top + rows) / 512.0f, 1.0f, rows / 512.0f};
  CheckMap("landscape", Segment(fxnn::seg_land_model, band, 256, 144), 256, 144, top, rows);
}

// FNV-1a over the bit patterns of the buffers in turn, as 16 hex digits: equal strings mean
// bit-identical floats.
std::string Checksum(const fxnn::Span<float>* first, const fxnn::Span<float>* end) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const fxnn::Span<float>* v = first; v != end; ++v)
    for (float f : *v) {
      uint32_t u;
      std::memcpy(&u, &f, sizeof u);
      for (int i = 0; i < 4; ++i) h = (h ^ ((u >> (8 * i)) & 0xffu)) * 0x100000001b3ull;
    }
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
  return s;
}
std::string Checksum(const fxnn::Span<float>& v) { return Checksum(&v, &v + 1); }

struct ChecksumCase {
  const char* name;
  const fxnn::ModelDef* model;
  Roi roi;
  int w, h;
  const char* input;   // of the prepared input tensor
  const char* first;   // of outputs[0]
  const char* second;  // of outputs[1] (the same tensor for a one-output network)
  const char* all;     // of every tensor in index order: intermediate results keep their bits too
};

// Bits of the tensors on the photograph as the engine computed them before its speed work (fused
// epilogues and the like): such work changes the order of work, never a bit of any tensor, on any
// path. A changed input checksum means that the picture preparation changed, not the engine.
const ChecksumCase kChecksumCases[] = {
    {"square segmentation", &fxnn::seg_sq_model, Roi{}, 256, 256, "13da9f627c4ad1c0",
     "487725a2ea2f39f9", "487725a2ea2f39f9", "d554295d1875d676"},
    {"landscape segmentation", &fxnn::seg_land_model, Roi{0.0f, 0.359375f, 1.0f, 0.5625f}, 256,
     144, "79dbd5d664f89431", "50efbdd6d95b30f8", "50efbdd6d95b30f8", "2c15405c4c71ca65"},
    {"face detector", &fxnn::face_sr_model, Roi{0.2325f, 0.551f, 0.41f, 0.41f}, 128, 128,
     "e893356ee8e66c38", "42ea551e75d03e4c", "a059d538fd850282", "82142357f0de0d77"},
};

// With every tensor in memory of its own, all of them keep their bits; with planned memory (as
// the facility runs them) the input and the outputs do, and an earlier run's values left in the
// shared memory change nothing.
TEST(ModelRun, OutputsKeepTheirBitsOnEveryPath) {
  const fxnn::CpuPath best = fxnn::ActiveCpuPath();
  for (const ChecksumCase& c : kChecksumCases) {
    for (fxnn::TensorMemory memory :
         {fxnn::TensorMemory::OnePerTensor, fxnn::TensorMemory::Planned}) {
      const bool all = memory == fxnn::TensorMemory::OnePerTensor;
      fxnn::Net net;
      net.Load(*c.model, memory);
      const Image pic = fxnn_tool::Downsample(Photo(), c.roi, c.w, c.h);
      for (int p = 0; p < 8; ++p) {  // every path this build and CPU have, whatever their number
        const auto path = static_cast<fxnn::CpuPath>(p);
        if (!fxnn::SetCpuPath(path)) continue;
        SCOPED_TRACE(std::string(c.name) + ", " + fxnn::CpuPathName(path) + " path, " +
                     (all ? "one buffer per tensor" : "planned memory"));
        // Stale results must not hide a node that writes nothing: with a buffer per tensor,
        // clear every buffer first; planned memory keeps the previous path's values instead.
        if (all) {
          for (fxnn::Span<float> b : net.buffers) std::fill(b.begin(), b.end(), 0.0f);
        }
        FillInput(c.model == &fxnn::face_sr_model, pic, net.buffers[net.input].data());
        EXPECT_EQ(Checksum(net.buffers[net.input]), c.input);
        net.Run();
        EXPECT_EQ(Checksum(net.buffers[net.outputs[0]]), c.first);
        EXPECT_EQ(Checksum(net.buffers[net.outputs[1]]), c.second);
        EXPECT_EQ(Checksum(net.buffers[net.input]), c.input) << "the input survives the run";
        if (all) {
          EXPECT_EQ(Checksum(net.buffers.data(), net.buffers.data() + net.buffers.size()), c.all);
        }
      }
    }
  }
  fxnn::SetCpuPath(best);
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
    FillInput(true, fxnn_tool::Downsample(Photo(), fc.roi, 128, 128), net.buffers[net.input].data());
    net.Run();
    const fxnn::Span<float>& reg = net.buffers[net.outputs[0]];
    const fxnn::Span<float>& logits = net.buffers[net.outputs[1]];
    ASSERT_EQ(reg.size(), 896u * 16u);
    ASSERT_EQ(logits.size(), 896u);
    int bad = 0;
    for (float v : reg) bad += !std::isfinite(v);
    for (float v : logits) bad += !std::isfinite(v);
    EXPECT_EQ(bad, 0) << fc.name;

    float anchors[fx::kFaceAnchors * 2];
    fx::BuildFaceAnchors(anchors);
    const fx::FaceHit best = fx::BestFace(anchors, reg.data(), logits.data());
    ASSERT_GE(best.anchor, 0) << fc.name;
    EXPECT_GT(best.score, 0.9f) << fc.name;
    // Box centre and size in photograph pixels, y down.
    const float cx = (fc.roi.x + (best.box[0] + best.box[2]) / 2 * fc.roi.w) * 512;
    const float cy = (1.0f - fc.roi.y - (1.0f - (best.box[1] + best.box[3]) / 2) * fc.roi.h) * 512;
    const float bw = (best.box[2] - best.box[0]) * fc.roi.w * 512;
    EXPECT_TRUE(cx > 195 && cx < 255 && cy > 95 && cy < 165)
        << fc.name << ": best box centre " << cx << "," << cy << " score " << best.score;
    EXPECT_TRUE(bw > 60 && bw < 160) << fc.name << ": best box width " << bw;
    // One face: every other confident anchor describes the same box.
    for (int i = 0; i < fx::kFaceAnchors; ++i) {
      const float score = fx::FaceScore(logits[i]);
      if (score <= 0.5f) continue;
      float b[4];
      fx::FaceBoxAt(anchors, reg.data(), i, b);
      const float* o = best.box;
      const float ix = std::fmin(b[2], o[2]) - std::fmax(b[0], o[0]);
      const float iy = std::fmin(b[3], o[3]) - std::fmax(b[1], o[1]);
      const float inter = ix > 0 && iy > 0 ? ix * iy : 0.0f;
      const float uni = (b[2] - b[0]) * (b[3] - b[1]) + (o[2] - o[0]) * (o[3] - o[1]) - inter;
      EXPECT_GT(inter / uni, 0.5f) << fc.name << ": anchor " << i << " score " << score
                                   << " finds a second face";
    }
  }
}

}  // namespace
