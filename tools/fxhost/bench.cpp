// bench: time of the process call and of the GPU work it queued, per frame, for the effect at
// the given parameters and for the copy path (Mix 0); the CPU time the call costs the render
// thread; and for a module that analyses its input on a thread of its own (it has a "Person"
// parameter), how many frames that thread takes per second and the CPU time it spends.
#include <GL/glcorearb.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "tools/common/png_io.h"

namespace fxhost {
namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  std::vector<double> call, finish, total;  // milliseconds per frame
  std::vector<double> cpu;                  // render-thread CPU milliseconds of the call
  double seconds = 0.0;                     // wall time of the timed frames
  long long sleeps = 0;                     // of the module's threads during the timed frames
  double threadCpuMs = 0.0;                 // CPU time of the module's threads, the same frames
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// What the threads the module started did so far: threads that carry this process's own name
// (the GL driver names its threads) other than the main thread. An analysis thread sleeps once per
// frame it takes while it waits for the next (the module hands it no frame while it is busy), so
// the difference of `sleeps` over a run counts the frames it took, give or take the rare sleep on
// a contended lock; `cpuMs` is the CPU time they ran (scheduler statistics). A thread that ended
// during the run takes its figures with it.
struct ThreadTotals {
  long long sleeps = 0;
  double cpuMs = 0.0;
};

ThreadTotals ModuleThreads() {
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text;
  };
  const std::string self = std::to_string(getpid());
  const std::string name = read("/proc/self/comm");
  ThreadTotals total;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return total;
  while (dirent* e = readdir(dir)) {
    const std::string tid = e->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    const std::string base = "/proc/self/task/" + tid;
    if (read(base + "/comm") != name) continue;
    const std::string status = read(base + "/status");
    const char key[] = "\nvoluntary_ctxt_switches:";
    size_t at = status.find(key);
    if (at != std::string::npos) total.sleeps += std::atoll(status.c_str() + at + sizeof key - 1);
    total.cpuMs += std::atof(read(base + "/schedstat").c_str()) * 1e-6;  // first field: ns on CPU
  }
  closedir(dir);
  return total;
}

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
  Clock::time_point start = Clock::now();
  for (int i = 0; i < warmUp + frames; ++i) {
    if (i == warmUp) {
      const ThreadTotals before = ModuleThreads();
      timing->sleeps = -before.sleeps;
      timing->threadCpuMs = -before.cpuMs;
      start = Clock::now();
    }
    const double c0 = ThreadCpuMs();
    Clock::time_point t0 = Clock::now();
    if (!session->Process(error)) return false;
    Clock::time_point t1 = Clock::now();
    const double c1 = ThreadCpuMs();
    glFinish();
    Clock::time_point t2 = Clock::now();
    if (i < warmUp) continue;
    timing->cpu.push_back(c1 - c0);
    timing->call.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    timing->finish.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    timing->total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  timing->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const ThreadTotals after = ModuleThreads();
  timing->sleeps += after.sleeps;
  timing->threadCpuMs += after.cpuMs;
  return true;
}

void PrintRow(const char* label, const Timing& t) {
  double median = Percentile(t.total, 0.5);
  std::printf("%-16s %7.3f %7.3f   %7.3f %7.3f   %7.3f %7.3f   %7.1f   %7.3f %7.3f %7.3f\n",
              label, Percentile(t.call, 0.5), Percentile(t.call, 0.95), Percentile(t.finish, 0.5),
              Percentile(t.finish, 0.95), median, Percentile(t.total, 0.95),
              median > 0 ? 1000.0 / median : 0.0, Percentile(t.cpu, 0.5), Percentile(t.cpu, 0.95),
              Percentile(t.cpu, 1.0));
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

  const int frames = args.frames > 0 ? args.frames : 200;
  const bool analyses = session.host().FindParam("Person") >= 0;
  Timing effect, copy;
  if (!Measure(&session, frames, &effect, &error)) return Abort(&session, error);
  int mix = session.host().FindParam("Mix");
  if (mix >= 0) {
    if (!session.SetParam(static_cast<uint32_t>(mix), 0.0f, &error) ||
        !Measure(&session, frames, &copy, &error)) {
      return Abort(&session, error);
    }
  }
  std::printf("%s at %dx%d%s, %d frames after 10 warm-up frames; %s\n",
              session.host().meta().name.c_str(), args.session.width, args.session.height,
              args.session.pad ? " (padded input)" : "", frames, session.gl().c_str());
  std::printf("%-16s %-17s %-17s %-17s %-9s %s\n", "milliseconds", "process call", "glFinish after",
              "call + finish", "fps", "render-thread CPU of the call");
  std::printf("%-16s %7s %7s   %7s %7s   %7s %7s   %7s   %7s %7s %7s\n", "", "median", "p95",
              "median", "p95", "median", "p95", "median", "median", "p95", "max");
  PrintRow("effect", effect);
  if (mix >= 0) {
    PrintRow("copy (Mix 0)", copy);
  } else {
    std::printf("copy (Mix 0)     (the module has no Mix parameter)\n");
  }
  if (analyses) {
    const double s = effect.seconds > 0 ? effect.seconds : 1.0;
    std::printf("subject analysis: %lld frames taken in %.2f s of effect frames, %.1f per second; "
                "analysis thread CPU %.1f ms per second\n",
                effect.sleeps, effect.seconds, effect.sleeps / s, effect.threadCpuMs / s);
  }
  return Finish(&session);
}

}  // namespace fxhost
