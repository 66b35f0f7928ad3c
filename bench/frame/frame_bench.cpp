// Time of one frame of the radiograph plug-in on the machine's GL (llvmpipe here): the effect
// path and the copy path (Mix 0), each including glFinish so that the GPU work is counted, at
// 1280x720 and 1920x1080. After the runs it prints the effect/copy ratio per size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fx/fx_plugin.h"
#include "tools/common/gl_context.h"

namespace {

// Mean nanoseconds per frame, keyed by {width, height}. Recorder fills both maps while the
// benchmarks run and main reads them afterwards; a repeated run of one size overwrites the earlier
// value.
std::map<std::pair<int, int>, double> g_effectNs, g_copyNs;

// Builds an opaque RGBA test picture whose colours vary from pixel to pixel: x=3, y=2 gives red
// 3^2=1, green 3*3+2=11, blue 10. Sizes are widened to size_t before multiplying so that the
// product is not formed in int.
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>((x ^ y) & 255);
      p[1] = static_cast<uint8_t>((x * 3 + y) & 255);
      p[2] = static_cast<uint8_t>((y * 5) & 255);
      p[3] = 255;
    }
  }
  return px;
}

void Frame(benchmark::State& state, bool copy) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::vector<uint8_t> px = Picture(w, h);
  GLuint fbo = 0;
  GLuint in = fxhost::MakeRgba8Texture(w, h, px.data(), nullptr);
  GLuint out = fxhost::MakeRgba8Texture(w, h, nullptr, &fbo);
  FFGLTextureStruct tex{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                        static_cast<uint32_t>(w), static_cast<uint32_t>(h), in};
  FFGLTextureStruct* inputs[1] = {&tex};
  ProcessOpenGLStruct data{1, inputs, fbo};
  {
    // The inner scope destroys the plug-in before the textures and framebuffer it was given are
    // deleted, with the context still current.
    fx::FxPlugin plugin;
    FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    if (plugin.InitGL(&vp) != FF_SUCCESS) {
      state.SkipWithError("InitGL failed");
    } else {
      plugin.SetFloatParameter(static_cast<unsigned>(plugin.MixIndex()), copy ? 0.0f : 1.0f);
      // One untimed frame takes the first-call costs, and its glFinish drains them so that they do
      // not leak into the first measured iteration.
      plugin.ProcessOpenGL(&data);
      glFinish();
      for (auto _ : state) {
        plugin.ProcessOpenGL(&data);
        glFinish();
      }
      plugin.DeInitGL();
    }
  }
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  state.SetLabel(copy ? "copy path" : "effect");
}

// Records the mean time per frame of each run for the closing ratio.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Aggregate rows (mean, median) are not single measurements, and zero iterations would
      // divide by zero below.
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // The accumulated time is in seconds over all iterations: 0.5 s over 100 iterations gives
      // 5e6 ns, or 5 ms a frame.
      const double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      int w = 0, h = 0;
      const std::string name = r.benchmark_name();
      // The starred conversion skips the function name without counting, so
      // "CopyFrame/1280/720/real_time" yields exactly 2 and the suffix is ignored.
      if (std::sscanf(name.c_str(), "%*[^/]/%d/%d", &w, &h) != 2) continue;
      (name.rfind("CopyFrame", 0) == 0 ? g_copyNs : g_effectNs)[{w, h}] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void EffectFrame(benchmark::State& state) { Frame(state, false); }
void CopyFrame(benchmark::State& state) { Frame(state, true); }

// Wall time is needed because llvmpipe renders on threads of its own, which the calling thread's
// CPU time would miss.
BENCHMARK(EffectFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [size, effect] : g_effectNs) {
    auto copy = g_copyNs.find(size);
    // A command-line filter may have run only one of the two paths; such a size gets no ratio.
    if (copy == g_copyNs.end()) continue;
    std::printf("%dx%d: effect %.2f ms, copy %.2f ms, effect/copy %.2f\n", size.first,
                size.second, effect / 1e6, copy->second / 1e6, effect / copy->second);
  }
  benchmark::Shutdown();
  return 0;
}
