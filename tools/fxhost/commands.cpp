// info, render and stream.
#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "tools/common/png_io.h"
#include "session.h"

namespace fxhost {
namespace {

using Clock = std::chrono::steady_clock;

// Exit status once the work itself succeeded.
void PrintParams(Host& host, bool haveInstance) {
  const PluginMeta& meta = host.meta();
  std::printf("parameters: %zu\n", meta.params.size());
  std::printf("  %-3s %-16s %-9s %-8s %-8s %-10s %-9s %s\n", "#", "name", "type", "group",
              "default", "shown", "range", "elements");
  for (size_t i = 0; i < meta.params.size(); ++i) {
    const ParamMeta& p = meta.params[i];
    // Without an instance ParameterDisplay would give an empty string, so the column shows a dash
    // instead.
    std::string shown = haveInstance ? host.ParameterDisplay(static_cast<uint32_t>(i)) : "-";
    char range[32];
    // The range becomes one string first so that it pads as a single column; limits 0 and 1 print
    // as "0..1".
    std::snprintf(range, sizeof range, "%g..%g", p.rangeMin, p.rangeMax);
    std::string elements;
    for (const ElementMeta& e : p.elements) {
      char value[32];
      std::snprintf(value, sizeof value, "=%g", e.value);
      // The comma goes in front of each element but the first: names A and B with values 0 and 1
      // give "A"=0, "B"=1.
      elements += (elements.empty() ? "\"" : ", \"") + e.name + "\"" + value;
    }
    std::printf("  %-3zu %-16s %-9s %-8s %-8g %-10s %-9s %s\n", i, p.name.c_str(),
                ParamTypeName(p.type), p.group.empty() ? "-" : p.group.c_str(), p.defaultValue,
                shown.c_str(), range, elements.c_str());
  }
}

// Reads exactly `size` bytes unless the input ends; returns the count read.
size_t ReadFull(uint8_t* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    // A pipe may hand over less than a frame per read, so each round asks for the rest, placed
    // behind the bytes already there.
    ssize_t n = read(STDIN_FILENO, buffer + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other read error ends the loop as the end of input does; the caller sees a short count
      // and no separate error.
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got;
}

// Repeats write until the whole buffer is taken, since a pipe may accept part of it. On false,
// errno still holds the reason, which RunStream puts in its message, and some of the bytes may
// already be out.
bool WriteFull(const uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(STDOUT_FILENO, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Composites straight-alpha pixels over a checkerboard of 8-pixel light and mid grey squares;
// the result is opaque.
void OverChecker(Image* image) {
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      uint8_t* p = &image->rgba[(static_cast<size_t>(y) * image->width + x) * 4];
      // The parity of the square's column plus row picks the grey: x=8, y=0 gives 1 and 204; x=8,
      // y=8 gives 2 and 153.
      const int back = ((x / 8 + y / 8) % 2) != 0 ? 204 : 153;
      for (int c = 0; c < 3; ++c) {
        // Adding 127 rounds to nearest instead of down. Colour 200 with alpha 128 over 153: 25600
        // + 19431 + 127 = 45158, divided by 255 is 177, where plain truncation would give 176.
        p[c] = static_cast<uint8_t>((p[c] * p[3] + back * (255 - p[3]) + 127) / 255);
      }
      // Alpha is overwritten last because the three colour channels above still need it.
      p[3] = 255;
    }
  }
}

}  // namespace

// The result of Close is ignored, since the command fails either way and the message names the
// first cause.
int Abort(Session* session, const std::string& message) {
  session->Close();
  return Fail(message);
}

// A failed teardown outranks leaks in the exit status. The leak count is read after Close, so
// anything Close adds to it is included.
int Finish(Session* session) {
  bool closed = session->Close();
  if (!closed) return Fail("module failed to de-instantiate");
  if (session->leaks() > 0) {
    std::fprintf(stderr, "fxhost: the GL state check found %d leak(s)\n", session->leaks());
    return kExitStateLeak;
  }
  return kExitOk;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "fxhost: error: %s\n", message.c_str());
  return kExitFailed;
}

int RunInfo(const Args& args) {
  Session session;
  std::string error;
  bool opened = session.Open(args.session, &error);
  const PluginMeta& meta = session.host().meta();
  // A failed Open may still have read the module's identity, for example when its API version is
  // refused. With a name the report is printed first and the error follows at the end; without one
  // there is nothing to show.
  if (!opened && meta.name.empty()) return Abort(&session, error);
  std::printf("name:        %s\n", meta.name.c_str());
  std::printf("id:          %s\n", meta.id.c_str());
  std::printf("api:         FFGL %u.%u\n", meta.apiMajor, meta.apiMinor);
  std::printf("version:     %u.%u\n", meta.versionMajor, meta.versionMinor);
  std::printf("type:        %s\n", meta.type == 0 ? "effect" : meta.type == 1 ? "source" : "mixer");
  std::printf("inputs:      %u to %u\n", meta.minInputs, meta.maxInputs);
  std::printf("time:        %s; top-left textures: %s\n", meta.acceptsTime ? "accepted" : "no",
              meta.topLeft ? "yes" : "no");
  std::printf("description: %s\n", meta.description.c_str());
  std::printf("about:       %s\n", meta.about.c_str());
  std::printf("gl:          %s\n", session.gl().c_str());
  PrintParams(session.host(), opened && session.host().instantiated());
  // Flushed before teardown so that the report comes out ahead of anything written to stderr, even
  // when stdout is a buffered file or pipe.
  std::fflush(stdout);
  if (!opened) return Abort(&session, error);
  return Finish(&session);
}

int RunRender(const Args& args) {
  // The caller must supply two positional arguments, the input path first and the output path
  // second.
  const std::string& inPath = args.positional[0];
  const std::string& outPath = args.positional[1];
  Image input;
  std::string error;
  if (!ReadPng(inPath, &input, &error)) return Fail(error);
  if (args.scaleWidth > 0) input = ScaleToWidth(input, args.scaleWidth);
  SessionOptions options = args.session;
  // The session takes the size of the picture after scaling, in place of the size in args.session.
  options.width = input.width;
  options.height = input.height;
  Session session;
  if (!session.Open(options, &error)) return Abort(&session, error);
  Image output;
  output.width = input.width;
  output.height = input.height;
  // Download gets a bare pointer, so the buffer must have its full size beforehand.
  output.rgba.resize(input.rgba.size());
  // A module whose look follows an analysis that runs beside the frames (the person key) needs
  // frames at a host's pace before the picture is ready, so the same picture is drawn `frames`
  // times, 30 per second of real time, and the last one is written.
  const int frames = std::max(1, args.frames);
  const Clock::time_point start = Clock::now();
  session.Upload(input.rgba.data());
  for (int i = 0; i < frames; ++i) {
    // Each deadline counts from start, so delays do not add up: frame 1 is due at 33333 µs, frame
    // 30 at 1000000 µs. A late frame is drawn at once. The LL keeps the product in 64 bits, as int
    // would overflow from frame 2148 on.
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 30));
    if (!session.Process(&error)) return Abort(&session, error);
  }
  // The pixels are fetched before Finish, which closes the session.
  session.Download(output.rgba.data());
  int status = Finish(&session);
  // A state leak does not stop the picture from being written; its status is returned at the end.
  // A failed teardown returns here, without a file.
  if (status == kExitFailed) return status;
  if (args.checker) OverChecker(&output);
  if (!WritePng(outPath, output, &error)) return Fail(error);
  return status;
}

