// fxnn-run: runs one embedded network on a PNG picture. Segmentation writes the probability map
// as an 8-bit PNG and as raw little-endian float32 (rows top-down) and prints the scene measures
// and the face the subject facility derives from it; the face detector prints its best anchors
// with boxes and scores. The picture goes through a CPU copy of the facility's GPU down-sampling
// and then through the facility's own analysis code, so the tool shows what the facility computes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "downsample.h"
#include "fx/subject/analysis.h"
#include "fx/subject/face.h"
#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "tools/common/png_io.h"

namespace {

using fxnn_tool::Image;
using fxnn_tool::Roi;

// The values here are repeated by hand in the code: the defaults and the --top range in Main, the
// 1.3 aspect limit there, and the 256 x 256 and 256 x 144 sizes in RunSegmentation. Change both
// together.
const char kUsage[] =
    "usage: fxnn-run [options] NETWORK PICTURE.png\n"
    "\n"
    "Runs an embedded network on a picture, prepared as the subject analysis does.\n"
    "\n"
    "NETWORK:\n"
    "  seg        person segmentation, chosen by aspect: width/height >= 1.3 -> seg-land\n"
    "  seg-sq     square segmentation network (picture sampled to 256 x 256)\n"
    "  seg-land   landscape segmentation network (picture sampled to 256 x 144)\n"
    "  face       short-range face detector (region sampled to 128 x 128)\n"
    "\n"
    "options:\n"
    "  -o, --out PREFIX   segmentation: write PREFIX.png (probability x 255) and PREFIX.f32\n"
    "                     (raw little-endian float32, rows top-down); default 'mask'\n"
    "  --roi X,Y,W,H      region of the picture to sample, in texture coordinates (0..1, y up,\n"
    "                     X,Y = lower-left corner); default 0,0,1,1, the whole picture, as the\n"
    "                     analysis samples it (its face crops use smaller regions)\n"
    "  --top N            face: number of anchors to print, default 5\n"
    "  -h, --help         this text\n";

// Returns 1 so that a caller can print the reason and leave with the failing exit status in one
// return statement.
int Fail(const std::string& msg) {
  std::fprintf(stderr, "fxnn-run: %s\n", msg.c_str());
  return 1;
}

// The extra %c detects trailing text: "0,0,1,1" converts four items and passes, "0,0,1,1x"
// converts five and fails. The size tests reject NaN, zero and negatives, and isfinite rejects
// infinity, which is above 0. Nothing requires the region to lie within 0..1. On failure *roi may
// be partly overwritten, so the caller must not go on using it.
bool ParseRoi(const char* s, Roi* roi) {
  char tail = 0;
  if (std::sscanf(s, "%f,%f,%f,%f%c", &roi->x, &roi->y, &roi->w, &roi->h, &tail) != 4) return false;
  return std::isfinite(roi->x) && std::isfinite(roi->y) && roi->w > 0 && roi->h > 0 &&
         std::isfinite(roi->w) && std::isfinite(roi->h);
}

void PrintMeasures(const fx::SubjectInfo& r) {
  std::printf("person %s: box %.3f %.3f %.3f %.3f, head %.3f %.3f radius %.4f, coverage %.3f\n",
              r.hasPerson ? "found" : "not found", r.box[0], r.box[1], r.box[2], r.box[3],
              r.head[0], r.head[1], r.head[2], r.coverage);
  std::printf("luma 10/50/90 %%: person %.3f %.3f %.3f, frame %.3f %.3f %.3f; alpha matte %s\n",
              r.personLuma[0], r.personLuma[1], r.personLuma[2], r.frameLuma[0], r.frameLuma[1],
              r.frameLuma[2], r.alphaMatte ? "yes" : "no");
}

// Analyses the picture as two successive frames on one SubjectAnalysis. The first gives the files
// and the measures; the second adds a face crop placed from the first result, and runs only if a
// person was found.
int RunSegmentation(const Image& pic, const Roi& roi, bool landscape, const std::string& prefix) {
  const int w = 256, h = landscape ? 144 : 256;
  fx::SubjectAnalysis analysis(&fxnn::seg_sq_model, &fxnn::seg_land_model, &fxnn::face_sr_model);
  // One buffer holds the sampled picture followed by the face crop. For landscape the crop starts
  // at byte 256 * 144 * 4 = 147456. The crop part stays zero for the first call, which passes
  // false and an empty rectangle.
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4 + fx::kFaceCropBytes);
  fxnn_tool::ToReadbackRows(fxnn_tool::Downsample(pic, roi, w, h), frame.data());
  const float noCrop[4] = {0, 0, 0, 0};
  analysis.Analyse(frame.data(), frame.size(), w, h, false, noCrop);
  // The first frame is not filtered in time: the map is the network's own.
  const auto& map = analysis.prev;
  // The number of map values and mask bytes, not of bytes in frame; the crop offset further down
  // is therefore n * 4.
  const size_t n = static_cast<size_t>(w) * h;

