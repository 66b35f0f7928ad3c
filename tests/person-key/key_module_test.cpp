// The person key as a host drives it: dlopen, then plugMain alone, frames paced at 30 per second
// of real time so that the analysis beside them catches up, the GL state checked after every call.
// The picture is the sample photo (a person in front of a flag and a model rocket).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"
#include "tests/support/threads.h"
#include "tests/tools/png_fixtures.h"
#include "tools/common/ffgl_abi.h"
#include "tools/common/image.h"

namespace {

namespace code = host::code;
using Clock = std::chrono::steady_clock;

// Parameter indices: the key's own View, Background, Blur, Invert and Choke, then the
// framework's Mix, Person and Edge Soft.
enum : uint32_t {
  kView = 0,
  kBackground = 1,
  kBlur = 2,
  kInvert = 3,
  kChoke = 4,
  kMix = 5,
  kPerson = 6,
  kEdgeSoft = 7
};
enum Background { kTransparent = 0, kBlurred = 1, kBlack = 2, kGreen = 3 };
enum View { kKey = 0, kMask = 1, kOverlay = 2 };

std::vector<std::string> g_log;
void CollectLog(const char* line) { g_log.emplace_back(line); }

// Rectangle in picture pixels, top-down rows, end exclusive.
struct Rect {
  int x0, y0, x1, y1;
};

// The input texture and the host's output framebuffer for one picture.
struct Stage {
  explicit Stage(const fxtest::Picture& p) : w(p.width), h(p.height) {
    std::vector<uint8_t> gl(p.rgba.size());
    fxhost::ToGpuRows(p.rgba.data(), w, h, gl.data());
    in = fxtest::MakeRgba8Texture(w, h, gl.data(), nullptr);
    glBindTexture(GL_TEXTURE_2D, in);  // hosts filter their textures linearly
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    out = fxtest::MakeRgba8Texture(w, h, nullptr, &fbo);
    tex = host::Texture{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                        static_cast<uint32_t>(w), static_cast<uint32_t>(h), in};
    inputs[0] = &tex;
    process = host::Process{1, inputs, fbo};
  }
  ~Stage() {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
  }
  // Fills the output with a colour no frame of the key gives (alpha 4), leaving the clear colour 0.
  void ClearOutput() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(0.2f, 0.6f, 0.4f, 4.0f / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // Output pixels, top-down rows like the picture.
  fxtest::Picture Output() const {
    std::vector<uint8_t> gl = fxtest::ReadPixels(fbo, 0, 0, w, h);
    fxtest::Picture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(gl.size());
    for (int y = 0; y < h; ++y) {
      std::memcpy(&p.rgba[static_cast<size_t>(y) * w * 4],
                  &gl[static_cast<size_t>(h - 1 - y) * w * 4], static_cast<size_t>(w) * 4);
    }
    return p;
  }
  int w, h;
  GLuint in = 0, out = 0, fbo = 0;
  host::Texture tex{};
  host::Texture* inputs[1] = {nullptr};
  host::Process process{};
};

// Mean of channel c over r, 0..1.
double Mean(const fxtest::Picture& p, Rect r, int c) {
  double sum = 0.0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) sum += p.At(x, y)[c];
  }
  return sum / (255.0 * (r.x1 - r.x0) * (r.y1 - r.y0));
}

// Bounding box of the pixels of colour rgb (within 40 per channel); x0 > x1 when there is none.
Rect Find(const fxtest::Picture& p, int r, int g, int b) {
  Rect box{p.width, p.height, -1, -1};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* q = p.At(x, y);
      if (std::abs(q[0] - r) < 40 && std::abs(q[1] - g) < 40 && std::abs(q[2] - b) < 40) {
        box = Rect{std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x + 1),
                   std::max(box.y1, y + 1)};
      }
    }
  }
  return box;
}
bool Contains(Rect r, int x, int y) { return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1; }

