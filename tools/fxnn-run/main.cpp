// fxnn-run: runs one embedded network on a PNG picture. Segmentation writes the probability map
// as an 8-bit PNG and as raw little-endian float32 (rows top-down); the face detector prints its
// best anchors with boxes and scores. The picture is prepared as the subject facility prepares it.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "face_decode.h"
#include "feed.h"
#include "fxnn/models/model_tables.h"
#include "fxnn/net.h"
#include "tools/common/png_io.h"

namespace {

using fxnn_tool::Image;
using fxnn_tool::Roi;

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

int Fail(const std::string& msg) {
  std::fprintf(stderr, "fxnn-run: %s\n", msg.c_str());
  return 1;
}

bool ParseRoi(const char* s, Roi* roi) {
  char tail = 0;
  if (std::sscanf(s, "%f,%f,%f,%f%c", &roi->x, &roi->y, &roi->w, &roi->h, &tail) != 4) return false;
  return std::isfinite(roi->x) && std::isfinite(roi->y) && roi->w > 0 && roi->h > 0 &&
         std::isfinite(roi->w) && std::isfinite(roi->h);
}

int RunSegmentation(const Image& pic, const Roi& roi, bool landscape, const std::string& prefix) {
  const int w = 256, h = landscape ? 144 : 256;
  fxnn::Net net;
  net.Load(landscape ? fxnn::seg_land_model : fxnn::seg_sq_model);
  const Image small = fxnn_tool::Downsample(pic, roi, w, h);
  fxnn_tool::FillSegmentationInput(small, net.buffers[net.input].data());
  net.Run();
  const std::vector<float>& map = net.buffers[net.outputs[0]];
  const size_t n = static_cast<size_t>(w) * h;

  std::vector<uint8_t> grey(n);
  size_t person = 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const float v = map[i];
    grey[i] = static_cast<uint8_t>(std::lround((v < 0 ? 0 : v > 1 ? 1 : v) * 255.0f));
    person += v >= 0.5f;
    sum += v;
  }
  std::string err;
  if (!fxhost::WritePngGrey(prefix + ".png", w, h, grey.data(), &err)) return Fail(err);
  FILE* f = std::fopen((prefix + ".f32").c_str(), "wb");
  if (!f) return Fail("cannot write '" + prefix + ".f32': " + std::strerror(errno));
  const bool ok = std::fwrite(map.data(), sizeof(float), n, f) == n;
  if (std::fclose(f) != 0 || !ok) return Fail("cannot write '" + prefix + ".f32'");
  std::printf("%s network, %d x %d: mean probability %.4f, %.2f %% of pixels >= 0.5\n",
              landscape ? "landscape" : "square", w, h, sum / n, 100.0 * person / n);
  std::printf("wrote %s.png and %s.f32\n", prefix.c_str(), prefix.c_str());
  return 0;
}

int RunFace(const Image& pic, const Roi& roi, int top) {
  fxnn::Net net;
  net.Load(fxnn::face_sr_model);
  const Image crop = fxnn_tool::Downsample(pic, roi, 128, 128);
  fxnn_tool::FillFaceInput(crop, net.buffers[net.input].data());
  net.Run();
  const auto boxes = fxnn_tool::DecodeFaces(net.buffers[net.outputs[0]].data(),
                                            net.buffers[net.outputs[1]].data());
  std::printf("anchor  score   box in the crop (0..1, y down)      box in the picture (pixels, y down)\n");
  for (int i = 0; i < top && i < static_cast<int>(boxes.size()); ++i) {
    const fxnn_tool::FaceBox& b = boxes[i];
    // Crop (y down) to picture texture coordinates (y up) to pixels (y down).
    const float px0 = (roi.x + b.x0 * roi.w) * pic.width;
    const float px1 = (roi.x + b.x1 * roi.w) * pic.width;
    const float py0 = (1.0f - (roi.y + (1.0f - b.y0) * roi.h)) * pic.height;
    const float py1 = (1.0f - (roi.y + (1.0f - b.y1) * roi.h)) * pic.height;
    std::printf("%6d  %.4f  %6.3f %6.3f %6.3f %6.3f    %7.1f %7.1f %7.1f %7.1f\n", b.anchor, b.score,
                b.x0, b.y0, b.x1, b.y1, px0, py0, px1, py1);
  }
  return 0;
}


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