  std::vector<uint8_t> grey(n);  // the facility's mask bytes, rows turned back top-down
  // Output row 0 takes mask row h - 1, so with h = 144 the top row comes from row 143.
  for (int y = 0; y < h; ++y)
    std::copy_n(&analysis.mask[static_cast<size_t>(h - 1 - y) * w], w, &grey[static_cast<size_t>(y) * w]);
  size_t person = 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    // The comparison adds 0 or 1, so person counts pixels at or above one half.
    person += map[i] >= 0.5f;
    sum += map[i];
  }
  std::string err;
  if (!fxhost::WritePngGrey(prefix + ".png", w, h, grey.data(), &err)) return Fail(err);
  FILE* f = std::fopen((prefix + ".f32").c_str(), "wb");
  if (!f) return Fail("cannot write '" + prefix + ".f32': " + std::strerror(errno));
  const bool ok = std::fwrite(map.data(), sizeof(float), n, f) == n;
  // fclose stands first in the condition so that the file is closed even after a short write. Its
  // result matters too, because buffered data may only reach the disk at that point.
  if (std::fclose(f) != 0 || !ok) return Fail("cannot write '" + prefix + ".f32'");
  std::printf("%s network, %d x %d: mean probability %.4f, %.2f %% of pixels >= 0.5\n",
              landscape ? "landscape" : "square", w, h, sum / n, 100.0 * person / n);
  std::printf("wrote %s.png and %s.f32\n", prefix.c_str(), prefix.c_str());
  const fx::SubjectInfo first = analysis.info;
  PrintMeasures(first);
  // Finding no person is a valid result, not an error: both files are already written and the exit
  // status is 0.
  if (!first.hasPerson) return 0;

  // The facility's next frame: a face crop of the region the first result chose.
  float next[4];
  // The second argument is the width to height ratio of the sampled region in pixels, not of the
  // network input.
  fx::NextFaceRoi(first, (roi.w * pic.width) / (roi.h * pic.height), next);
  // next is relative to the sampled region, so it is scaled and shifted into the whole picture's
  // coordinates. With roi 0.5,0,0.5,1 and next 0.2,0.5,0.4,0.3 the crop is 0.6,0.5,0.2,0.3.
  const Roi crop{roi.x + next[0] * roi.w, roi.y + next[1] * roi.h, next[2] * roi.w, next[3] * roi.h};
  // Only the crop part is replaced; the picture part stays as it was, so the second frame shows
  // the same scene. The 128 x 128 RGBA crop must fit the fx::kFaceCropBytes reserved at the end of
  // frame.
  fxnn_tool::ToReadbackRows(fxnn_tool::Downsample(pic, crop, 128, 128), frame.data() + n * 4);
  analysis.Analyse(frame.data(), frame.size(), w, h, true, next);
  const fx::SubjectInfo& r = analysis.info;
  std::printf("face crop %.3f %.3f %.3f %.3f: ", next[0], next[1], next[2], next[3]);
  if (r.hasFace) {
    std::printf("face %.3f %.3f %.3f %.3f, score %.4f\n", r.face[0], r.face[1], r.face[2],
                r.face[3], r.faceScore);
  } else {
    std::printf("no face\n");
  }
  return 0;
}