// De-instantiation does not wait for a worker: it leaves on its own after the frame it holds.
// Waits (at most a minute, for the sanitizers) until the process has at most n threads.
bool ThreadsDropTo(int n) {
  for (int i = 0; i < 60000 && fxtest::CountThreads() > n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fxtest::CountThreads() == n;
}

const fxtest::Picture& Photo() {
  static const fxtest::Picture photo = [] {
    fxtest::Picture p;
    fxtest::ReadPicture(std::string(FX_EXAMPLES_DIR) + "/astronaut.png", &p);
    return p;
  }();
  return photo;
}

// Regions of the 512 x 512 photo: face and orange suit; wall beside the hair and the flag's
// corner.
const Rect kFace{200, 90, 250, 150};
const Rect kChest{150, 300, 260, 400};
const Rect kWall{318, 30, 350, 90};
const Rect kFlag{4, 4, 40, 40};

class KeyModule : public fxtest::GlTest {
 protected:
  void SetUp() override {
    fxtest::GlTest::SetUp();
    ASSERT_FALSE(Photo().rgba.empty()) << "cannot read the sample photo";
    lib = dlopen(FX_KEY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    plugMain = reinterpret_cast<host::PlugMain>(dlsym(lib, "plugMain"));
    auto setLog = reinterpret_cast<host::SetLogCallbackFn>(dlsym(lib, "SetLogCallback"));
    ASSERT_NE(plugMain, nullptr);
    ASSERT_NE(setLog, nullptr);
    setLog(CollectLog);
    ASSERT_EQ(Call(code::InitialiseV2, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    if (lib == nullptr) return;
    EXPECT_EQ(Call(code::Deinitialise, nullptr, nullptr), 0u);
    dlclose(lib);
    EXPECT_EQ(g_log, std::vector<std::string>{});
    g_log.clear();
  }

  uint32_t Call(uint32_t c, const void* arg, void* inst, uint32_t value = 0) {
    host::Mixed in;
    in.p = const_cast<void*>(arg);
    if (arg == nullptr) in.u = value;
    return plugMain(c, in, inst).u;
  }
  // Instance calls come with the host's framebuffer bound, as in a host's render loop.
  void* Instantiate(const Stage& s) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    host::Viewport vp{0, 0, static_cast<uint32_t>(s.w), static_cast<uint32_t>(s.h)};
    void* inst = plugMain(code::InstantiateGL, host::P(&vp), nullptr).p;
    CheckState("instantiate", s.fbo);
    return reinterpret_cast<uintptr_t>(inst) == host::kFailPtr ? nullptr : inst;
  }
  void Deinstantiate(void* inst, const Stage& s) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    EXPECT_EQ(Call(code::DeinstantiateGL, nullptr, inst), 0u);
    CheckState("deinstantiate", s.fbo);
  }
  void Set(void* inst, uint32_t index, float value) {
    host::SetParam sp{index, host::U(host::FloatBits(value))};
    EXPECT_EQ(Call(code::SetParam, &sp, inst), 0u);
  }
  // One frame as a host draws it: its framebuffer bound and the viewport set.
  void Frame(void* inst, Stage& s) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glViewport(0, 0, s.w, s.h);
    ASSERT_EQ(Call(code::ProcessGL, &s.process, inst), 0u);
    CheckState("process", s.fbo);
  }
  // Frames at 30 per second until done() says so or `limit` frames were drawn; the count drawn.
  template <class Done>
  int Paced(void* inst, Stage& s, int limit, Done done) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < limit; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / 30));
      Frame(inst, s);
      if (done()) return i + 1;
    }
    return limit;
  }
  void CheckState(const char* call, GLuint fbo) {
    EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), fbo), "") << call;
  }
  // Frames of the Mask view (about one second, longer only while the analysis has not yet found
  // the person, e.g. under the sanitizers) until the mask covers the face. hostState, when given,
  // runs before every frame, as a host that draws in its own way between frames.
  fxtest::Picture SettledMask(void* inst, Stage& s, const std::function<void()>& hostState = {}) {
    Set(inst, kView, kMask);
    fxtest::Picture out;
    int frames = 0;
    if (hostState) hostState();
    Paced(inst, s, 600, [&] {
      out = s.Output();
      if (hostState) hostState();
      return ++frames >= 30 && Mean(out, kFace, 0) > 0.8;
    });
    return out;
  }

  // The Key view under the parameters set, between two equal Mask views (a new analysis result
  // may land between frames): the mask it was keyed with and its output. False when the mask
  // never held still for three frames.
  bool KeyBetweenMasks(void* inst, Stage& s, fxtest::Picture* mask, fxtest::Picture* out) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      Set(inst, kView, kMask);
      Frame(inst, s);
      *mask = s.Output();
      Set(inst, kView, kKey);
      Frame(inst, s);
      *out = s.Output();
      Set(inst, kView, kMask);
      Frame(inst, s);
      if (s.Output().rgba == mask->rgba) return true;
    }
    return false;
  }
  // KeyBetweenMasks under each of n parameter sets (set(i) sets the i-th), then the Mask view
  // under set `again` once more: masks[i] and keys[i] from the first run in which that last mask
  // equals masks[again], so that no new analysis result landed in the whole run. False when no
  // run of 20 did.
  bool KeysUnderOneMask(void* inst, Stage& s, int n, const std::function<void(int)>& set,
                        int again, fxtest::Picture* masks, fxtest::Picture* keys) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      for (int i = 0; i < n; ++i) {
        set(i);
        if (!KeyBetweenMasks(inst, s, &masks[i], &keys[i])) return false;
      }
      set(again);
      Set(inst, kView, kMask);
      Frame(inst, s);
      if (s.Output().rgba == masks[again].rgba) return true;
    }
    return false;
  }

  void* lib = nullptr;
  host::PlugMain plugMain = nullptr;
};

