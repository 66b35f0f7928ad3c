// The person key's frame with the subject facility running, on the machine's GL (llvmpipe here).
//
// KeyFrame: render-thread CPU time of the process call (median, p95 and max as counters, in ms),
// with Person "Auto" (capture, read-back, upload and refine) and "Whole Frame" (the facility does
// nothing), so the difference is what the facility adds to the render thread; and with Person
// "Auto" under each Background mode, so the difference to Transparent is what a mode's own passes
// add (Blur: one pass of weighted down-sampling, which the key's pass reads as a spline), and
// with Choke (two passes of little work each: what a pass costs the render thread in itself);
// heap allocations of the render thread per frame. Each call is followed by glFinish outside the
// measurement, as a host's buffer swap would flush the frame.
// MaskLatency: frames paced at 30 or 60 per second; the picture switches between the photo and an
// empty grey frame every second, and the counters give the frames until the mask at the face
// follows (mean over the switches): 1 would be the very frame that shows the change.
// MovingLag: the photo's person (cut out with the key's own settled mask) slides across a still
// background at a fixed speed, paced at 30 or 60 frames per second, back and forth; the counter
// gives how many frames the final mask's centroid trails the person's (mean over the frames of
// steady motion), by Stability. Both give frames_per_s, the rate actually drawn: below the asked
// one when the machine cannot draw a frame (with its glFinish and read of the mask) in time.
// Flicker: the still photo with sensor-like noise (+-3 levels per channel, new every frame, fixed
// seed), paced at 30 per second; the counter gives the mean absolute frame-to-frame change of
// the final mask in levels (0..255) over all its pixels, by Stability.
// WorkerCpu: the analysis worker's CPU time and its analyses (published results) per second of
// frames paced at 30 per second, on the noisy still scene and on the sliding person: what motion
// gating saves on a still stage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fx/fx_plugin.h"
#include "tools/common/alloc_counter.h"
#include "tools/common/gl_context.h"
#include "tools/common/image.h"
#include "tools/common/png_io.h"