int RunStream(const Args& args) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed reader shows up as a write error
  Session session;
  std::string error;
  if (!session.Open(args.session, &error)) return Abort(&session, error);
  // Four bytes per pixel, so 1280x720 makes 3686400 bytes. The cast comes first so that the
  // product is computed in size_t.
  const size_t frameBytes = static_cast<size_t>(args.session.width) * args.session.height * 4;
  std::vector<uint8_t> in(frameBytes), out(frameBytes);
  const bool tty = isatty(STDERR_FILENO) != 0;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastShown = start;
  uint64_t frames = 0;
  // Average rate since the start, not the current one. It reads the live frame counter by
  // reference and gives 0 if no time has passed.
  auto fps = [&] {
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    return s > 0 ? frames / s : 0.0;
  };
  for (;;) {
    size_t got = ReadFull(in.data(), frameBytes);
    // Zero bytes means the input ended exactly between two frames, the normal way out.
    if (got == 0) break;
    if (got < frameBytes) {
      std::fprintf(stderr, "%sstream: input ended inside frame %llu (%zu of %zu bytes); dropped it\n",
                   tty ? "\n" : "", static_cast<unsigned long long>(frames), got, frameBytes);
      break;
    }
    if (!session.RenderFrame(in.data(), out.data(), &error)) return Abort(&session, error);
    if (!WriteFull(out.data(), frameBytes)) {
      // The message is built before Abort runs, so teardown cannot change errno first. The frame
      // number counts from 0, because the counter rises after a successful write.
      return Abort(&session, "cannot write frame " + std::to_string(frames) + " to the output: " +
                  std::strerror(errno));
    }
    ++frames;
    // Progress goes to stderr because stdout carries the pixels, and it is shown on a terminal
    // alone, at most about twice a second.
    if (tty && Clock::now() - lastShown > std::chrono::milliseconds(500)) {
      lastShown = Clock::now();
      std::fprintf(stderr, "\rstream: %llu frames, %.1f fps", static_cast<unsigned long long>(frames),
                   fps());
    }
  }
  std::fprintf(stderr, "%sstream: %llu frames, %.1f fps\n", tty ? "\r" : "",
               static_cast<unsigned long long>(frames), fps());
  return Finish(&session);
}

}  // namespace fxhost
