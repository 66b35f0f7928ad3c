// wgl_host: a small Windows FFGL host of the project's own, for the Windows DLLs drawing with real
// GL (under wine with an X server: Mesa behind wine's opengl32). It makes a hidden window with a
// 4.1 core context, loads each module with LoadLibrary and drives it through plugMain alone,
// exactly as fxhost drives the Linux module for `fxhost render` (same input texture and host
// framebuffer, same beat and time per frame, frames paced at 30 per second), and writes each
// picture as raw RGBA (straight alpha, top row first) for comparison with fxhost's.
//
// After every call into a module it checks that no GL error is pending and that the GL state a
// host can see is the one the FFGL contract wants back; for a module that starts threads it
// checks that none of them is still running shortly after de-instantiation and FF_DEINITIALISE
// (de-instantiation need not wait for them). Any failure, or a log line from a module, gives
// exit status 1.
//
//   wgl_host IN.rgba WxH (--render MODULE.dll OUT.rgba [--frames N] [--width W] [--pad]
//                        [--set NAME=VALUE]...)...
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/wglhost/wgl_context.h"
#include "tools/common/ffgl_abi.h"
#include "tools/common/gl_state.h"
#include "tools/common/image.h"
#include "tools/fxhost/gpu_frame.h"

namespace {

using host::P;
using host::U;
namespace code = host::code;
using Clock = std::chrono::steady_clock;

struct Job {
  std::string module, out;
  int frames = 1;
  int width = 0;  // scale the input to this width first; 0 keeps it
  bool pad = false;
  std::vector<std::pair<std::string, float>> sets;
};

int g_failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "wgl_host: %s\n", what.c_str());
  ++g_failures;
}

void ModuleLog(const char* line) {
  Fail(std::string("module logged: ") + (line != nullptr ? line : "(null)"));
}

// No GL error pending and the host-visible state as the contract wants it, after `call`.
void CheckGl(const std::string& call, GLuint hostFbo) {
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", error);
    Fail(call + " left GL error " + text);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  const std::string state = fxhost::ContractViolations(fxhost::SnapshotGlState(), hostFbo);
  if (!state.empty()) Fail(call + " left GL state changed:\n" + state);
}

// Ids of this process's threads now.
std::set<DWORD> Threads() {
  std::set<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

bool ReadFile(const std::string& path, size_t size, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->resize(size);
  const bool ok = std::fread(bytes->data(), 1, size, f) == size;
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

class Module {
 public:
  bool Load(const std::string& path) {
    lib_ = LoadLibraryA(path.c_str());
    if (lib_ == nullptr) return false;
    main_ = reinterpret_cast<host::PlugMain>(
        reinterpret_cast<void (*)()>(GetProcAddress(lib_, "plugMain")));
    auto setLog = reinterpret_cast<host::SetLogCallbackFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(lib_, "SetLogCallback")));
    if (main_ == nullptr || setLog == nullptr) return false;
    setLog(ModuleLog);
    return true;
  }
  void Unload() {
    if (lib_ != nullptr) FreeLibrary(lib_);
    lib_ = nullptr;
  }
  host::Mixed Call(uint32_t c, host::Mixed in, void* instance = nullptr) const {
    return main_(c, in, instance);
  }
  // The index of the parameter called `name`, or -1.
  int Find(const std::string& name) const {
    const uint32_t count = Call(code::NumParams, U(0)).u;
    for (uint32_t i = 0; i < count && count != host::kFail; ++i) {
      const auto* text = static_cast<const char*>(Call(code::ParamName, U(i)).p);
      if (text != nullptr && std::strncmp(text, name.c_str(), 16) == 0) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  HMODULE lib_ = nullptr;
  host::PlugMain main_ = nullptr;
};

// One picture through one module, as `fxhost render` makes it.
void Render(const Job& job, const fxhost::Image& photo) {
  const fxhost::Image input = job.width > 0 ? fxhost::ScaleToWidth(photo, job.width) : photo;
  const std::string what = job.module + " -> " + job.out;
  Module module;
  if (!module.Load(job.module)) return Fail("cannot load " + job.module);
  if (module.Call(code::InitialiseV2, U(0)).u != host::kOk) return Fail(what + ": initialise");
  std::vector<std::pair<uint32_t, float>> values;
  for (const auto& set : job.sets) {
    const int index = module.Find(set.first);
    if (index < 0) return Fail(what + ": no parameter '" + set.first + "'");
    values.emplace_back(static_cast<uint32_t>(index), set.second);
  }

  fxhost::GpuFrame frame;
  std::string error;
  if (!fxhost::CreateGpuFrame(&frame, input.width, input.height, job.pad, &error)) {
    return Fail(what + ": " + error);
  }
  std::vector<uint8_t> gpu(input.rgba.size());
  fxhost::ToGpuRows(input.rgba.data(), input.width, input.height, gpu.data());
  fxhost::UploadInput(frame, gpu.data());
  fxhost::BindHostFramebuffer(frame);
  CheckGl("the host's own set-up", frame.fbo);

  host::Viewport viewport{0, 0, static_cast<uint32_t>(input.width),
                          static_cast<uint32_t>(input.height)};
  void* instance = module.Call(code::InstantiateGL, P(&viewport)).p;
  CheckGl("FF_INSTANTIATE_GL", frame.fbo);
  if (instance == nullptr || reinterpret_cast<uintptr_t>(instance) == host::kFailPtr) {
    fxhost::DestroyGpuFrame(&frame);
    return Fail(what + ": instantiation failed");
  }
  for (const auto& value : values) {
    host::SetParam set{value.first, U(host::FloatBits(value.second))};
    if (module.Call(code::SetParam, P(&set), instance).u != host::kOk) {
      Fail(what + ": parameter refused");
    }
    CheckGl("FF_SET_PARAMETER", frame.fbo);
  }

  const std::set<DWORD> before = Threads();
  const Clock::time_point start = Clock::now();
  host::Texture input0 = fxhost::InputRecord(frame);
  host::Texture* inputs[1] = {&input0};
  for (int i = 0; i < job.frames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 30));
    // 120 beats per minute at 60 frames a second, four beats to the bar, as fxhost sends.
    const double seconds = static_cast<double>(i) / 60.0;
    const double bars = seconds * 2.0 / 4.0;
    host::Beat beat{120.0f, static_cast<float>(bars - std::floor(bars))};
    module.Call(code::BeatInfo, P(&beat), instance);
    CheckGl("FF_SET_BEATINFO", frame.fbo);
    module.Call(code::SetTime, P(&seconds), instance);
    CheckGl("FF_SET_TIME", frame.fbo);
    fxhost::BindHostFramebuffer(frame);
    host::Process process{1, inputs, frame.fbo};
    if (module.Call(code::ProcessGL, P(&process), instance).u != host::kOk) {
      Fail(what + ": frame " + std::to_string(i) + " failed");
    }
    CheckGl("FF_PROCESS_OPENGL", frame.fbo);
  }
  std::set<DWORD> started;
  for (DWORD id : Threads()) {
    if (before.count(id) == 0) started.insert(id);
  }

  std::vector<uint8_t> straight(gpu.size());
  fxhost::ReadOutput(frame, gpu.data());
  fxhost::FromGpuRows(gpu.data(), input.width, input.height, straight.data());
  if (!WriteFile(job.out, straight)) Fail("cannot write " + job.out);

  fxhost::BindHostFramebuffer(frame);
  if (module.Call(code::DeinstantiateGL, U(0), instance).u != host::kOk) {
    Fail(what + ": de-instantiation failed");
  }
  CheckGl("FF_DEINSTANTIATE_GL", frame.fbo);
  if (module.Call(code::Deinitialise, U(0)).u != host::kOk) Fail(what + ": deinitialise failed");
  fxhost::DestroyGpuFrame(&frame);

  // Threads the frames started (the analysis worker) end on their own soon after the instance
  // is gone, whether or not de-instantiation waited for them.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  std::set<DWORD> running = started;
  while (!running.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::set<DWORD> now = Threads();
    for (auto it = running.begin(); it != running.end();) {
      it = now.count(*it) == 0 ? running.erase(it) : std::next(it);
    }
  }
  std::printf("%s: %d frame(s), %zu thread(s) started, %zu still running\n", what.c_str(),
              job.frames, started.size(), running.size());
  if (!running.empty()) Fail(what + ": a thread the module started still runs after 5 s");
  module.Unload();
}