TEST_F(KeyModule, MaskCoversThePersonAndKeyAlphaIsTheMask) {
  Stage s(Photo());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  fxtest::Picture mask = SettledMask(inst, s);
  for (Rect r : {kFace, kChest}) EXPECT_GT(Mean(mask, r, 0), 0.8) << r.x0 << "," << r.y0;
  for (Rect r : {kWall, kFlag}) EXPECT_LT(Mean(mask, r, 0), 0.2) << r.x0 << "," << r.y0;
  EXPECT_EQ(Mean(mask, Rect{0, 0, s.w, s.h}, 3), 1.0) << "the Mask view is opaque";

  // Key between two equal masks (a new analysis result may land between frames): its alpha is
  // the mask and its colour the input scaled by it (premultiplied).
  fxtest::Picture m0, key;
  ASSERT_TRUE(KeyBetweenMasks(inst, s, &m0, &key)) << "the mask never held still for three frames";
  int worst = 0;
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      ASSERT_EQ(key.At(x, y)[3], m0.At(x, y)[0]) << x << "," << y;
      // Premultiplied: the opaque input's colour scaled by the mask.
      const int a = key.At(x, y)[3];
      for (int c = 0; c < 3; ++c) {
        worst = std::max(worst, std::abs(key.At(x, y)[c] - Photo().At(x, y)[c] * a / 255));
      }
    }
  }
  EXPECT_LE(worst, 2) << "keyed colour differs from the input";
  Deinstantiate(inst, s);
}

TEST_F(KeyModule, OverlayOutlinesPersonHeadAndFace) {
  Stage s(Photo());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  SettledMask(inst, s);
  Set(inst, kView, kOverlay);
  fxtest::Picture out;
  Rect face{0, 0, -1, -1};
  // The face is searched in a crop taken after the first result with a person: a few analyses.
  Paced(inst, s, 600, [&] {
    out = s.Output();
    face = Find(out, 255, 51, 204);
    return face.x1 > face.x0;
  });
  // Half a second more for the smoothed measures to settle on the latest results.
  Paced(inst, s, 15, [] { return false; });
  out = s.Output();
  face = Find(out, 255, 51, 204);
  const Rect box = Find(out, 51, 255, 77);
  const Rect head = Find(out, 255, 217, 26);
  ASSERT_LT(box.x0, box.x1) << "no person box";
  ASSERT_LT(head.x0, head.x1) << "no head circle";
  ASSERT_LT(face.x0, face.x1) << "no face box";
  // The person box holds the face and the suit and leaves the wall beside the hair out of the
  // top; the face box sits on the face, the head circle around the top of the head.
  EXPECT_TRUE(Contains(box, 225, 120) && Contains(box, 200, 380));
  EXPECT_LT(box.y0, 60);
  EXPECT_TRUE(Contains(face, 225, 120)) << face.x0 << "," << face.y0 << " " << face.x1 << ","
                                        << face.y1;
  EXPECT_LT(face.x1 - face.x0, 200);
  EXPECT_TRUE(Contains(head, 225, 80)) << head.x0 << "," << head.y0 << " " << head.x1 << ","
                                       << head.y1;
  EXPECT_LT(head.y1, 200) << "the head circle stays on the head";
  // Outside the person the picture is darkened to 35 %, inside it is untouched.
  const fxtest::Picture& in = Photo();
  EXPECT_NEAR(Mean(out, kWall, 1), 0.35 * Mean(in, kWall, 1), 0.03);
  EXPECT_NEAR(Mean(out, kChest, 0), Mean(in, kChest, 0), 0.03);
  Deinstantiate(inst, s);
}

