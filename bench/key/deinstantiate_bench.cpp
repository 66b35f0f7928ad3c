// De-instantiation of a person-key instance while its analysis worker is busy, on the machine's GL
// (llvmpipe here): the render thread's wall time of DeInitGL and deleting the plug-in, which is
// what FF_DEINSTANTIATE_GL does with an instance. Counters p50_ms, p99_ms and max_ms over the
// iterations; deinit_p50_ms/deinit_p99_ms are DeInitGL alone (the GL deletions, which the driver
// does on this thread, and the worker's stop), delete_p50_ms/delete_p99_ms the plug-in's delete
// alone (no GL: the CPU side of the instance). init_p50_ms/init_p99_ms: the instance's InitGL.
//
// Arguments: what the worker is doing (0: loading its network for the first frame handed over; 1:
// analysing a frame, networks loaded), and the number of busy CPU loops running beside it for the
// whole benchmark (0 or 2). Between iterations, outside the measurement, the benchmark waits until
// the process has no more threads than before the instance, so the iterations do not pile up.
//
// DeinstantiateBusy: the instance is the only one on the context, so its DeInitGL also deletes
// the programs all instances share. DeinstantiateBesideAnother: another key instance lives on the
// same context, as when a host with a set open makes and drops a preview instance; it is made
// (InitGL) and not drawn, so that it adds no worker to the load.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fx/fx_plugin.h"
#include "tools/common/gl_context.h"

namespace {

using Clock = std::chrono::steady_clock;
enum : unsigned { kPerson = 2 };
constexpr int kSize = 256;

int CountThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// Spinning threads that compete with the worker and the render thread for the cores.
class BusyLoops {
 public:
  explicit BusyLoops(int n) {
    for (int i = 0; i < n; ++i) {
      loops_.emplace_back([this] {
        volatile unsigned x = 0;
        while (!done_.load(std::memory_order_relaxed)) x = x * 1664525u + 1013904223u;
      });
    }
  }
  ~BusyLoops() {
    done_.store(true);
    for (std::thread& t : loops_) t.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> loops_;
};

void Deinstantiate(benchmark::State& state, bool beside) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const bool analysing = state.range(0) != 0;
  // Grey inputs: the worker's time per frame does not depend on the picture. Two levels, one
  // each frame, so that the picture moves and the worker runs its networks on every frame it
  // takes instead of skipping a still one.
  const std::vector<uint8_t> grey(static_cast<size_t>(kSize) * kSize * 4, 128);
  const std::vector<uint8_t> darker(grey.size(), 96);
  GLuint fbo = 0;
  const GLuint in = fxhost::MakeRgba8Texture(kSize, kSize, grey.data(), nullptr);
  const GLuint in2 = fxhost::MakeRgba8Texture(kSize, kSize, darker.data(), nullptr);
  const GLuint out = fxhost::MakeRgba8Texture(kSize, kSize, nullptr, &fbo);
  FFGLTextureStruct tex{kSize, kSize, kSize, kSize, in};
  FFGLTextureStruct* inputs[1] = {&tex};
  ProcessOpenGLStruct data{1, inputs, fbo};
  const FFGLViewportStruct vp{0, 0, kSize, kSize};
  std::unique_ptr<fx::FxPlugin> other;
  if (beside) {
    other = std::make_unique<fx::FxPlugin>();
    if (other->InitGL(&vp) != FF_SUCCESS) {
      state.SkipWithError("InitGL of the other instance failed");
      return;
    }
  }
  const int threads = CountThreads();
  BusyLoops loops(static_cast<int>(state.range(1)));

  std::vector<double> ms, deinitMs, deleteMs, initMs;
  for (auto _ : state) {
    auto plugin = std::make_unique<fx::FxPlugin>();
    const Clock::time_point i0 = Clock::now();
    const FFResult init = plugin->InitGL(&vp);
    initMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - i0).count());
    if (init != FF_SUCCESS) {
      state.SkipWithError("InitGL failed");
      break;
    }
    plugin->SetFloatParameter(kPerson, 0.0f);
    const fx::Subject& subject = plugin->SubjectFacility();
    // True when the worker has a frame right after the call: where the read-back finishes at
    // once, the frame is handed over within the call, and the worker may be done by the time
    // the GPU work of the call is.
    auto frame = [&] {
      tex.Handle = tex.Handle == in ? in2 : in;
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glViewport(0, 0, kSize, kSize);
      plugin->ProcessOpenGL(&data);
      const bool busy = !subject.HandOffIdle();
      glFinish();
      return busy;
    };
    if (analysing) {
      // Networks loaded and a few frames analysed, then the next frame handed over.
      for (const Clock::time_point end = Clock::now() + std::chrono::milliseconds(1500);
           Clock::now() < end;) {
        frame();
      }
    }
    bool busy = false;
    for (int i = 0; i < 10000 && !busy; ++i) busy = frame();
    if (!busy) {
      state.SkipWithError("the worker never took a frame");
      break;
    }
    const Clock::time_point t0 = Clock::now();
    plugin->DeInitGL();
    const Clock::time_point tm = Clock::now();
    plugin.reset();
    const Clock::time_point t1 = Clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1e3);
    deinitMs.push_back(std::chrono::duration<double, std::milli>(tm - t0).count());
    deleteMs.push_back(std::chrono::duration<double, std::milli>(t1 - tm).count());
    while (CountThreads() > threads + static_cast<int>(state.range(1))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (other) other->DeInitGL();
  other.reset();
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &in2);
  glDeleteTextures(1, &out);
  if (ms.empty()) return;
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = Percentile(ms, 1.0);
  state.counters["deinit_p50_ms"] = Percentile(deinitMs, 0.5);
  state.counters["deinit_p99_ms"] = Percentile(deinitMs, 0.99);
  state.counters["delete_p50_ms"] = Percentile(deleteMs, 0.5);
  state.counters["delete_p99_ms"] = Percentile(deleteMs, 0.99);
  state.counters["init_p50_ms"] = Percentile(initMs, 0.5);
  state.counters["init_p99_ms"] = Percentile(initMs, 0.99);
  state.SetLabel(std::string(analysing ? "analysing" : "loading") + ", " +
                 std::to_string(state.range(1)) + " busy loops" +
                 (beside ? ", another instance alive" : ""));
}

void DeinstantiateBusy(benchmark::State& state) { Deinstantiate(state, false); }
void DeinstantiateBesideAnother(benchmark::State& state) { Deinstantiate(state, true); }

// Loading and analysing, each with 0 and 2 busy loops.
void Cases(benchmark::internal::Benchmark* b) {
  b->Args({0, 0})
      ->Args({0, 2})
      ->Args({1, 0})
      ->Args({1, 2})
      ->Iterations(40)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

BENCHMARK(DeinstantiateBusy)->Apply(Cases);
BENCHMARK(DeinstantiateBesideAnother)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