// Runs the detector directly on the chosen region, without segmentation, and prints the top
// anchors by score. There is no score threshold and no merging of overlaps, so several lines can
// describe one face. The caller must keep top within fx::kFaceAnchors, since order is indexed
// unchecked.
int RunFace(const Image& pic, const Roi& roi, int top) {
  fxnn::Net net;
  net.Load(fxnn::face_sr_model);
  std::vector<uint8_t> crop(fx::kFaceCropBytes);
  fxnn_tool::ToReadbackRows(fxnn_tool::Downsample(pic, roi, fx::kFaceCropSize, fx::kFaceCropSize),
                            crop.data());
  // The input has to be filled after Load and before Run; the outputs are read only once Run has
  // finished.
  fx::FillFaceInput(crop.data(), net.buffers[net.input].data());
  net.Run();
  const float* reg = net.buffers[net.outputs[0]].data();
  const float* logits = net.buffers[net.outputs[1]].data();
  float anchors[fx::kFaceAnchors * 2];
  fx::BuildFaceAnchors(anchors);
  std::vector<int> order(fx::kFaceAnchors);
  for (int i = 0; i < fx::kFaceAnchors; ++i) order[i] = i;
  // Sorts anchor indices rather than scores, so that each index still finds its box and logit. The
  // stable sort keeps equal scores in ascending anchor order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return fx::FaceScore(logits[a]) > fx::FaceScore(logits[b]);
  });
  std::printf("anchor  score   box in the crop (0..1, y down)      box in the picture (pixels, y down)\n");
  for (int k = 0; k < top; ++k) {
    const int i = order[k];
    float b[4];
    fx::FaceBoxAt(anchors, reg, i, b);
    // Crop (y down) to picture texture coordinates (y up) to pixels (y down).
    const float px0 = (roi.x + b[0] * roi.w) * pic.width;
    const float px1 = (roi.x + b[2] * roi.w) * pic.width;
    // Two flips are needed: 1 - b[1] turns the crop's y upwards, the outer 1 - turns the picture's
    // y down again. With roi.y = 0.5, roi.h = 0.5, b[1] = 0.2 and 100 rows: 1 - (0.5 + 0.8 * 0.5)
    // = 0.1, so pixel row 10.
    const float py0 = (1.0f - (roi.y + (1.0f - b[1]) * roi.h)) * pic.height;
    const float py1 = (1.0f - (roi.y + (1.0f - b[3]) * roi.h)) * pic.height;
    std::printf("%6d  %.4f  %6.3f %6.3f %6.3f %6.3f    %7.1f %7.1f %7.1f %7.1f\n", i,
                fx::FaceScore(logits[i]), b[0], b[1], b[2], b[3], px0, py0, px1, py1);
  }
  return 0;
}

// Options and the two names may come in any order, and a repeated option takes its last value. The
// network name is checked before the picture is read, so a typing error fails early.
int Main(int argc, char** argv) {
  std::string prefix = "mask";
  Roi roi;
  int top = 5;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "-o" || a == "--out") {
      if (!hasValue || !*argv[i + 1]) return Fail("option '" + a + "' needs a file prefix");
      prefix = argv[++i];
    } else if (a == "--roi") {
      if (!hasValue || !ParseRoi(argv[i + 1], &roi))
        return Fail("option '--roi' needs X,Y,W,H with W and H above 0");
      ++i;
    } else if (a == "--top") {
      char* end = nullptr;
      const long v = hasValue ? std::strtol(argv[i + 1], &end, 10) : 0;
      // hasValue is tested first because end is still null without a value. An empty value parses
      // as 0 and is refused by the lower limit, and "5x" by *end.
      if (!hasValue || *end || v < 1 || v > 896) return Fail("option '--top' needs a count 1..896");
      top = static_cast<int>(v);
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("unknown option '" + a + "' (see --help)");
    } else {
      args.push_back(a);
    }
  }
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return Fail("expected NETWORK and PICTURE.png");
  }
  const std::string& network = args[0];
  if (network != "seg" && network != "seg-sq" && network != "seg-land" && network != "face")
    return Fail("unknown network '" + network + "' (seg, seg-sq, seg-land or face)");

  Image pic;
  std::string err;
  if (!fxhost::ReadPng(args[1], &pic, &err)) return Fail(err);
  if (network == "face") return RunFace(pic, roi, top);
  // The analysis chooses by the picture's aspect; here the sampled region's aspect in pixels.
  const float aspect = (roi.w * pic.width) / (roi.h * pic.height);
  // Only "seg" looks at the aspect. A whole 1600 x 900 picture gives 1.78, so landscape; its left
  // half gives 0.89, so square.
  const bool landscape = network == "seg-land" || (network == "seg" && aspect >= 1.3f);
  return RunSegmentation(pic, roi, landscape, prefix);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {  // memory exhaustion while loading or reading
    return Fail(std::string("failed: ") + e.what());
  }
}