// Draw modes a host leaves set between frames change neither the picture the analysis sees nor
// the mask drawn from it: the settled mask equals the one under clean state (but for the few
// pixels that a later analysis result may move).
TEST_F(KeyModule, HostDrawModesLeaveTheMaskAsUnderCleanState) {
  Stage s(Photo());
  void* clean = Instantiate(s);
  ASSERT_NE(clean, nullptr);
  const fxtest::Picture reference = SettledMask(clean, s);
  Deinstantiate(clean, s);
  const struct {
    const char* name;
    std::function<void()> set, clear;
  } cases[] = {
      {"clip control upper left", [] { glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE); },
       [] { glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE); }},
      {"polygon mode line", [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); },
       [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
      {"draw buffer none", [&s] {
         glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
         glDrawBuffer(GL_NONE);
       },
       [&s] {
         glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
         glDrawBuffer(GL_COLOR_ATTACHMENT0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* inst = Instantiate(s);
    ASSERT_NE(inst, nullptr);
    const fxtest::Picture mask = SettledMask(inst, s, c.set);
    c.clear();
    Deinstantiate(inst, s);
    int differ = 0;
    for (size_t i = 0; i < mask.rgba.size(); i += 4) {
      differ += std::abs(mask.rgba[i] - reference.rgba[i]) > 64 ? 1 : 0;
    }
    EXPECT_LT(differ, s.w * s.h / 100) << "mask pixels far from the clean mask";
  }
}

// "Whole Frame" masks everything at once; "Input Alpha" takes the input's alpha (here a picture
// whose background is transparent), without waiting for any analysis.
// The photo with an alpha matte: opaque in a disc of radius 150 about the centre, clear in the
// 64 columns on the left, 100 of 255 elsewhere.
fxtest::Picture MattedPhoto() {
  fxtest::Picture cut = Photo();
  for (int y = 0; y < cut.height; ++y) {
    for (int x = 0; x < cut.width; ++x) {
      const int dx = x - 256, dy = y - 256;
      cut.rgba[(static_cast<size_t>(y) * cut.width + x) * 4 + 3] =
          dx * dx + dy * dy < 150 * 150 ? 255 : (x < 64 ? 0 : 100);
    }
  }
  return cut;
}

TEST_F(KeyModule, WholeFrameAndInputAlpha) {
  Stage s(MattedPhoto());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  Set(inst, kView, kMask);
  struct Case {
    float person;
    Rect where;
    double expected;
  } cases[] = {
      {3, Rect{0, 0, 512, 512}, 1.0},
      {2, Rect{230, 230, 280, 280}, 1.0},
      {2, Rect{0, 0, 40, 512}, 0.0},
      {2, Rect{450, 0, 512, 40}, 100.0 / 255.0},
      {3, Rect{0, 0, 512, 512}, 1.0},  // and back
  };
  for (const Case& c : cases) {
    Set(inst, kPerson, c.person);
    Frame(inst, s);
    EXPECT_NEAR(Mean(s.Output(), c.where, 0), c.expected, 1.0 / 255.0)
        << "person " << c.person << " at " << c.where.x0 << "," << c.where.y0;
  }
  Deinstantiate(inst, s);
}

// Largest difference of the colour channels (and alpha) of out from the input over the pixels
// whose mask byte satisfies keep(); -1 when there is none.
template <class Keep>
int WorstDifference(const fxtest::Picture& out, const fxtest::Picture& in,
                    const fxtest::Picture& mask, Keep keep) {
  int worst = -1;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      if (!keep(mask.At(x, y)[0])) continue;
      for (int c = 0; c < 4; ++c) {
        worst = std::max(worst, std::abs(out.At(x, y)[c] - in.At(x, y)[c]));
      }
    }
  }
  return worst;
}

