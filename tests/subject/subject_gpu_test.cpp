// The facility's render-thread half on a real GL context with the real networks: sizes of the
// mask and the analysis image, the capture limit, a worker held mid-analysis (through the
// worker's onTaken hook) that Update never waits for, the person modes, GL cycles while the worker
// analyses, and the GPU down-sampling against the CPU version the network tools feed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "downsample.h"
#include "fx/subject/subject.h"
#include "hold_worker.h"
#include "subject_test_util.h"
#include "tests/support/gl_context.h"
#include "tools/common/image.h"

namespace {

using fxhost::Image;
using fxsubject_test::Hold;
using fxsubject_test::Photo;

// The part of `in` at (x, y) of size w x h, rows top-down.
Image Crop(const Image& in, int x, int y, int w, int h) {
  Image out;
  out.width = w;
  out.height = h;
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = in.At(x, y + r);
    out.rgba.insert(out.rgba.end(), row, row + static_cast<size_t>(w) * 4);
  }
  return out;
}

// A host's input texture (premultiplied, rows bottom first, allocated allocW x allocH with the
// picture in its lower-left corner) and a host framebuffer.
struct Host {
  Host(const Image& p, int allocW = 0, int allocH = 0) : w(p.width), h(p.height) {
    allocW = allocW > 0 ? allocW : w;
    allocH = allocH > 0 ? allocH : h;
    maxU = static_cast<float>(w) / allocW;
    maxV = static_cast<float>(h) / allocH;
    std::vector<uint8_t> rows(p.rgba.size());
    fxhost::ToGpuRows(p.rgba.data(), w, h, rows.data());
    std::vector<uint8_t> gl(static_cast<size_t>(allocW) * allocH * 4, 200);  // padding
    for (int y = 0; y < h; ++y) {
      std::memcpy(&gl[static_cast<size_t>(y) * allocW * 4], &rows[static_cast<size_t>(y) * w * 4],
                  static_cast<size_t>(w) * 4);
    }
    in = fxtest::MakeRgba8Texture(allocW, allocH, gl.data(), nullptr);
    glBindTexture(GL_TEXTURE_2D, in);  // hosts filter their textures linearly
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    out = fxtest::MakeRgba8Texture(8, 8, nullptr, &fbo);
  }
  ~Host() {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
  }
  void Update(fx::Subject& s, double now, int mode = fx::kModeAiPerson, bool face = false) {
    s.Update(in, maxU, maxV, w, h, mode, 0.25f, stability, face, now, 1.0 / 30.0, fbo);
  }
  float stability = 0.0f;
  int w, h;
  float maxU = 1.0f, maxV = 1.0f;
  GLuint in = 0, out = 0, fbo = 0;
};

