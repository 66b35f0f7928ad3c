// Resident memory of live person-key instances, driven as a host drives the module: dlopen, then
// plugMain alone, on the machine's GL (llvmpipe here, whose textures live in process memory too).
//
// KeyInstances/N: one instance on 1280 x 720 frames of the sample photo, then N - 1 more, all drawn
// in turn (2 s + 1 s per instance: each worker loads its networks, finds the person and the
// face, even with 16 workers on two cores), then all destroyed.
// Counters, in MB of resident memory (Linux /proc/self/statm): per_instance = (live - before) / N;
// per_additional = (live - live with the first alone) / (N - 1), what each instance past the first
// adds (the first also pays for what all share: compiled shaders, decoded weights); kept_after =
// what stays once all N are gone and their threads have had a second to end; and the absolute
// figures. One iteration: the figures are states of the process, not times. Runs of several N in
// one process share the allocator's state; run each N alone (--benchmark_filter=KeyInstances/16/)
// for figures that do not depend on the order. --module=PATH measures another build of the key
// module (an earlier one, for before and after).
//
// Whose the kept memory is. kept_after splits by the kind of mapping it lies in (/proc/self/smaps):
// kept_heap_MB the main malloc heap (the host thread's: the GL driver allocates there), kept_anon_MB
// other anonymous memory (thread heaps and stacks, mapped blocks), kept_libs_MB pages of shared
// libraries (the driver's code, e.g. LLVM's, touched while compiling shaders), kept_module_MB the
// key module's own code and data pages. With --owners, every malloc block is charged to the plug-in
// module, the driver or the host (heap_owners.h), and module_heap_{peak,after}_MB and
// driver_heap_{peak,after}_MB give the most each held at once and what each still holds after:
// glibc keeps freed heap memory resident, so what a heap keeps is bounded by what was allocated in
// it; module_kept_max_MB = module_heap_peak_MB + kept_anon_MB + kept_module_MB bounds what the
// module keeps (all other anonymous memory counted as the module's). The kept_* figures leave the
// tracker's table out; its stack walks and records still change the heaps' layout a little.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/key/heap_owners.h"
#include "tools/common/ffgl_abi.h"
#include "tools/common/gl_context.h"
#include "tools/common/image.h"
#include "tools/common/png_io.h"

namespace {

namespace code = host::code;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1280, kH = 720;

double ResidentMb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0.0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / 1e6 : 0.0;
}

// Resident memory by the kind of mapping it lies in, MB.
struct Resident {
  double heap = 0.0, anon = 0.0, libs = 0.0, module = 0.0;
  double skipped = 0.0;  // the heap owners' table
};

Resident ResidentByKind(const char* modulePath) {
  Resident r;
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return r;
  char line[4096];
  double* kind = &r.anon;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long lo = 0, hi = 0;
    int name = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &name) == 2 && name > 0) {
      char* path = line + name;
      path[std::strcspn(path, "\n")] = '\0';
      if (std::strcmp(path, "[heap]") == 0) {
        kind = &r.heap;
      } else if (reinterpret_cast<const void*>(lo) == heap_owners::TableAddress()) {
        kind = &r.skipped;
      } else if (path[0] == '/') {
        kind = std::strcmp(path, modulePath) == 0 ? &r.module : &r.libs;
      } else {
        kind = &r.anon;  // no name, thread stacks, [stack], [vdso]...
      }
      continue;
    }
    long kb = 0;
    if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) *kind += static_cast<double>(kb) / 1e3;
  }
  std::fclose(f);
  return r;
}

// The photo scaled to the width and repeated to the height, premultiplied GPU rows.
std::vector<uint8_t> PhotoRows() {
  fxhost::Image photo;
  std::string error;
  if (!fxhost::ReadPng(std::string(FX_EXAMPLES_DIR) + "/astronaut.png", &photo, &error)) return {};
  const fxhost::Image scaled = fxhost::ScaleToWidth(photo, kW);
  std::vector<uint8_t> cut;
  for (int y = 0; y < kH; ++y) {
    const uint8_t* row = scaled.At(0, y % scaled.height);
    cut.insert(cut.end(), row, row + static_cast<size_t>(kW) * 4);
  }
  std::vector<uint8_t> rows(cut.size());
  fxhost::ToGpuRows(cut.data(), kW, kH, rows.data());
  return rows;
}

const char* g_modulePath = FX_KEY_MODULE_PATH;
bool g_owners = false;
bool g_hostDraws = false;

// What every host does with a layer's output: draws it into its own picture with a shader of its
// own. The first shader a process compiles sets the GL driver up for compiling (llvmpipe: LLVM's
// JIT), memory that a real host holds before it loads any module.
struct HostCompositor {
  bool Make(int w, int h) {
    const char* vs = "#version 410 core\nout vec2 uv;\nvoid main() {\n"
                     "  vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
                     "  uv = p;\n  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
    const char* fs = "#version 410 core\nin vec2 uv;\nout vec4 c;\nuniform sampler2D layer;\n"
                     "void main() { c = texture(layer, uv) * 0.5; }\n";
    program = glCreateProgram();
    for (const auto& stage : {std::make_pair(GL_VERTEX_SHADER, vs),
                              std::make_pair(GL_FRAGMENT_SHADER, fs)}) {
      const GLuint shader = glCreateShader(stage.first);
      glShaderSource(shader, 1, &stage.second, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);  // freed with the program
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGenVertexArrays(1, &vao);
    picture = fxhost::MakeRgba8Texture(w, h, nullptr, &fbo);
    width = w;
    height = h;
    return linked != 0;
  }
  void Draw(GLuint layer) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    glUseProgram(program);
    glBindVertexArray(vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, layer);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  void Release() {
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &picture);
  }
  GLuint program = 0, vao = 0, fbo = 0, picture = 0;
  int width = 0, height = 0;
};