// Black and Green fill exactly their colour, opaque, where the mask is 0 (and through its lowest
// 5 %); Blur changes the background. Person pixels (mask above 0.95) are the input in every mode,
// with Invert too, where the fill takes the person's place and the background stays.
TEST_F(KeyModule, BackgroundFillsKeepThePersonAndFillTheRest) {
  Stage s(Photo());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  SettledMask(inst, s);
  const fxtest::Picture& in = Photo();
  struct Case {
    int background;
    bool invert;
    uint8_t fill[4];  // expected where the filled region's mask is 0; alpha 0: not a flat colour
  } cases[] = {
      {kBlack, false, {0, 0, 0, 255}},
      {kGreen, false, {0, 177, 64, 255}},
      {kBlurred, false, {0, 0, 0, 0}},
      {kGreen, true, {0, 177, 64, 255}},
      {kBlurred, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "background " << c.background << " invert " << c.invert);
    Set(inst, kBackground, static_cast<float>(c.background));
    Set(inst, kInvert, c.invert ? 1.0f : 0.0f);
    fxtest::Picture mask, out;
    ASSERT_TRUE(KeyBetweenMasks(inst, s, &mask, &out)) << "the mask never held still";
    // The Mask view shows the mask after Invert: the kept part is white.
    auto kept = [](int m) { return m > 0.95 * 255; };
    auto filled = [](int m) { return m < 0.05 * 255; };
    EXPECT_LE(WorstDifference(out, in, mask, kept), 1) << "kept pixels differ from the input";
    int filledPixels = 0, wrong = 0;
    double change = 0.0;
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) {
        if (!filled(mask.At(x, y)[0])) continue;
        ++filledPixels;
        const uint8_t* o = out.At(x, y);
        if (c.fill[3] != 0) {
          wrong += std::memcmp(o, c.fill, 4) != 0 ? 1 : 0;
        } else {
          EXPECT_EQ(o[3], 255) << x << "," << y;
          for (int k = 0; k < 3; ++k) change += std::abs(o[k] - in.At(x, y)[k]);
        }
      }
    }
    EXPECT_GT(filledPixels, s.w * s.h / 10) << "too few filled pixels to judge";
    EXPECT_EQ(wrong, 0) << "of " << filledPixels << " filled pixels";
    if (c.fill[3] == 0) {
      EXPECT_GT(change / (3.0 * filledPixels), 2.0) << "the blur leaves the background as it was";
    }
  }
  Deinstantiate(inst, s);
}

// The background blur is weighted by the background mask: next to the person it shows the
// background's own colours, not the person's smeared outwards. Compared on the background pixels
// near the person with two blurs of the input on the CPU (Gaussian of the same reach), one
// weighted by 1 - mask and one not, the output is far closer to the weighted one.
TEST_F(KeyModule, BlurDoesNotSmearThePersonIntoTheBackground) {
  Stage s(Photo());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  SettledMask(inst, s);
  Set(inst, kBackground, kBlurred);
  Set(inst, kBlur, 1.0f);
  fxtest::Picture mask, out;
  ASSERT_TRUE(KeyBetweenMasks(inst, s, &mask, &out)) << "the mask never held still";
  Deinstantiate(inst, s);

  const fxtest::Picture& in = Photo();
  // 100 %: radius 3 % of 512 lines, 15.4 pixels; sigma a third of it (the layer's box and spline
  // make 5.1), rounded up.
  const double sigma = 5.5;
  const int reach = 16;
  double toWeighted = 0.0, toPlain = 0.0;
  int near = 0;
  for (int y = reach; y < s.h - reach; y += 3) {
    for (int x = reach; x < s.w - reach; x += 3) {
      if (mask.At(x, y)[0] != 0) continue;
      bool besidePerson = false;
      for (int d = -8; d <= 8 && !besidePerson; ++d) {
        besidePerson = mask.At(x + d, y)[0] == 255 || mask.At(x, y + d)[0] == 255;
      }
      if (!besidePerson) continue;
      double w[2] = {0.0, 0.0}, sum[2][3] = {};
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const double g = std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
          const double bg = g * (1.0 - mask.At(x + dx, y + dy)[0] / 255.0);
          w[0] += bg;
          w[1] += g;
          for (int c = 0; c < 3; ++c) {
            sum[0][c] += bg * in.At(x + dx, y + dy)[c];
            sum[1][c] += g * in.At(x + dx, y + dy)[c];
          }
        }
      }
      for (int c = 0; c < 3; ++c) {
        toWeighted += std::abs(out.At(x, y)[c] - sum[0][c] / w[0]);
        toPlain += std::abs(out.At(x, y)[c] - sum[1][c] / w[1]);
      }
      ++near;
    }
  }
  ASSERT_GT(near, 50) << "too few background pixels beside the person";
  toWeighted /= 3.0 * near;
  toPlain /= 3.0 * near;
  EXPECT_LT(toWeighted, 3.0) << "mean distance to the weighted blur";
  EXPECT_LT(toWeighted, 0.25 * toPlain) << "mean distance to the weighted blur " << toWeighted
                                      << ", to the plain blur " << toPlain;
}