// Waits (at most a minute) until the hand-off is idle: the worker has finished what it was given.
bool Settle(fx::Subject& s) {
  for (int i = 0; i < 60000 && !s.HandOffIdle(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s.HandOffIdle();
}

// Frames 1/30 s apart, each followed by glFinish and a settled hand-off, until done() or `limit`
// frames; returns the frame time reached.
template <class Done>
double Drive(fx::Subject& s, Host& host, double now, int limit, Done done, int mode = 1) {
  for (int i = 0; i < limit && !done(); ++i) {
    host.Update(s, now, mode);
    glFinish();
    Settle(s);
    now += 1.0 / 30.0;
  }
  return now;
}

// Frames 1/30 s apart, without settling (a held worker never becomes idle), until the worker has
// taken one or `limit` frames; returns the frame time reached.
double DriveUntilTaken(fx::Subject& s, Host& host, double now, Hold& hold, int limit = 300) {
  for (int i = 0; i < limit && !hold.Taken(); ++i) {
    host.Update(s, now);
    glFinish();
    now += 1.0 / 30.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return now;
}

class SubjectGpu : public fxtest::GlTest {
 protected:
  void SetUp() override {
    fxtest::GlTest::SetUp();
    ASSERT_FALSE(Photo().rgba.empty()) << "cannot read the sample photo";
  }
};

// The whole final mask, rows bottom-up.
std::vector<uint8_t> FinalMask(const fx::Subject& s) {
  std::vector<uint8_t> m(static_cast<size_t>(s.maskRt.tex.w) * s.maskRt.tex.h);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, s.maskRt.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, s.maskRt.tex.w, s.maskRt.tex.h, GL_RED, GL_UNSIGNED_BYTE, m.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return m;
}

// Stability smooths the final mask against the previous frame's: a still picture still
// converges to the mask without smoothing (within a level), and the person leaving clears her
// mask in the very frame that uploads the empty result, at the latest the frame after she left,
// at 50 % and 100 % as at 0.
TEST_F(SubjectGpu, StabilityConvergesAndLetsALeavingPersonGoAtOnce) {
  Image grey = Photo();
  std::fill(grey.rgba.begin(), grey.rgba.end(), 128);
  Host photo(Photo()), empty(grey);
  std::vector<uint8_t> plain;
  for (float stability : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(stability);
    fx::Subject s;
    ASSERT_TRUE(s.InitGL());
    photo.stability = empty.stability = stability;
    double now = Drive(s, photo, 0.0, 600, [&] { return s.info.hasPerson; });
    ASSERT_TRUE(s.info.hasPerson);
    now = Drive(s, photo, now, 40, [] { return false; });
    const std::vector<uint8_t> settled = FinalMask(s);
    const size_t face = static_cast<size_t>(512 - 120) * 512 + 225;  // (225, 120) from the top
    EXPECT_GT(settled[face], 200);
    if (stability == 0.0f) {
      plain = settled;
    } else {
      int worst = 0;
      for (size_t i = 0; i < plain.size(); ++i) {
        worst = std::max(worst, std::abs(settled[i] - plain[i]));
      }
      EXPECT_LE(worst, 1) << "the still mask has not converged";
    }
    int cleared = -1;  // frames after the first empty one
    for (int i = 0; i < 600 && cleared < 0; ++i) {
      const uint64_t before = s.handOff->consumed;
      empty.Update(s, now);
      glFinish();
      Settle(s);
      now += 1.0 / 30.0;
      if (s.handOff->consumed == before || s.info.hasPerson) continue;
      cleared = i;
      EXPECT_LT(FinalMask(s)[face], 30) << "in the frame that uploaded the empty result";
    }
    // The first empty frame is captured, and its read-back (finished at once here) goes to the
    // worker in the same frame; the worker keeps up, so the next frame draws the cleared mask at
    // the latest (the same one, when the worker finishes before the call's upload step).
    EXPECT_GE(cleared, 0);
    EXPECT_LE(cleared, 1);
    s.DeInitGL();
  }
}

TEST_F(SubjectGpu, MaskAndAnalysisSizesFollowTheInput) {
  struct Case {
    int w, h, maskW, maskH, anaH;
  } cases[] = {
      {1920, 1080, 1280, 720, 144}, {1080, 1920, 720, 1280, 256}, {640, 480, 640, 480, 144},
      {1280, 1024, 1280, 1024, 256}, {800, 600, 800, 600, 144},   {1, 1, 1, 1, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Image blank;
    blank.width = c.w;
    blank.height = c.h;
    blank.rgba.assign(static_cast<size_t>(c.w) * c.h * 4, 255);
    Host host(blank);
    fx::Subject s;
    ASSERT_TRUE(s.InitGL());
    host.Update(s, 0.0);
    EXPECT_EQ(s.maskRt.tex.w, c.maskW);
    EXPECT_EQ(s.maskRt.tex.h, c.maskH);
    EXPECT_EQ(s.anaW, 256);
    EXPECT_EQ(s.anaH, c.anaH);
    EXPECT_EQ(s.downRt.tex.w, 256);
    EXPECT_EQ(s.downRt.tex.h, c.anaH);
    EXPECT_EQ(s.captures, 1u) << "the first frame captures";
    // Before any result the mask is empty: no person anywhere.
    std::vector<uint8_t> m = fxtest::ReadPixels(s.maskRt.fbo, 0, 0, 1, 1);
    EXPECT_EQ(m[0], 0);
    s.DeInitGL();
  }
}

// A host that leaves its own pack state set (a row length, skips, an alignment, a pack buffer of
// its own bound) still gets the analysis image read back tightly packed into the ring, with no GL
// error, and finds its pack settings as it left them.
TEST_F(SubjectGpu, ReadBackIgnoresTheHostsPackState) {
  Host host(Photo());
  fx::Subject s;
  ASSERT_TRUE(s.InitGL());
  GLuint hostBuffer = 0;
  glGenBuffers(1, &hostBuffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, hostBuffer);
  glBufferData(GL_PIXEL_PACK_BUFFER, 16, nullptr, GL_STREAM_READ);
  glPixelStorei(GL_PACK_ROW_LENGTH, 300);
  glPixelStorei(GL_PACK_SKIP_ROWS, 5);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  host.Update(s, 0.0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLint rowLength = 0, skipRows = 0, skipPixels = 0, alignment = 0;
  glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  EXPECT_EQ(rowLength, 300);
  EXPECT_EQ(skipRows, 5);
  EXPECT_EQ(skipPixels, 3);
  EXPECT_EQ(alignment, 8);
  for (GLenum p : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS}) glPixelStorei(p, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glDeleteBuffers(1, &hostBuffer);

  ASSERT_EQ(s.captures, 1u);
  const size_t bytes = static_cast<size_t>(s.anaW) * s.anaH * 4;
  std::vector<uint8_t> ring(bytes);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, s.pbo[0]);
  glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), ring.data());
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  EXPECT_EQ(ring, fxtest::ReadPixels(s.downRt.fbo, 0, 0, s.anaW, s.anaH));
  s.DeInitGL();
}

// Half a second of frames with a worker that keeps up. A 30 fps host whose frame times jitter by a
// few ms is captured every frame; hosts at 60 fps and faster at most 30 times a second, two
// captures never closer than the period less the slack. A clock that jumps back allows a capture
// at once.
TEST_F(SubjectGpu, AtMostThirtyCapturesPerSecond) {
  struct Case {
    int fps;
    double jitter;  // odd frames come this much early, even ones this much late, seconds
    size_t least, most;
  } cases[] = {{30, 0.004, 15, 15}, {60, 0.0, 15, 15}, {240, 0.0, 14, 16}};
  Host host(Photo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    fx::Subject s;
    ASSERT_TRUE(s.InitGL());
    std::vector<double> captures;
    for (int i = 0; i < c.fps / 2; ++i) {
      const double last = s.lastCapture;
      host.Update(s, static_cast<double>(i) / c.fps + (i % 2 != 0 ? -c.jitter : c.jitter));
      if (s.lastCapture != last) captures.push_back(s.lastCapture);
      glFinish();
      ASSERT_TRUE(Settle(s));
    }
    EXPECT_LE(captures.size(), c.most);
    EXPECT_GE(captures.size(), c.least);
    for (size_t i = 1; i < captures.size(); ++i) {
      EXPECT_GE(captures[i] - captures[i - 1], fx::kCapturePeriod - fx::kCaptureSlack - 1e-9) << i;
    }
    // Let the last read-back through, then jump back in time.
    host.Update(s, captures.back() + 0.001);
    glFinish();
    ASSERT_TRUE(Settle(s));
    host.Update(s, 0.001);
    EXPECT_EQ(s.lastCapture, 0.001);
    s.DeInitGL();
  }
}

#if !defined(__APPLE__)
// The module's fence, flush and poll calls in order, recorded through its GL entry-point table:
// 'F' fence, 'L' flush, 'W' poll.
struct SyncCalls {
  static std::string& Order() {
    static std::string order;
    return order;
  }
  static GLuint64& LongestWait() {
    static GLuint64 ns = 0;
    return ns;
  }
  static GLsync APIENTRY Fence(GLenum condition, GLbitfield flags) {
    Order() += 'F';
    return ::glFenceSync(condition, flags);
  }
  static void APIENTRY Flush() {
    Order() += 'L';
    ::glFlush();
  }
  static GLenum APIENTRY Poll(GLsync sync, GLbitfield flags, GLuint64 timeout) {
    Order() += 'W';
    LongestWait() = std::max(LongestWait(), timeout);
    return ::glClientWaitSync(sync, flags, timeout);
  }
};

// A host that never swaps nor flushes: each capture's commands are flushed right after its fence,
// so the read-back completes; polls never wait.
TEST_F(SubjectGpu, EveryCaptureIsFlushedAndPollsNeverWait) {
  Host host(Photo());
  fx::Subject s;
  ASSERT_TRUE(s.InitGL());
  const auto fence = fx::gl::glFenceSync;
  const auto flush = fx::gl::glFlush;
  const auto poll = fx::gl::glClientWaitSync;
  fx::gl::glFenceSync = &SyncCalls::Fence;
  fx::gl::glFlush = &SyncCalls::Flush;
  fx::gl::glClientWaitSync = &SyncCalls::Poll;
  double now = 0.0;
  for (int i = 0; i < 200 && s.handOff->consumed < 3; ++i, now += 1.0 / 30.0) {
    host.Update(s, now);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no glFinish, no flush here
    Settle(s);
  }
  fx::gl::glFenceSync = fence;
  fx::gl::glFlush = flush;
  fx::gl::glClientWaitSync = poll;
  EXPECT_GE(s.handOff->consumed, 3u) << SyncCalls::Order();
  const std::string& order = SyncCalls::Order();
  ASSERT_NE(order.find('F'), std::string::npos);
  for (size_t i = order.find('F'); i != std::string::npos; i = order.find('F', i + 1)) {
    EXPECT_EQ(order.substr(i, 2), "FL") << "fence " << i << " of " << order;
  }
  EXPECT_EQ(SyncCalls::LongestWait(), 0u);
  s.DeInitGL();
}
#endif

// A worker held inside a frame: Update returns every time, captures nothing, and draws the last
// mask again; released, the worker publishes and the next upload follows.
TEST_F(SubjectGpu, BusyWorkerNeverBlocksUpdate) {
  Host host(Photo());
  Hold hold;
  fx::Subject s;
  hold.Attach(s.hooks);
  ASSERT_TRUE(s.InitGL());
  double now = Drive(s, host, 0.0, 300, [&] { return s.haveInfo; });
  ASSERT_TRUE(s.haveInfo);

  hold.Set(true);
  now = DriveUntilTaken(s, host, now, hold);
  ASSERT_TRUE(hold.Taken());
  host.Update(s, now);  // takes any result published before the hold
  const std::vector<uint8_t> mask = fxtest::ReadPixels(s.maskRt.fbo, 0, 0, s.maskRt.tex.w,
                                                       s.maskRt.tex.h);
  const double lastCapture = s.lastCapture;
  const uint64_t consumed = s.handOff->consumed;
  for (int i = 0; i < 20; ++i) {
    now += 1.0 / 60.0;
    host.Update(s, now);
    glFinish();
  }
  EXPECT_EQ(s.lastCapture, lastCapture) << "no capture while the worker is busy";
  EXPECT_EQ(s.handOff->consumed, consumed);
  EXPECT_EQ(fxtest::ReadPixels(s.maskRt.fbo, 0, 0, s.maskRt.tex.w, s.maskRt.tex.h), mask);

  hold.Set(false);
  Drive(s, host, now, 300, [&] { return s.handOff->consumed > consumed; });
  EXPECT_GT(s.handOff->consumed, consumed);
  s.DeInitGL();
}

// "Whole Frame" drops the mask target at once and clears the person flag; another mode makes the
// target again, and the flag comes back only with the next result. In "Input Alpha" nothing is
// captured, but a read-back already in flight still reaches the worker.
TEST_F(SubjectGpu, PersonModesSwitchCleanly) {
  Host host(Photo());
  {
    fx::Subject fresh;
    ASSERT_TRUE(fresh.InitGL());
    host.Update(fresh, 0.0, fx::kModeWholeFrame);
    EXPECT_FALSE(fresh.WorkerRunning()) << "Whole Frame starts no worker";
    EXPECT_EQ(fresh.maskRt.fbo, 0u);
    fresh.DeInitGL();
  }
  Hold hold;
  fx::Subject s;
  hold.Attach(s.hooks);
  ASSERT_TRUE(s.InitGL());
  double now = Drive(s, host, 0.0, 300, [&] { return s.haveInfo && s.info.hasPerson; });
  ASSERT_TRUE(s.info.hasPerson);

  hold.Set(true);  // no result can arrive during the switch
  now = DriveUntilTaken(s, host, now, hold);
  ASSERT_TRUE(hold.Taken());
  host.Update(s, now, fx::kModeWholeFrame);
  EXPECT_EQ(s.maskRt.fbo, 0u);
  EXPECT_EQ(s.maskRt.tex.id, 0u);
  EXPECT_FALSE(s.info.hasPerson);
  host.Update(s, now + 0.1, fx::kModeAiPerson);
  EXPECT_NE(s.maskRt.fbo, 0u);
  EXPECT_FALSE(s.info.hasPerson) << "until the next result";
  hold.Set(false);
  now = Drive(s, host, now + 0.2, 300, [&] { return s.info.hasPerson; });
  EXPECT_TRUE(s.info.hasPerson);

  // A capture in flight, then Input Alpha: handed over and analysed, no new capture. First a
  // frame that captures nothing empties the ring.
  host.Update(s, now, fx::kModeInputAlpha);
  glFinish();
  ASSERT_TRUE(Settle(s));
  now += 1.0;
  // Counted before the capture: its read-back may reach the worker within the same call.
  const uint64_t produced = s.handOff->produced;
  host.Update(s, now);
  ASSERT_EQ(s.lastCapture, now);
  glFinish();
  Drive(s, host, now + 1.0 / 30.0, 5, [] { return false; }, fx::kModeInputAlpha);
  EXPECT_EQ(s.lastCapture, now);
  EXPECT_EQ(s.handOff->produced, produced + 1);
  s.DeInitGL();
}

// DeInitGL while the worker analyses returns without waiting for it; a result published before
// is uploaded after the next InitGL, which starts a second worker that analyses.
TEST_F(SubjectGpu, GlCycleDuringAnalysis) {
  Host host(Photo());
  Hold hold;
  fx::Subject s;
  hold.Attach(s.hooks);
  ASSERT_TRUE(s.InitGL());
  hold.Set(true);
  double now = DriveUntilTaken(s, host, 0.0, hold);
  ASSERT_TRUE(hold.Taken());
  std::thread watchdog([&] { hold.ReleaseAfter(std::chrono::seconds(5)); });
  s.DeInitGL();
  EXPECT_TRUE(hold.Holding()) << "DeInitGL waited for the worker";
  hold.Set(false);
  watchdog.join();
  EXPECT_FALSE(s.WorkerRunning());
  EXPECT_FALSE(s.haveInfo);

  // A result published before the stop (written here as a worker writes it) waits for the next
  // InitGL, and its first Update uploads it.
  {
    std::lock_guard<std::mutex> lock(s.handOff->mx);
    s.handOff->outMask.assign(std::size_t{256} * 256, 255);
    s.handOff->outW = 256;
    s.handOff->outH = 256;
    s.handOff->shared.hasPerson = true;
    ++s.handOff->produced;
  }
  ASSERT_TRUE(s.InitGL());
  host.Update(s, now);
  EXPECT_TRUE(s.haveInfo);
  EXPECT_TRUE(s.info.hasPerson);
  EXPECT_EQ(s.maskTex.h, 256);
  EXPECT_TRUE(s.WorkerRunning()) << "a second worker";
  Drive(s, host, now + 1.0 / 30.0, 300, [&] { return s.handOff->consumed >= 2; });
  EXPECT_GE(s.handOff->consumed, 2u) << "the second worker analyses";
  s.DeInitGL();
}

// The analysis image and the face crop as the GPU makes them equal the CPU version of the same
// down-sampling, also from a padded host texture.
TEST_F(SubjectGpu, DownSamplingMatchesTheCpuVersion) {
  struct Case {
    const char* what;
    Image picture;
    int allocW, allocH;
  } cases[] = {
      {"square photo", Photo(), 0, 0},
      {"landscape crop, padded", Crop(Photo(), 0, 100, 480, 270), 512, 512},
  };
  const float roi[4] = {0.3f, 0.55f, 0.3f, 0.3f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(c.picture, c.allocW, c.allocH);
    fx::Subject s;
    ASSERT_TRUE(s.InitGL());
    // Ask for a face crop as after a result with a person.
    s.haveInfo = true;
    s.info.hasPerson = true;
    std::memcpy(s.handOff->faceRoi, roi, sizeof roi);
    s.Update(host.in, host.maxU, host.maxV, host.w, host.h, fx::kModeAiPerson, 0.25f, 0.0f, true,
             0.0, 0.0, host.fbo);
    ASSERT_TRUE(s.ringFace[0]);
    struct Shot {
      const fx::Target& rt;
      fxnn_tool::Roi roi;
    } images[] = {{s.downRt, {0.0f, 0.0f, 1.0f, 1.0f}},
                  {s.faceRt, {roi[0], roi[1], roi[2], roi[3]}}};
    for (const Shot& im : images) {
      const int w = im.rt.tex.w, h = im.rt.tex.h;
      const std::vector<uint8_t> gpu = fxtest::ReadPixels(im.rt.fbo, 0, 0, w, h);
      const Image cpu = fxnn_tool::Downsample(c.picture, im.roi, w, h);
      int worst = 0;
      double sum = 0.0;
      for (int y = 0; y < h; ++y) {  // gpu rows bottom first, cpu rows top first
        for (int x = 0; x < w * 4; ++x) {
          const int d = std::abs(gpu[(static_cast<size_t>(y) * w) * 4 + x] -
                                 cpu.rgba[(static_cast<size_t>(h - 1 - y) * w) * 4 + x]);
          worst = std::max(worst, d);
          sum += d;
        }
      }
      EXPECT_LE(worst, 3) << w << "x" << h;
      EXPECT_LT(sum / (w * h * 4.0), 0.5) << w << "x" << h;
    }
    s.DeInitGL();
  }
}

}  // namespace