// The module, loaded once per process as a host loads it.
struct Module {
  Module() {
    lib = dlopen(g_modulePath, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return;
    plugMain = reinterpret_cast<host::PlugMain>(dlsym(lib, "plugMain"));
    if (plugMain != nullptr && Call(code::InitialiseV2, nullptr) != host::kOk) plugMain = nullptr;
  }
  uint32_t Call(uint32_t c, const void* arg, void* inst = nullptr, uint32_t value = 0) {
    host::Mixed in;
    in.p = const_cast<void*>(arg);
    if (arg == nullptr) in.u = value;
    return plugMain(c, in, inst).u;
  }
  void* lib = nullptr;
  host::PlugMain plugMain = nullptr;
};

void KeyInstances(benchmark::State& state) {
  std::string error;
  if (!fxhost::MakeGlCurrent(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  static Module module;
  if (module.plugMain == nullptr) {
    state.SkipWithError("cannot load the key module");
    return;
  }
  const std::vector<uint8_t> rows = PhotoRows();
  if (rows.empty()) {
    state.SkipWithError("cannot read the sample photo");
    return;
  }
  const int n = static_cast<int>(state.range(0));
  GLuint fbo = 0;
  const GLuint in = fxhost::MakeRgba8Texture(kW, kH, rows.data(), &fbo);
  const GLuint out = fxhost::MakeRgba8Texture(kW, kH, nullptr, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out, 0);
  host::Texture tex{kW, kH, kW, kH, in};
  host::Texture* inputs[1] = {&tex};
  host::Process process{1, inputs, fbo};
  host::Viewport vp{0, 0, kW, kH};
  HostCompositor compositor;
  if (g_hostDraws) {
    if (!compositor.Make(kW, kH)) {
      state.SkipWithError("the host's own shader does not link");
      return;
    }
    compositor.Draw(out);
    glFinish();
  }
  if (g_owners && !heap_owners::Start(g_modulePath)) {
    state.SkipWithError("heap owners cannot be tracked in this build");
    return;
  }
  double before = 0.0, first = 0.0, live = 0.0, after = 0.0;
  Resident kindBefore, kindAfter;
  for (auto _ : state) {
    glFinish();
    before = ResidentMb();
    kindBefore = ResidentByKind(g_modulePath);
    std::vector<void*> instances;
    // Until `count` instances live, then frames for all of them for the warm-up time.
    auto grow = [&](int count) {
      while (static_cast<int>(instances.size()) < count) {
        void* inst = module.plugMain(code::InstantiateGL, host::P(&vp), nullptr).p;
        if (reinterpret_cast<uintptr_t>(inst) == host::kFailPtr) return false;
        instances.push_back(inst);
      }
      const Clock::time_point end = Clock::now() + std::chrono::milliseconds(2000 + 1000 * count);
      while (Clock::now() < end) {
        for (void* inst : instances) {
          glBindFramebuffer(GL_FRAMEBUFFER, fbo);
          glViewport(0, 0, kW, kH);
          module.Call(code::ProcessGL, &process, inst);
          if (g_hostDraws) compositor.Draw(out);
        }
        glFinish();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return true;
    };
    if (!grow(1)) state.SkipWithError("instantiation failed");
    first = ResidentMb();
    if (n > 1 && !grow(n)) state.SkipWithError("instantiation failed");
    live = ResidentMb();
    for (void* inst : instances) module.Call(code::DeinstantiateGL, nullptr, inst);
    glFinish();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    after = ResidentMb();
    kindAfter = ResidentByKind(g_modulePath);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (g_hostDraws) compositor.Release();
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &in);
  glDeleteTextures(1, &out);
  state.counters["per_instance_MB"] = (live - before) / n;
  if (n > 1) state.counters["per_additional_MB"] = (live - first) / (n - 1);
  state.counters["kept_after_MB"] = after - before;
  state.counters["before_MB"] = before;
  state.counters["live_MB"] = live;
  state.counters["kept_heap_MB"] = kindAfter.heap - kindBefore.heap;
  state.counters["kept_anon_MB"] = kindAfter.anon - kindBefore.anon;
  state.counters["kept_libs_MB"] = kindAfter.libs - kindBefore.libs;
  state.counters["kept_module_MB"] = kindAfter.module - kindBefore.module;
  if (g_owners) {
    const heap_owners::Held module = heap_owners::HeldBy(heap_owners::kModule);
    const heap_owners::Held driver = heap_owners::HeldBy(heap_owners::kDriver);
    state.counters["module_heap_peak_MB"] = module.peakMb;
    state.counters["module_heap_after_MB"] = module.nowMb;
    state.counters["driver_heap_peak_MB"] = driver.peakMb;
    state.counters["driver_heap_after_MB"] = driver.nowMb;
    state.counters["module_kept_max_MB"] = module.peakMb + (kindAfter.anon - kindBefore.anon) +
                                           (kindAfter.module - kindBefore.module);
  }
}

BENCHMARK(KeyInstances)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;  // the benchmark library sees the other arguments only
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--module=", 9) == 0)
      g_modulePath = argv[i] + 9;
    else if (std::strcmp(argv[i], "--owners") == 0)
      g_owners = true;
    else if (std::strcmp(argv[i], "--host-draws") == 0)
      g_hostDraws = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  // As /proc/self/smaps names the mapping.
  static char absolute[PATH_MAX];
  if (realpath(g_modulePath, absolute) != nullptr) g_modulePath = absolute;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