// The blurred layer is as coarse as the radius allows (8 pixels a texel at 100 % here) and uses
// part of its texture: to the frame's edges (an odd size, so the last texels cover part of a
// block) the blur of a flat picture is that picture, whatever the radius, also right after a
// finer or coarser layer of another colour.
// "Whole Frame" with Invert makes the whole frame background, without waiting for an analysis.
TEST_F(KeyModule, BlurOfAFlatPictureIsThatPictureToTheEdges) {
  auto flat = [](uint8_t r, uint8_t g, uint8_t b) {
    fxtest::Picture p;
    p.width = 403;
    p.height = 541;
    p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
      p.rgba[i] = r;
      p.rgba[i + 1] = g;
      p.rgba[i + 2] = b;
      p.rgba[i + 3] = 255;
    }
    return p;
  };
  const fxtest::Picture pictures[2] = {flat(200, 40, 90), flat(20, 160, 230)};
  Stage stages[2] = {Stage(pictures[0]), Stage(pictures[1])};
  void* inst = Instantiate(stages[0]);
  ASSERT_NE(inst, nullptr);
  Set(inst, kPerson, 3.0f);
  Set(inst, kInvert, 1.0f);
  Set(inst, kBackground, kBlurred);
  const struct {
    int picture;
    float blur;
  } cases[] = {{0, 0.02f}, {1, 1.0f}, {0, 0.3f}, {1, 0.02f}, {0, 0.6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "picture " << c.picture << " blur " << c.blur);
    Set(inst, kBlur, c.blur);
    Stage& s = stages[c.picture];
    Frame(inst, s);
    const fxtest::Picture out = s.Output();
    int wrong = 0;
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) {
        for (int k = 0; k < 4; ++k) {
          wrong += std::abs(out.At(x, y)[k] - pictures[c.picture].At(x, y)[k]) > 1 ? 1 : 0;
        }
      }
    }
    const uint8_t* corner = out.At(s.w - 1, s.h - 1);
    EXPECT_EQ(wrong, 0) << "channels off by more than 1; the far corner is " << int(corner[0])
                        << "," << int(corner[1]) << "," << int(corner[2]);
  }
  Deinstantiate(inst, stages[0]);
}

// The blur weights by the analysis mask its frame's mask was refined from, and only then: in the
// first frame after a switch to "Whole Frame", which has no analysis, it is the blur of a fresh
// instance that never had one, not one weighted by the last analysis of the person.
TEST_F(KeyModule, WholeFrameBlurRightAfterAnAnalysisUsesNone) {
  Stage s(Photo());
  auto wholeFrameBlur = [&](void* inst) {
    Set(inst, kView, kKey);
    Set(inst, kPerson, 3.0f);
    Set(inst, kInvert, 1.0f);
    Set(inst, kBackground, kBlurred);
    Set(inst, kBlur, 1.0f);
    Frame(inst, s);
    return s.Output();
  };
  void* fresh = Instantiate(s);
  ASSERT_NE(fresh, nullptr);
  const fxtest::Picture expected = wholeFrameBlur(fresh);
  Deinstantiate(fresh, s);

  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  SettledMask(inst, s);
  const fxtest::Picture out = wholeFrameBlur(inst);
  Deinstantiate(inst, s);
  int differ = 0;
  for (size_t i = 0; i < out.rgba.size(); ++i) differ += out.rgba[i] != expected.rgba[i] ? 1 : 0;
  EXPECT_EQ(differ, 0) << "channels unlike the blur without an analysis";
}

// Invert swaps the mask (the Mask view shows 255 - mask) and, in the Transparent background, keeps
// the background and cuts the person out.
TEST_F(KeyModule, InvertSwapsPersonAndBackground) {
  Stage s(Photo());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  SettledMask(inst, s);
  fxtest::Picture masks[2], keys[2];  // Invert off, on
  ASSERT_TRUE(KeysUnderOneMask(
      inst, s, 2, [&](int i) { Set(inst, kInvert, static_cast<float>(i)); }, 0, masks, keys))
      << "the mask never held still";
  const fxtest::Picture &mask = masks[0], &inverted = masks[1], &invertedKey = keys[1];
  int wrongMask = 0, wrongAlpha = 0;
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      wrongMask += inverted.At(x, y)[0] != 255 - mask.At(x, y)[0] ? 1 : 0;
      wrongAlpha += invertedKey.At(x, y)[3] != 255 - mask.At(x, y)[0] ? 1 : 0;
    }
  }
  EXPECT_EQ(wrongMask, 0);
  EXPECT_EQ(wrongAlpha, 0);
  EXPECT_LT(Mean(invertedKey, kFace, 3), 0.2) << "the person is cut out";
  EXPECT_GT(Mean(invertedKey, kFlag, 3), 0.8) << "the background stays";
  Deinstantiate(inst, s);
}

