// The person key's frame with the subject facility running, on the machine's GL (llvmpipe here).
//
// KeyFrame: render-thread CPU time of the process call (median, p95 and max as counters, in ms),
// with Person "Auto" (capture, read-back, upload and refine) and "Whole Frame" (the facility does
// nothing), so the difference is what the facility adds to the render thread; and with Person
// "Auto" under each Background mode, so the difference to Transparent is what a mode's own passes
// add (Blur: weighted down-sampling and two blur passes); heap allocations of the render thread
// per frame. Each call is followed by glFinish outside the measurement, as a
// host's buffer swap would flush the frame.
// MaskLatency: frames paced at 30 or 60 per second; the picture switches between the photo and an
// empty grey frame every second, and the counters give the frames until the mask at the face
// follows (mean over the switches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "fx/fx_plugin.h"
#include "tools/common/alloc_counter.h"
#include "tools/common/gl_context.h"
#include "tools/common/image.h"
#include "tools/common/png_io.h"

namespace {

enum : unsigned { kView = 0, kBackground = 1, kMix = 5, kPerson = 6 };

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// The photo scaled to the width and cut (or repeated) to the height: premultiplied GPU rows.
std::vector<uint8_t> PhotoRows(int w, int h) {
  fxhost::Image photo;
  std::string error;
  if (!fxhost::ReadPng(std::string(FX_EXAMPLES_DIR) + "/astronaut.png", &photo, &error)) return {};
  const fxhost::Image scaled = fxhost::ScaleToWidth(photo, w);
  fxhost::Image cut;
  cut.width = w;
  cut.height = h;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = scaled.At(0, y % scaled.height);
    cut.rgba.insert(cut.rgba.end(), row, row + static_cast<size_t>(w) * 4);
  }
  std::vector<uint8_t> rows(cut.rgba.size());
  fxhost::ToGpuRows(cut.rgba.data(), w, h, rows.data());
  return rows;
}

// A host's input texture, output framebuffer and an initialised key plug-in at w x h.
struct Rig {
  Rig(int width, int height, const std::vector<uint8_t>& rows) : w(width), h(height) {
    in = fxhost::MakeRgba8Texture(w, h, rows.data(), nullptr);
    glBindTexture(GL_TEXTURE_2D, in);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    out = fxhost::MakeRgba8Texture(w, h, nullptr, &fbo);
    tex = FFGLTextureStruct{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                            static_cast<uint32_t>(w), static_cast<uint32_t>(h), in};
    inputs[0] = &tex;
    data = ProcessOpenGLStruct{1, inputs, fbo};
    FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    ready = plugin.InitGL(&vp) == FF_SUCCESS;
  }
  ~Rig() {
    plugin.DeInitGL();
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
  }
  bool Frame() {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    return plugin.ProcessOpenGL(&data) == FF_SUCCESS;
  }
  // Mask byte at the centre of the output-relative rectangle (fractions of the size, y up).
  int MaskAt(float u, float v) {
    const fx::Subject& s = plugin.SubjectFacility();
    if (s.maskRt.fbo == 0) return 255;
    uint8_t px[4] = {0, 0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.maskRt.fbo);
    glReadPixels(static_cast<int>(u * s.maskRt.tex.w), static_cast<int>(v * s.maskRt.tex.h), 1, 1,
                 GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px[0];
  }
  int w, h;
  GLuint in = 0, out = 0, fbo = 0;
  FFGLTextureStruct tex{};
  FFGLTextureStruct* inputs[1] = {nullptr};
  ProcessOpenGLStruct data{};
  fx::FxPlugin plugin;
  bool ready = false;
};

void KeyFrame(benchmark::State& state) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const bool analyse = state.range(2) != 0;
  const auto background = static_cast<float>(state.range(3));
  const std::vector<uint8_t> rows = PhotoRows(w, h);
  if (rows.empty()) {
    state.SkipWithError("cannot read the sample photo");
    return;
  }
  Rig rig(w, h, rows);
  if (!rig.ready) {
    state.SkipWithError("InitGL failed");
    return;
  }
  rig.plugin.SetFloatParameter(kPerson, analyse ? 0.0f : 3.0f);
  rig.plugin.SetFloatParameter(kBackground, background);
  // Two seconds of frames first: the worker loads its networks, finds the person and the face,
  // and the hand-off buffers reach the size of a read-back with a face crop.
  const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < warm) {
    rig.Frame();
    glFinish();
  }
  std::vector<double> cpu;
  cpu.reserve(static_cast<size_t>(state.max_iterations));  // no allocation inside the count
  long news = 0;
  fxhost::CountThreadAllocations(true);
  fxhost::ResetThreadAllocationCount();
  for (auto _ : state) {
    const long n0 = fxhost::ThreadAllocationCount();
    const double c0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    if (!rig.Frame()) state.SkipWithError("frame failed");
    const auto t1 = std::chrono::steady_clock::now();
    cpu.push_back(ThreadCpuMs() - c0);
    news += fxhost::ThreadAllocationCount() - n0;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    glFinish();
  }
  fxhost::CountThreadAllocations(false);
  if (cpu.empty()) return;
  state.counters["cpu_median_ms"] = Percentile(cpu, 0.5);
  state.counters["cpu_p95_ms"] = Percentile(cpu, 0.95);
  state.counters["cpu_max_ms"] = Percentile(cpu, 1.0);
  state.counters["allocs_per_frame"] = static_cast<double>(news) / static_cast<double>(cpu.size());
  static const char* const kBackgrounds[] = {"Transparent", "Blur", "Black", "Green"};
  state.SetLabel(std::string(analyse ? "Person Auto, " : "Person Whole Frame, ") +
                 kBackgrounds[state.range(3) & 3]);
}

