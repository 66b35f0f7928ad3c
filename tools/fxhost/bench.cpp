// bench: time of the process call and of the GPU work it queued, per frame, for the effect at
// the given parameters and for the copy path (Mix 0).
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "png_io.h"

namespace fxhost {
namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  std::vector<double> call, finish, total;  // milliseconds per frame
};

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A fixed picture when none is given: colour ramps with a soft alpha edge and fixed noise.
Image TestPicture(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * height * 4);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(255 * x / std::max(1, width - 1));
      p[1] = static_cast<uint8_t>(255 * y / std::max(1, height - 1));
      p[2] = static_cast<uint8_t>(seed >> 24);
      p[3] = x < width / 8 ? static_cast<uint8_t>(255 * x / std::max(1, width / 8)) : 255;
    }
  }
  return image;
}

// Nearest-neighbour fit to exactly width × height; enough to give the bench real content.
Image Fit(const Image& source, int width, int height) {
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    int sy = static_cast<int>(static_cast<long long>(y) * source.height / height);
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<long long>(x) * source.width / width);
      std::copy_n(&source.rgba[(static_cast<size_t>(sy) * source.width + sx) * 4], 4,
                  &out.rgba[(static_cast<size_t>(y) * width + x) * 4]);
    }
  }
  return out;
}

bool Measure(Session* session, int frames, Timing* timing, std::string* error) {
  const int warmUp = std::min(10, frames);
  for (int i = 0; i < warmUp + frames; ++i) {
    Clock::time_point t0 = Clock::now();
    if (!session->Process(error)) return false;
    Clock::time_point t1 = Clock::now();
    glFinish();
    Clock::time_point t2 = Clock::now();
    if (i < warmUp) continue;
    timing->call.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    timing->finish.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    timing->total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  return true;
}

void PrintRow(const char* label, const Timing& t) {
  double median = Percentile(t.total, 0.5);
  std::printf("%-16s %7.3f %7.3f   %7.3f %7.3f   %7.3f %7.3f   %7.1f\n", label,
              Percentile(t.call, 0.5), Percentile(t.call, 0.95), Percentile(t.finish, 0.5),
              Percentile(t.finish, 0.95), median, Percentile(t.total, 0.95),
              median > 0 ? 1000.0 / median : 0.0);
}

}  // namespace

int RunBench(const Args& args) {
  std::string error;
  Image picture;
  if (!args.benchInput.empty()) {
    Image file;
    if (!ReadPng(args.benchInput, &file, &error)) return Fail(error);
    picture = Fit(file, args.session.width, args.session.height);
  } else {
    picture = TestPicture(args.session.width, args.session.height);
  }
  Session session;
  if (!session.Open(args.session, &error)) return Abort(&session, error);
  session.Upload(picture.rgba.data());

  Timing effect, copy;
  if (!Measure(&session, args.frames, &effect, &error)) return Abort(&session, error);
  int mix = session.host().FindParam("Mix");
  if (mix >= 0) {
    if (!session.SetParam(static_cast<uint32_t>(mix), 0.0f, &error) ||
        !Measure(&session, args.frames, &copy, &error)) {
      return Abort(&session, error);
    }
  }
  std::printf("%s at %dx%d%s, %d frames after 10 warm-up frames; %s\n",
              session.host().meta().name.c_str(), args.session.width, args.session.height,
              args.session.pad ? " (padded input)" : "", args.frames, session.gl().c_str());
  std::printf("%-16s %-17s %-17s %-17s %s\n", "milliseconds", "process call", "glFinish after",
              "call + finish", "fps");
  std::printf("%-16s %7s %7s   %7s %7s   %7s %7s   %7s\n", "", "median", "p95", "median", "p95",
              "median", "p95", "median");
  PrintRow("effect", effect);
  if (mix >= 0) {
    PrintRow("copy (Mix 0)", copy);
  } else {
    std::printf("copy (Mix 0)     (the module has no Mix parameter)\n");
  }
  return Finish(&session);
}

}  // namespace fxhost