// Choke at its high end strictly shrinks the mask (fewer pixels above one half), at its low end
// strictly grows it; its default leaves the framework's mask exactly as it is (the Key view's
// alpha equals the mask, as without a choke, and a choke set and reset changes nothing).
TEST_F(KeyModule, ChokeShrinksAndGrowsTheMask) {
  Stage s(Photo());
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  SettledMask(inst, s);
  auto area = [&](const fxtest::Picture& m) {
    long n = 0;
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) n += m.At(x, y)[0] > 127 ? 1 : 0;
    }
    return n;
  };
  fxtest::Picture mask[3], key[3];
  const float chokes[3] = {1.0f, 0.5f, 0.0f};
  ASSERT_TRUE(KeysUnderOneMask(
      inst, s, 3, [&](int i) { Set(inst, kChoke, chokes[i]); }, 1, mask, key))
      << "the mask never held still";
  const long shrunk = area(mask[0]), plain = area(mask[1]), grown = area(mask[2]);
  EXPECT_LT(shrunk, plain);
  EXPECT_GT(grown, plain);
  // 6 pixels at 1080 lines are 2.8 at 512: the mask's edge moves by about that.
  EXPECT_GT(plain - shrunk, 1000) << shrunk << " of " << plain;
  EXPECT_GT(grown - plain, 1000) << grown << " of " << plain;
  int wrong = 0;
  for (int y = 0; y < s.h; ++y) {
    for (int x = 0; x < s.w; ++x) {
      for (int i = 0; i < 3; ++i) wrong += key[i].At(x, y)[3] != mask[i].At(x, y)[0] ? 1 : 0;
    }
  }
  EXPECT_EQ(wrong, 0) << "the Key view's alpha is the choked mask";
  Deinstantiate(inst, s);
}

int LivePrograms() { return fxtest::CountLiveObjects().programs; }

// Instances on one context share their program objects, yet each draws its own picture: two keys
// with different Background, Blur, Invert and Choke drawn in turn give exactly what each gives
// alone, also once the other is gone. The programs live while any instance does and go with the
// last. The mask is the input's alpha, so that every frame is the same.
TEST_F(KeyModule, InstancesOnOneContextShareProgramsAndKeepTheirPictures) {
  Stage s(MattedPhoto());
  struct Look {
    float background, blur, invert, choke;
  } const looks[2] = {{kBlack, 0.0f, 0.0f, 0.9f}, {kBlurred, 0.7f, 1.0f, 0.1f}};
  auto set = [&](void* inst, const Look& look) {
    Set(inst, kPerson, 2.0f);  // Input Alpha
    Set(inst, kView, kKey);
    Set(inst, kBackground, look.background);
    Set(inst, kBlur, look.blur);
    Set(inst, kInvert, look.invert);
    Set(inst, kChoke, look.choke);
  };
  const int before = LivePrograms();
  fxtest::Picture alone[2];
  int programs = 0;
  for (int i = 0; i < 2; ++i) {
    void* inst = Instantiate(s);
    ASSERT_NE(inst, nullptr);
    set(inst, looks[i]);
    Frame(inst, s);
    alone[i] = s.Output();
    programs = LivePrograms() - before;
    Deinstantiate(inst, s);
    EXPECT_EQ(LivePrograms(), before) << "alone, instance " << i;
  }
  ASSERT_NE(alone[0].rgba, alone[1].rgba);
  EXPECT_GT(programs, 0);

  void* inst[2] = {Instantiate(s), Instantiate(s)};
  ASSERT_NE(inst[0], nullptr);
  ASSERT_NE(inst[1], nullptr);
  set(inst[0], looks[0]);
  set(inst[1], looks[1]);
  EXPECT_EQ(LivePrograms() - before, programs) << "each instance has programs of its own";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) {
      s.ClearOutput();
      Frame(inst[i], s);
      EXPECT_TRUE(s.Output().rgba == alone[i].rgba) << "round " << round << ", instance " << i;
    }
  }
  Deinstantiate(inst[0], s);
  EXPECT_EQ(LivePrograms() - before, programs);
  s.ClearOutput();
  Frame(inst[1], s);
  EXPECT_TRUE(s.Output().rgba == alone[1].rgba) << "after the other instance is gone";
  Deinstantiate(inst[1], s);
  EXPECT_EQ(LivePrograms(), before);
}