bool ParseSize(const char* text, int* w, int* h) { return std::sscanf(text, "%dx%d", w, h) == 2; }

}  // namespace

int main(int argc, char** argv) {
  int w = 0, h = 0;
  if (argc < 3 || !ParseSize(argv[2], &w, &h) || w < 1 || h < 1) {
    std::fprintf(stderr, "usage: wgl_host IN.rgba WxH (--render MODULE OUT.rgba [--frames N] "
                         "[--width W] [--pad] [--set NAME=VALUE]...)...\n");
    return 2;
  }
  std::vector<Job> jobs;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--render" && i + 2 < argc) {
      jobs.emplace_back();
      jobs.back().module = argv[i + 1];
      jobs.back().out = argv[i + 2];
      i += 2;
    } else if (jobs.empty()) {
      std::fprintf(stderr, "wgl_host: '%s' before the first --render\n", a.c_str());
      return 2;
    } else if (a == "--frames" && hasValue) {
      jobs.back().frames = std::atoi(argv[++i]);
    } else if (a == "--width" && hasValue) {
      jobs.back().width = std::atoi(argv[++i]);
    } else if (a == "--pad") {
      jobs.back().pad = true;
    } else if (a == "--set" && hasValue && std::strchr(argv[i + 1], '=') != nullptr) {
      const std::string set = argv[++i];
      const size_t eq = set.find('=');
      jobs.back().sets.emplace_back(set.substr(0, eq), std::strtof(set.c_str() + eq + 1, nullptr));
    } else {
      std::fprintf(stderr, "wgl_host: bad argument '%s'\n", a.c_str());
      return 2;
    }
  }

  fxhost::Image photo;
  photo.width = w;
  photo.height = h;
  if (!ReadFile(argv[1], static_cast<size_t>(w) * h * 4, &photo.rgba)) {
    std::fprintf(stderr, "wgl_host: cannot read %dx%d RGBA from %s\n", w, h, argv[1]);
    return 1;
  }
  std::string error;
  if (!wglhost::CreateContext(&error)) {
    std::fprintf(stderr, "wgl_host: %s\n", error.c_str());
    return 1;
  }
  std::printf("gl: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  for (const Job& job : jobs) Render(job, photo);
  wglhost::DestroyContext();
  return g_failures == 0 ? 0 : 1;
}