namespace {

enum : unsigned { kView = 0, kBackground = 1, kChoke = 4, kMix = 5, kPerson = 6, kStability = 8 };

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
  void Upload(const std::vector<uint8_t>& rows) {
    glBindTexture(GL_TEXTURE_2D, in);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // The whole final mask (rows bottom-up, its own size); false while there is none.
  bool ReadMask(std::vector<uint8_t>* mask, int* mw, int* mh) {
    const fx::Subject& s = plugin.SubjectFacility();
    if (s.maskRt.fbo == 0) return false;
    *mw = s.maskRt.tex.w;
    *mh = s.maskRt.tex.h;
    mask->resize(static_cast<size_t>(*mw) * *mh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.maskRt.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, *mw, *mh, GL_RED, GL_UNSIGNED_BYTE, mask->data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
  }
  int w, h;
  GLuint in = 0, out = 0, fbo = 0;
  FFGLTextureStruct tex{};
  FFGLTextureStruct* inputs[1] = {nullptr};
  ProcessOpenGLStruct data{};
  fx::FxPlugin plugin;
  bool ready = false;
};

// The GL context made current and a rig drawing the photo at w x h; null, with the benchmark
// skipped for the reason, when either fails.
std::unique_ptr<Rig> PhotoRig(benchmark::State& state, int w, int h) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  const std::vector<uint8_t> rows = PhotoRows(w, h);
  if (rows.empty()) {
    state.SkipWithError("cannot read the sample photo");
    return nullptr;
  }
  auto rig = std::make_unique<Rig>(w, h, rows);
  if (!rig->ready) {
    state.SkipWithError("InitGL failed");
    return nullptr;
  }
  return rig;
}

void KeyFrame(benchmark::State& state) {
  const bool analyse = state.range(2) != 0;
  const auto background = static_cast<float>(state.range(3));
  const bool choke = state.range(4) != 0;
  const std::unique_ptr<Rig> rigOwner =
      PhotoRig(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (rigOwner == nullptr) return;
  Rig& rig = *rigOwner;
  rig.plugin.SetFloatParameter(kPerson, analyse ? 0.0f : 3.0f);
  rig.plugin.SetFloatParameter(kBackground, background);
  rig.plugin.SetFloatParameter(kChoke, choke ? 0.75f : 0.5f);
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
                 kBackgrounds[state.range(3) & 3] + (choke ? ", Choke 3 px" : ""));
}

// ModeCost: what a Background mode adds to the render thread, paired: one instance draws
// Transparent and the mode on alternate frames (the parameter set between them), so that both see
// the same machine at the same moment. Counters: the medians of each (ms) and the median of the
// differences of consecutive pairs (added_ms), and allocations per frame. Black, whose fill is a
// constant in the key's own pass, is the control: it adds nothing but the measurement's noise.
void ModeCost(benchmark::State& state) {
  const auto mode = static_cast<float>(state.range(2));
  const std::unique_ptr<Rig> rigOwner =
      PhotoRig(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (rigOwner == nullptr) return;
  Rig& rig = *rigOwner;
  rig.plugin.SetFloatParameter(kPerson, 0.0f);
  // Both modes' targets are made during the warm-up.
  const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; std::chrono::steady_clock::now() < warm; ++i) {
    rig.plugin.SetFloatParameter(kBackground, i % 2 == 0 ? 0.0f : mode);
    rig.Frame();
    glFinish();
  }
  const auto n = static_cast<size_t>(state.max_iterations);
  std::vector<double> base, with, added;  // reserved: no allocation inside the count
  base.reserve(n);
  with.reserve(n);
  added.reserve(n);
  long news = 0;
  fxhost::CountThreadAllocations(true);
  fxhost::ResetThreadAllocationCount();
  for (auto _ : state) {
    double ms[2] = {0.0, 0.0};
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 2; ++k) {
      rig.plugin.SetFloatParameter(kBackground, k == 0 ? 0.0f : mode);
      const long n0 = fxhost::ThreadAllocationCount();
      const double c0 = ThreadCpuMs();
      if (!rig.Frame()) state.SkipWithError("frame failed");
      ms[k] = ThreadCpuMs() - c0;
      news += fxhost::ThreadAllocationCount() - n0;
      glFinish();
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    base.push_back(ms[0]);
    with.push_back(ms[1]);
    added.push_back(ms[1] - ms[0]);
  }
  fxhost::CountThreadAllocations(false);
  if (base.empty()) return;
  state.counters["transparent_ms"] = Percentile(base, 0.5);
  state.counters["mode_ms"] = Percentile(with, 0.5);
  state.counters["added_ms"] = Percentile(added, 0.5);
  state.counters["allocs_per_frame"] =
      static_cast<double>(news) / static_cast<double>(2 * base.size());
  static const char* const kBackgrounds[] = {"Transparent", "Blur", "Black", "Green"};
  state.SetLabel(std::string(kBackgrounds[state.range(2) & 3]) + " against Transparent");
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
  long drawn = 0;
  auto frame = [&] {
    std::this_thread::sleep_until(next);
    next += period;
    rig.Frame();
    glFinish();
    ++drawn;
  };
  auto upload = [&](const std::vector<uint8_t>& rows) { rig.Upload(rows); };
  for (int i = 0; i < fps; ++i) frame();  // networks loaded, person found
  double appear = 0.0, vanish = 0.0;
  int switches = 0;
  drawn = 0;
  const auto t0 = std::chrono::steady_clock::now();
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
  // Below the asked rate when the machine cannot draw the frames in time.
  state.counters["frames_per_s"] = static_cast<double>(drawn) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Frames paced at fps on the rig; frame() draws the next one.
struct Pacer {
  explicit Pacer(int fps) : period(std::chrono::microseconds(1000000 / fps)) {}
  void Wait() {
    std::this_thread::sleep_until(next);
    next += period;
  }
  std::chrono::microseconds period;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

// Centroid x of a mask (rows of w bytes), in pixels; negative when it is empty.
double CentroidX(const std::vector<uint8_t>& m, int w) {
  double sum = 0.0, mass = 0.0;
  for (size_t i = 0; i < m.size(); ++i) {
    sum += static_cast<double>(m[i]) * static_cast<double>(i % static_cast<size_t>(w));
    mass += m[i];
  }
  return mass > 0.0 ? sum / mass : -1.0;
}

// The 512 x 512 photo's person as the key's settled mask (Stability 0), rows top-down.
std::vector<uint8_t> PersonMatte(const std::vector<uint8_t>& photoRows) {
  Rig rig(512, 512, photoRows);
  rig.plugin.SetFloatParameter(kStability, 0.0f);
  Pacer pace(30);
  for (int i = 0; i < 60; ++i) {
    pace.Wait();
    rig.Frame();
    glFinish();
  }
  std::vector<uint8_t> up, matte(512 * 512);
  int mw = 0, mh = 0;
  if (!rig.ReadMask(&up, &mw, &mh) || mw != 512 || mh != 512) return {};
  for (int y = 0; y < 512; ++y) {
    std::copy_n(&up[static_cast<size_t>(511 - y) * 512], 512, &matte[static_cast<size_t>(y) * 512]);
  }
  return matte;
}

constexpr int kStageW = 768;  // the moving scene: the 512 x 512 person slides over a wider stage
constexpr int kStageH = 512;

// The stage with the person at horizontal offset dx (pixels from the centred position), plus
// noise of +-noise levels per channel: GPU rows (premultiplied, bottom-up) into `rows`.
void Compose(const fxhost::Image& photo, const std::vector<uint8_t>& matte, int dx, int noise,
             std::mt19937& rng, fxhost::Image& stage, std::vector<uint8_t>& rows) {
  std::uniform_int_distribution<int> jitter(-noise, noise);
  const int left = (kStageW - 512) / 2 + dx;
  for (int y = 0; y < kStageH; ++y) {
    for (int x = 0; x < kStageW; ++x) {
      uint8_t* o = &stage.rgba[(static_cast<size_t>(y) * kStageW + x) * 4];
      // Still background: a soft two-colour gradient.
      int c[3] = {60 + x * 80 / kStageW, 90 + y * 60 / kStageH, 120 - x * 40 / kStageW};
      const int px = x - left;
      if (px >= 0 && px < 512) {
        const int a = matte[static_cast<size_t>(y) * 512 + px];
        const uint8_t* p = photo.At(px, y);
        for (int k = 0; k < 3; ++k) c[k] = (p[k] * a + c[k] * (255 - a) + 127) / 255;
      }
      for (int k = 0; k < 3; ++k) {
        o[k] = static_cast<uint8_t>(std::clamp(c[k] + (noise > 0 ? jitter(rng) : 0), 0, 255));
      }
      o[3] = 255;
    }
  }
  fxhost::ToGpuRows(stage.rgba.data(), kStageW, kStageH, rows.data());
}

// The moving and still scenes' picture, kStageW x kStageH RGBA8, for Compose to fill.
fxhost::Image MakeStage() {
  fxhost::Image stage;
  stage.width = kStageW;
  stage.height = kStageH;
  stage.rgba.resize(static_cast<size_t>(kStageW) * kStageH * 4);
  return stage;
}

bool PhotoAndMatte(benchmark::State& state, fxhost::Image* photo, std::vector<uint8_t>* matte) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  fxhost::Image full;
  if (!fxhost::ReadPng(std::string(FX_EXAMPLES_DIR) + "/astronaut.png", &full, &error)) {
    state.SkipWithError("cannot read the sample photo");
    return false;
  }
  *photo = fxhost::ScaleToWidth(full, 512);
  *matte = PersonMatte(PhotoRows(512, 512));
  if (matte->empty()) state.SkipWithError("no mask for the person");
  return !matte->empty();
}

void MovingLag(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  const float stability = static_cast<float>(state.range(1)) / 100.0f;
  fxhost::Image photo;
  std::vector<uint8_t> matte;
  if (!PhotoAndMatte(state, &photo, &matte)) return;
  double matteX = CentroidX(matte, 512);
  // 120 pixels per second of a 768-pixel stage, 96 pixels either way of the centre.
  const int speed = 120 / fps;
  const int span = 96;
  fxhost::Image stage = MakeStage();
  std::vector<uint8_t> rows(stage.rgba.size()), mask;
  std::mt19937 rng(26);
  Compose(photo, matte, 0, 0, rng, stage, rows);
  Rig rig(kStageW, kStageH, rows);
  rig.plugin.SetFloatParameter(kStability, stability);
  Pacer pace(fps);
  for (int i = 0; i < fps; ++i) {  // networks loaded, person found
    pace.Wait();
    rig.Frame();
    glFinish();
  }
  double lagSum = 0.0;
  long lagFrames = 0;
  int dx = 0, dir = 1, sinceTurn = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < 8 * fps; ++i) {
      dx += dir * speed;
      if (dx >= span || dx <= -span) {
        dir = -dir;
        sinceTurn = 0;
      }
      Compose(photo, matte, dx, 0, rng, stage, rows);
      rig.Upload(rows);
      pace.Wait();
      rig.Frame();
      glFinish();
      int mw = 0, mh = 0;
      // The mask is at the stage's size (768 x 512 is below the mask's 1280 limit).
      if (++sinceTurn < fps / 3 || !rig.ReadMask(&mask, &mw, &mh) || mw != kStageW) continue;
      const double seen = CentroidX(mask, mw);
      if (seen < 0.0) continue;
      const double truth = matteX + (kStageW - 512) / 2 + dx;
      lagSum += (truth - seen) * dir / speed;
      ++lagFrames;
    }
  }
  state.counters["lag_frames"] = lagFrames > 0 ? lagSum / static_cast<double>(lagFrames) : -1.0;
  state.counters["frames_measured"] = static_cast<double>(lagFrames);
  state.counters["frames_per_s"] = 8.0 * fps * static_cast<double>(state.iterations()) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Flicker(benchmark::State& state) {
  const float stability = static_cast<float>(state.range(0)) / 100.0f;
  fxhost::Image photo;
  std::vector<uint8_t> matte;
  if (!PhotoAndMatte(state, &photo, &matte)) return;
  fxhost::Image stage = MakeStage();
  std::vector<uint8_t> rows(stage.rgba.size()), mask, last;
  std::mt19937 rng(26);
  Compose(photo, matte, 0, 3, rng, stage, rows);
  Rig rig(kStageW, kStageH, rows);
  rig.plugin.SetFloatParameter(kStability, stability);
  Pacer pace(30);
  for (int i = 0; i < 60; ++i) {  // two seconds: networks loaded, the mask settled
    Compose(photo, matte, 0, 3, rng, stage, rows);
    rig.Upload(rows);
    pace.Wait();
    rig.Frame();
    glFinish();
  }
  double change = 0.0;
  long pairs = 0;
  for (auto _ : state) {
    for (int i = 0; i < 150; ++i) {
      Compose(photo, matte, 0, 3, rng, stage, rows);
      rig.Upload(rows);
      pace.Wait();
      rig.Frame();
      glFinish();
      int mw = 0, mh = 0;
      if (!rig.ReadMask(&mask, &mw, &mh)) continue;
      if (last.size() == mask.size()) {
        long sum = 0;
        for (size_t k = 0; k < mask.size(); ++k) sum += std::abs(mask[k] - last[k]);
        change += static_cast<double>(sum) / static_cast<double>(mask.size());
        ++pairs;
      }
      last.swap(mask);
    }
  }
  state.counters["flicker_levels"] = pairs > 0 ? change / static_cast<double>(pairs) : -1.0;
}

void WorkerCpu(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  fxhost::Image photo;
  std::vector<uint8_t> matte;
  if (!PhotoAndMatte(state, &photo, &matte)) return;
  fxhost::Image stage = MakeStage();
  std::vector<uint8_t> rows(stage.rgba.size());
  std::mt19937 rng(26);
  Compose(photo, matte, 0, 3, rng, stage, rows);
  Rig rig(kStageW, kStageH, rows);
  // The test-facing accessor is const; the benchmark reads the worker's clock and counter.
  auto& subject = const_cast<fx::Subject&>(rig.plugin.SubjectFacility());
  Pacer pace(30);
  int dx = 0, dir = 1;
  auto frame = [&] {
    if (moving) {
      dx += dir * 4;
      if (dx >= 96 || dx <= -96) dir = -dir;
    }
    Compose(photo, matte, dx, 3, rng, stage, rows);
    rig.Upload(rows);
    pace.Wait();
    rig.Frame();
    glFinish();
  };
  for (int i = 0; i < 60; ++i) frame();  // networks loaded, person and face found
  auto produced = [&] {
    std::lock_guard<std::mutex> lock(subject.handOff->mx);
    return subject.handOff->produced;
  };
  auto workerCpuMs = [&] {
    std::lock_guard<std::mutex> lock(subject.handOff->mx);
    return subject.handOff->workerCpuMs;
  };
  double cpu = 0.0, seconds = 0.0, analyses = 0.0;
  for (auto _ : state) {
    const double c0 = workerCpuMs();
    const uint64_t n0 = produced();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 150; ++i) frame();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += workerCpuMs() - c0;
    analyses += static_cast<double>(produced() - n0);
  }
  state.counters["worker_cpu_ms_per_s"] = cpu / seconds;
  state.counters["analyses_per_s"] = analyses / seconds;
  state.counters["frames_per_s"] = 150.0 * static_cast<double>(state.iterations()) / seconds;
  state.SetLabel(moving ? "moving" : "still, noisy");
}

BENCHMARK(KeyFrame)
    ->ArgsProduct({{1280}, {720}, {1, 0}, {0}, {0}})
    ->ArgsProduct({{1280}, {720}, {1}, {1, 2, 3}, {0}})
    ->ArgsProduct({{1280}, {720}, {1}, {0}, {1}})
    ->ArgsProduct({{1920}, {1080}, {1, 0}, {0}, {0}})
    ->ArgsProduct({{1920}, {1080}, {1}, {1, 2, 3}, {0}})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ModeCost)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 2})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MaskLatency)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MovingLag)
    ->ArgsProduct({{30, 60}, {0, 50}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WorkerCpu)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Flicker)->Arg(0)->Arg(50)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