void MaskLatency(benchmark::State& state) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const int fps = static_cast<int>(state.range(0));
  const int size = 512;
  const std::vector<uint8_t> photo = PhotoRows(size, size);
  const std::vector<uint8_t> grey(static_cast<size_t>(size) * size * 4, 128);
  if (photo.empty()) {
    state.SkipWithError("cannot read the sample photo");
    return;
  }
  Rig rig(size, size, photo);
  rig.plugin.SetFloatParameter(kView, 1.0f);
  const auto period = std::chrono::microseconds(1000000 / fps);
  auto next = std::chrono::steady_clock::now();
  auto frame = [&] {
    std::this_thread::sleep_until(next);
    next += period;
    rig.Frame();
    glFinish();
  };
  auto upload = [&](const std::vector<uint8_t>& rows) {
    glBindTexture(GL_TEXTURE_2D, rig.in);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  };
  for (int i = 0; i < fps; ++i) frame();  // networks loaded, person found
  double appear = 0.0, vanish = 0.0;
  int switches = 0;
  for (auto _ : state) {
    for (bool person : {false, true}) {
      upload(person ? photo : grey);
      int frames = 0;
      for (; frames < 4 * fps; ++frames) {
        frame();
        const bool found = rig.MaskAt(0.44f, 0.75f) > 127;  // the face
        if (found == person) break;
      }
      (person ? appear : vanish) += frames + 1;
      for (int i = frames + 1; i < fps; ++i) frame();  // the rest of the second
    }
    ++switches;
  }
  state.counters["frames_to_appear"] = appear / switches;
  state.counters["frames_to_vanish"] = vanish / switches;
}

BENCHMARK(KeyFrame)
    ->ArgsProduct({{1280}, {720}, {1, 0}, {0}})
    ->ArgsProduct({{1280}, {720}, {1}, {1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {1, 0}, {0}})
    ->ArgsProduct({{1920}, {1080}, {1}, {1, 2, 3}})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MaskLatency)->Arg(30)->Arg(60)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