// Two instances on one thread each run a worker of their own; both find the person; taking the
// instances down ends both workers (each on its own, soon after the call returned).
TEST_F(KeyModule, TwoInstancesEachWithItsWorker) {
  Stage s(Photo());
  const int threads = fxtest::CountThreads();
  void* a = Instantiate(s);
  void* b = Instantiate(s);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(fxtest::CountThreads(), threads) << "no thread before the first frame";
  Set(a, kView, kMask);
  Set(b, kView, kMask);
  double faceA = 0.0, faceB = 0.0;
  int frames = 0;
  Paced(a, s, 600, [&] {
    faceA = Mean(s.Output(), kFace, 0);
    Frame(b, s);
    faceB = Mean(s.Output(), kFace, 0);
    return ++frames >= 30 && faceA > 0.8 && faceB > 0.8;
  });
  EXPECT_EQ(fxtest::CountThreads(), threads + 2);
  EXPECT_GT(faceA, 0.8);
  EXPECT_GT(faceB, 0.8);
  Deinstantiate(a, s);
  EXPECT_TRUE(ThreadsDropTo(threads + 1));
  Deinstantiate(b, s);
  EXPECT_TRUE(ThreadsDropTo(threads));
}

// Two render threads, each with a context and an instance of its own, draw their first frames at
// the same moment, so both start the first workers of the process at once (and pin the module).
// Meant for ThreadSanitizer.
TEST_F(KeyModule, TwoRenderThreadsStartTheirFirstWorkersAtOnce) {
  std::mutex setup;  // one context creation at a time
  std::atomic<int> ready{0};
  uint32_t results[2] = {1, 1};
  auto render = [&](int i) {
    fxhost::EglContext context;
    std::string error;
    bool made = false;
    {
      std::lock_guard<std::mutex> lock(setup);
      made = context.Create(&error);
    }
    if (!made) {
      ADD_FAILURE() << error;
      ready.fetch_add(1);
      return;
    }
    {
      Stage s(Photo());
      host::Viewport vp{0, 0, static_cast<uint32_t>(s.w), static_cast<uint32_t>(s.h)};
      void* inst = plugMain(code::InstantiateGL, host::P(&vp), nullptr).p;
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      uint32_t failed = 0;
      for (int frame = 0; frame < 3; ++frame) {
        glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
        glViewport(0, 0, s.w, s.h);
        failed |= plugMain(code::ProcessGL, host::P(&s.process), inst).u;
      }
      failed |= plugMain(code::DeinstantiateGL, host::U(0), inst).u;
      results[i] = failed;
    }
    context.Destroy();
  };
  std::thread a(render, 0), b(render, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
}

// An instance that is not drawn for a few seconds holds no thread; its next frames start a worker
// again, which finds the person again.
TEST_F(KeyModule, IdleInstanceHoldsNoThread) {
  Stage s(Photo());
  const int threads = fxtest::CountThreads();
  void* inst = Instantiate(s);
  ASSERT_NE(inst, nullptr);
  fxtest::Picture mask = SettledMask(inst, s);
  EXPECT_GT(Mean(mask, kFace, 0), 0.8);
  EXPECT_EQ(fxtest::CountThreads(), threads + 1);
  EXPECT_TRUE(ThreadsDropTo(threads)) << "the worker stays while no frame comes";
  mask = SettledMask(inst, s);
  EXPECT_GT(Mean(mask, kFace, 0), 0.8);
  EXPECT_EQ(fxtest::CountThreads(), threads + 1);
  Deinstantiate(inst, s);
  EXPECT_TRUE(ThreadsDropTo(threads));
}

// Instances made and dropped while their workers analyse: nothing stays behind (GL names at
// once, worker threads soon after; bytes under the leak checker), and every call keeps the GL
// state contract.
TEST_F(KeyModule, CyclesWhileWorkersRunLeakNothing) {
  Stage s(Photo());
  const int threads = fxtest::CountThreads();
  const fxtest::LiveObjects objects = fxtest::CountLiveObjects();
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    void* inst = Instantiate(s);
    ASSERT_NE(inst, nullptr);
    Set(inst, kView, static_cast<float>(cycle % 3));
    Set(inst, kPerson, static_cast<float>(cycle % 2));  // Auto and AI Person both analyse
    int frames = 0;
    Paced(inst, s, 3 + cycle % 4, [&] { return ++frames > 1 && fxtest::CountThreads() > threads; });
    EXPECT_EQ(fxtest::CountThreads(), threads + 1);
    Deinstantiate(inst, s);
    ASSERT_EQ(fxtest::CountLiveObjects(), objects);
    ASSERT_TRUE(ThreadsDropTo(threads));
  }
}

}  // namespace
