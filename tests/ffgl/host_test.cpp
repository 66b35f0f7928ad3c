// The built module as a host drives it: dlopen, then plugMain alone, in the order hosts use
// (load, info, initialise, parameters, instantiate with a GL context, frames, teardown, unload),
// plus the misuses hosts are known to commit. Declarations come from the host side
// (tools/common/ffgl_abi.h), not from the plug-in's own layer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"
#include "tests/support/threads.h"
#include "tools/common/ffgl_abi.h"

namespace {

using host::Mixed;
namespace code = host::code;

// Global because the callback type is a bare function pointer with no argument for user data.
std::vector<std::string> g_log;
void CollectLog(const char* line) { g_log.emplace_back(line); }

using host::P;
using host::U;

Mixed FloatArg(float f) { return U(host::FloatBits(f)); }
float AsFloat(Mixed m) { return host::BitsFloat(m.u); }

// Each case does its own dlopen, entry point lookup and dlclose with the base fixture's GL set-up
// already done. The helpers wrap one plugMain call each and turn the interface's failure values
// into something a test can compare.
class Module : public fxtest::GlTest {
 protected:
  void SetUp() override {
    fxtest::GlTest::SetUp();
    lib = dlopen(FX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    plugMain = reinterpret_cast<host::PlugMain>(dlsym(lib, "plugMain"));
    auto setLog = reinterpret_cast<host::SetLogCallbackFn>(dlsym(lib, "SetLogCallback"));
    ASSERT_NE(plugMain, nullptr);
    ASSERT_NE(setLog, nullptr);
    g_log.clear();  // each case sees only its own lines, whatever ran before it in the process
    setLog(CollectLog);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so lib is still null here when
    // dlopen failed.
    if (lib != nullptr) {
      // Sent in every case, also in those that never sent InitialiseV2, so the module has to
      // accept it without a matching initialise.
      EXPECT_EQ(Call(code::Deinitialise), 0u);
      dlclose(lib);
    }
  }

  uint32_t Call(uint32_t c, Mixed in = U(0), void* instance = nullptr) {
    return plugMain(c, in, instance).u;
  }
  void* CallPtr(uint32_t c, Mixed in = U(0), void* instance = nullptr) {
    return plugMain(c, in, instance).p;
  }
  std::string Group(uint32_t param, uint32_t maxToWrite = 64) {
    // One byte more than the default limit of 64. The module writes no terminating zero, so the
    // cleared buffer supplies it; a caller passing a larger maxToWrite would have to enlarge the
    // buffer.
    char buf[65];
    std::memset(buf, 0, sizeof buf);
    host::StringRequest r{param, buf, maxToWrite};
    if (Call(code::Group, P(&r)) != 0) return "<fail>";
    return std::string(buf);
  }

  void* Instantiate(uint32_t w, uint32_t h) {
    host::Viewport vp{0, 0, w, h};
    void* inst = CallPtr(code::InstantiateGL, P(&vp));
    // Failure arrives as the non-null kFailPtr, so it is mapped to null here and the tests can
    // check for a single value.
    if (reinterpret_cast<uintptr_t>(inst) == host::kFailPtr) return nullptr;
    return inst;
  }
  bool SetParam(void* inst, uint32_t index, float v) {
    host::SetParam s{index, FloatArg(v)};
    return Call(code::SetParam, P(&s), inst) == 0;
  }
  // A failed call answers 0xFFFFFFFF, which as a float is a NaN and equals nothing. Tests that
  // expect a failure therefore compare the raw reply of Call with kFail.
  float GetParam(void* inst, uint32_t index) {
    return AsFloat(plugMain(code::GetParam, U(index), inst));
  }
  // Needs a live instance and a valid index. Without an instance the reply is kFailPtr, which
  // passes the null check and would then be read as a string.
  std::string Display(void* inst, uint32_t index) {
    auto* s = static_cast<const char*>(CallPtr(code::ParamDisplay, U(index), inst));
    return s != nullptr ? std::string(s) : "<null>";
  }

  void* lib = nullptr;
  host::PlugMain plugMain = nullptr;
};

// A picture and an output of the same size, as a host would hand them over.
struct Frames {
  Frames(int w, int h, const std::vector<uint8_t>& rgba, int allocW = 0, int allocH = 0) {
    // Zero means no padding: the texture is then exactly as large as the picture.
    allocW = allocW > 0 ? allocW : w;
    allocH = allocH > 0 ? allocH : h;
    // Bytes outside the picture hold 77, so sampling beyond the used part changes the result. The
    // rows below are copied one at a time because the two strides differ: 48 * 4 = 192 bytes go
    // into rows of 64 * 4 = 256.
    std::vector<uint8_t> padded(static_cast<size_t>(allocW) * allocH * 4, 77);
    for (int y = 0; y < h; ++y)
      std::memcpy(&padded[(static_cast<size_t>(y) * allocW) * 4], &rgba[static_cast<size_t>(y) * w * 4],
                  static_cast<size_t>(w) * 4);
    in = fxtest::MakeRgba8Texture(allocW, allocH, padded.data(), nullptr);
    out = fxtest::MakeRgba8Texture(w, h, nullptr, &fbo);
    tex = host::Texture{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                        static_cast<uint32_t>(allocW), static_cast<uint32_t>(allocH), in};
    inputs[0] = &tex;
    // process points to inputs and inputs to tex, all inside this object, so it must not move and
    // has to outlive the calls that receive it.
    process = host::Process{1, inputs, fbo};
  }
  ~Frames() {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &in);
    glDeleteTextures(1, &out);
  }
  GLuint in = 0, out = 0, fbo = 0;
  host::Texture tex{};
  host::Texture* inputs[1] = {nullptr};
  host::Process process{};
};

std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      // Runs from 128 to 255, so no pixel is fully transparent. At x = 20, y = 1 it is 128 + 140 %
      // 128 = 140, and the colours become 100 * 140 / 255 = 54, 9 * 140 / 255 = 4 and 63 * 140 /
      // 255 = 34.
      const uint8_t a = static_cast<uint8_t>(128 + (x * 7) % 128);
      p[0] = static_cast<uint8_t>((x * 5) % 256 * a / 255);  // premultiplied
      p[1] = static_cast<uint8_t>((y * 9) % 256 * a / 255);
      p[2] = static_cast<uint8_t>(((x + y) * 3) % 256 * a / 255);
      p[3] = a;
    }
  }
  return px;
}

TEST_F(Module, InfoAndCapabilities) {
  auto* info = static_cast<const host::Info*>(CallPtr(code::GetInfo));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->apiMajor, 2u);
  EXPECT_EQ(info->apiMinor, 1u);
  EXPECT_EQ(std::string(info->id, 4), "Tq58");
  // The explicit length makes the comparison cover the zero padding too; a string built from the
  // literal alone would end at the first zero.
  EXPECT_EQ(std::string(info->name, 16), std::string("Zybrantoluxe\0\0\0\0", 16));
  EXPECT_EQ(info->type, 0u);

  auto* ext = static_cast<const host::ExtendedInfo*>(CallPtr(code::ExtendedInfo));
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->major, 1u);
  EXPECT_EQ(ext->minor, 0u);
  ASSERT_NE(ext->description, nullptr);
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
  // and the rest of the description may change freely.
  EXPECT_EQ(std::string(ext->description).rfind("Radiograph look: steep negative", 0), 0u);
  ASSERT_NE(ext->about, nullptr);
  EXPECT_GT(std::strlen(ext->about), 0u);

  // The answer is a plain 1 or 0, and a capability the module lacks is no failure. Number 16,
  // denied here, is also the one that EnableCap refuses on an instance.
  EXPECT_EQ(Call(code::Caps, U(5)), 1u);
  EXPECT_EQ(Call(code::Caps, U(10)), 1u);
  EXPECT_EQ(Call(code::Caps, U(11)), 1u);
  EXPECT_EQ(Call(code::Caps, U(16)), 0u);
  EXPECT_EQ(Call(code::Caps, U(4)), 0u);
  EXPECT_EQ(CallPtr(code::ShortName), nullptr);
}

TEST_F(Module, ParametersAnswerBeforeAndAfterInitialise) {
  // A row's position is its parameter index. Type 11 marks the one option parameter, index 4,
  // which has three elements; the others report a single element.
  struct Row {
    const char* name;
    uint32_t type;
    float def;
    const char* group;
  } rows[] = {
      {"Curve", 10, 0.0f, "Look"},     {"Bone Glow", 10, 0.3f, "Look"},
      {"Contrast", 10, 0.6f, "Look"},  {"Brightness", 10, 0.5f, "Look"},
      {"Tint", 11, 0.0f, "Look"},      {"Grid", 10, 0.4f, "Look"},
      {"Scanlines", 10, 0.55f, "Look"}, {"Mix", 10, 1.0f, "Mix"},
  };
  // Metadata works before initialise, after it, after initialising twice and after the
  // (idempotent) de-initialise.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    if (round == 1 || round == 2) {
      EXPECT_EQ(Call(code::InitialiseV2), 0u);
    }
    if (round == 3) {
      EXPECT_EQ(Call(code::Deinitialise), 0u);
      EXPECT_EQ(Call(code::Deinitialise), 0u);
    }
    ASSERT_EQ(Call(code::NumParams), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(rows[i].name);
      auto* name = static_cast<const char*>(CallPtr(code::ParamName, U(i)));
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, rows[i].name);
      EXPECT_EQ(Call(code::ParamType, U(i)), rows[i].type);
      // Exact equality holds because the reply carries the float's bits in an integer and nothing
      // is converted on the way.
      EXPECT_EQ(AsFloat(plugMain(code::ParamDefault, U(i), nullptr)), rows[i].def);
      EXPECT_EQ(Group(i), rows[i].group);
      EXPECT_EQ(Call(code::Usage, U(i)), 0u);
      EXPECT_EQ(Call(code::Visibility, U(i)), 1u);
      EXPECT_EQ(Call(code::NumElements, U(i)), rows[i].type == 11 ? 3u : 1u);
    }
  }

  const char* tint[] = {"Grey", "Cold Blue", "Film Green"};
  for (uint32_t e = 0; e < 3; ++e) {
    // The pair names parameter 4 and one of its elements. An element's value is its index as a
    // float, which is why the range checked below ends at 2 and not at 1.
    host::Pair pair{4, e};
    auto* n = static_cast<const char*>(CallPtr(code::ElementName, P(&pair)));
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n, tint[e]);
    EXPECT_EQ(AsFloat(plugMain(code::ElementValue, P(&pair), nullptr)), static_cast<float>(e));
  }
  host::Pair beyond{4, 3};
  // The same bad element fails in two ways: a reply that is an address gives null, a reply that is
  // a number gives kFail.
  EXPECT_EQ(CallPtr(code::ElementName, P(&beyond)), nullptr);
  EXPECT_EQ(Call(code::ElementValue, P(&beyond)), host::kFail);

  // Starts with values that are wrong for both ends, so the checks pass only if the module really
  // wrote the range.
  host::Range range{0, -1.0f, -1.0f};
  EXPECT_EQ(Call(code::Range, P(&range)), 0u);
  EXPECT_EQ(range.min, 0.0f);
  EXPECT_EQ(range.max, 1.0f);
  host::Range tintRange{4, -1.0f, -1.0f};
  EXPECT_EQ(Call(code::Range, P(&tintRange)), 0u);
  EXPECT_EQ(tintRange.min, 0.0f);
  EXPECT_EQ(tintRange.max, 2.0f);
}

TEST_F(Module, BadIndicesAndBuffersFailWithoutWriting) {
  // 8 is the first index past the end. 0xFFFFFFFF would become -1 if it were narrowed to a signed
  // integer and would then slip under an upper bound check.
  for (uint32_t bad : {8u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CallPtr(code::ParamName, U(bad)), nullptr);
    EXPECT_EQ(Call(code::ParamDefault, U(bad)), host::kFail);
    EXPECT_EQ(Call(code::ParamType, U(bad)), host::kFail);
    EXPECT_EQ(Call(code::NumElements, U(bad)), host::kFail);
    EXPECT_EQ(Call(code::Usage, U(bad)), host::kFail);
    EXPECT_EQ(Call(code::Visibility, U(bad)), host::kFail);
    EXPECT_EQ(Group(bad), "<fail>");
    host::Range r{bad, 5.0f, 6.0f};
    EXPECT_EQ(Call(code::Range, P(&r)), host::kFail);
    // The value put in beforehand must survive, which shows that a failing call leaves the
    // caller's struct alone.
    EXPECT_EQ(r.min, 5.0f);
  }
  // The group buffer: at most maxToWrite bytes and never a terminating zero.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  host::StringRequest two{0, buf, 2};
  EXPECT_EQ(Call(code::Group, P(&two)), 0u);
  // With a limit of 2 only the first two letters of "Look" arrive. The third byte is still '#', so
  // no zero was added after them.
  EXPECT_EQ(std::string(buf, 8), "Lo######");
  // Room for no bytes counts as a failure, not as an empty success.
  host::StringRequest none{0, buf, 0};
  EXPECT_EQ(Call(code::Group, P(&none)), host::kFail);
  host::StringRequest nowhere{0, nullptr, 8};
  EXPECT_EQ(Call(code::Group, P(&nowhere)), host::kFail);
  EXPECT_EQ(Call(code::Group, P(nullptr)), host::kFail);
  EXPECT_EQ(Call(code::Range, P(nullptr)), host::kFail);
  EXPECT_EQ(CallPtr(code::ElementName, P(nullptr)), nullptr);

  // Retired, unassigned and unknown codes.
  for (uint32_t c : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 999u, 0xFFFFFFFFu}) {
    // 24 and 30 are the two ends of the gap in the code numbers, and 52 is the first number after
    // the highest code.
    EXPECT_EQ(Call(c), host::kFail) << "code " << c;
  }
  // Codes for what the plug-in does not have.
  host::Thumbnail thumb{7, 7, nullptr};
  // Unlike the failures above, this one does write: the size of 7 x 7 must come back as 0 x 0, so
  // a host that ignores the result finds no pixels to read.
  EXPECT_EQ(Call(code::Thumbnail, P(&thumb)), host::kFail);
  EXPECT_EQ(thumb.width, 0u);
  EXPECT_EQ(thumb.height, 0u);
  EXPECT_EQ(Call(code::NumFileExt, U(0)), 0u);
  host::Pair ext{0, 0};
  EXPECT_EQ(CallPtr(code::FileExt, P(&ext)), nullptr);
  EXPECT_EQ(Call(code::NumSeparators, U(4)), 0u);
  host::Pair sep{4, 0};
  EXPECT_EQ(Call(code::SeparatorIndex, P(&sep)), host::kFail);
}

TEST_F(Module, InstanceCallsWithoutInstanceFailSafely) {
  EXPECT_EQ(Call(code::InitialiseV2), 0u);
  // This code answers with text, yet its failure is kFailPtr and not the null that ParamName
  // gives. A host has to tell the two apart before it reads the string.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(CallPtr(code::ParamDisplay, U(0))), host::kFailPtr);
  host::SetParam s{0, FloatArg(0.5f)};
  EXPECT_EQ(Call(code::SetParam, P(&s)), host::kFail);
  EXPECT_EQ(Call(code::GetParam, U(0)), host::kFail);
  EXPECT_EQ(Call(code::ProcessGL, P(nullptr)), host::kFail);
  EXPECT_EQ(Call(code::DeinstantiateGL), host::kFail);
  host::HostInfo hi{"host", "1.0"};
  EXPECT_EQ(Call(code::HostInfo, P(&hi)), host::kFail);  // sent globally by some hosts
  EXPECT_EQ(Call(code::DisplayName, U(3)), host::kFail);  // bare index, no instance
  EXPECT_EQ(Call(code::InstantiateGL, P(nullptr)), host::kFail);
  // A valid address that InstantiateGL never returned. The call has to fail because the handle is
  // unknown, since there is no instance behind it to inspect.
  int notAnInstance = 0;
  EXPECT_EQ(Call(code::SetParam, P(&s), &notAnInstance), host::kFail);
}

TEST_F(Module, ValuesClampDisplayAndRejectNaN) {
  void* inst = Instantiate(64, 36);
  ASSERT_NE(inst, nullptr);
  for (uint32_t i = 0; i < 8; ++i) {
    // A new instance starts with the very defaults that the module reports without an instance.
    EXPECT_EQ(GetParam(inst, i), AsFloat(plugMain(code::ParamDefault, U(i), nullptr))) << i;
  }
  EXPECT_EQ(Display(inst, 0), "0 %");
  // Index 3 is shown around its middle: its default 0.5 reads "0", and the cases below give "-50"
  // for 0 and "50" for 1.
  EXPECT_EQ(Display(inst, 3), "0");
  EXPECT_EQ(Display(inst, 7), "100 %");
  EXPECT_EQ(Display(inst, 4), "0.00");

  // Finite values outside the range are accepted and clamped: 1.5 at index 3 is stored as 1.0, and
  // 2.7 at index 4 as 2.0. Within the range the option parameter is not rounded, so 1.4 stays 1.4.
  // Order matters for what follows, because the first case leaves 0.3 at index 0.
  struct Case {
    uint32_t index;
    float value;
    float stored;
    const char* display;
  } cases[] = {
      {0, 0.3f, 0.3f, "30 %"}, {3, 0.0f, 0.0f, "-50"},  {3, 1.5f, 1.0f, "50"},
      {1, -0.2f, 0.0f, "0 %"}, {4, 1.0f, 1.0f, "1.00"}, {4, 2.7f, 2.0f, "2.00"},
      {4, 1.4f, 1.4f, "1.40"}, {7, 0.5f, 0.5f, "50 %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
    EXPECT_TRUE(SetParam(inst, c.index, c.value));
    EXPECT_FLOAT_EQ(GetParam(inst, c.index), c.stored);
    EXPECT_EQ(Display(inst, c.index), c.display);
  }
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(SetParam(inst, 0, bad));
    // 0.3 is what the first case above stored. A rejected value must leave it as it was, so
    // infinity is refused here where a finite excess would be clamped.
    EXPECT_FLOAT_EQ(GetParam(inst, 0), 0.3f);
  }
  EXPECT_FALSE(SetParam(inst, 8, 0.5f));
  EXPECT_EQ(Call(code::GetParam, U(8), inst), host::kFail);
  EXPECT_EQ(Call(code::SetParam, P(nullptr), inst), host::kFail);

  // Defaults pushed back by a host change nothing.
  for (uint32_t i = 0; i < 8; ++i) {
    // Also undoes the values the cases above left behind, so the display checked next is that of
    // the default 0.55.
    EXPECT_TRUE(SetParam(inst, i, AsFloat(plugMain(code::ParamDefault, U(i), nullptr))));
  }
  EXPECT_EQ(Display(inst, 6), "55 %");

  host::Beat beat{128.0f, 2.25f};
  EXPECT_EQ(Call(code::BeatInfo, P(&beat), inst), 0u);
  EXPECT_EQ(Call(code::BeatInfo, P(nullptr), inst), host::kFail);
  double t = 12.5;
  EXPECT_EQ(Call(code::SetTime, P(&t), inst), 0u);
  EXPECT_EQ(Call(code::SetTime, P(nullptr), inst), host::kFail);
  host::HostInfo hi{"test host", nullptr};
  EXPECT_EQ(Call(code::HostInfo, P(&hi), inst), 0u);
  EXPECT_EQ(Call(code::SampleRate, U(48000), inst), 0u);
  EXPECT_EQ(Call(code::InputStatus, U(0), inst), 1u);
  // The module has a single input, so index 1 is already out of range.
  EXPECT_EQ(Call(code::InputStatus, U(1), inst), host::kFail);
  EXPECT_EQ(Call(code::EnableCap, U(16), inst), host::kFail);
  host::Events events{5, nullptr};
  EXPECT_EQ(Call(code::Events, P(&events), inst), 0u);
  // The count has to be overwritten with 0: the array is null, and a host that trusted the 5 would
  // read through it.
  EXPECT_EQ(events.count, 0u);
  char buf[4] = {'#', '#', '#', '#'};
  host::StringRequest dn{0, buf, 4};
  // Success with an untouched buffer is the answer here, so the host cannot take a zero result as
  // proof that text was written.
  EXPECT_EQ(Call(code::DisplayName, P(&dn), inst), 0u);
  EXPECT_EQ(std::string(buf, 4), "####");  // no display name: the host keeps the name

  EXPECT_EQ(Call(code::DeinstantiateGL, U(0), inst), 0u);
  // The id is stale now: every call on it fails.
  EXPECT_EQ(Call(code::GetParam, U(0), inst), host::kFail);
  // A second release must be refused, not carried out again on an instance that is gone.
  EXPECT_EQ(Call(code::DeinstantiateGL, U(0), inst), host::kFail);
}

TEST_F(Module, FramesKeepTheGlContract) {
  const int w = 48, h = 27;
  std::vector<uint8_t> px = Pattern(w, h);
  // The picture fills 48 / 64 = 0.75 of the width and 27 / 32 of the height. A module that sampled
  // the whole texture would bring in the filler and fail the exact comparison below.
  Frames f(w, h, px, 64, 32);  // used part smaller than the allocation
  void* inst = Instantiate(w, h);
  ASSERT_NE(inst, nullptr);
  // An empty string means that no violation was found. Instantiation is checked on its own, before
  // any frame has touched the state.
  EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), 0), "");

  // As the host does, the test binds the target and sets the viewport first; both have to be found
  // unchanged after each frame.
  glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
  glViewport(0, 0, w, h);
  // The smallest value that is not zero, 0.002, still belongs to the copy path. It is the same
  // float constant as in the branch below, so the comparison there includes it. 0.5 comes last to
  // show that the look returns after the copies.
  for (float mix : {1.0f, 0.0f, 0.002f, 0.5f}) {
    SCOPED_TRACE(mix);
    ASSERT_TRUE(SetParam(inst, 7, mix));
    ASSERT_EQ(Call(code::ProcessGL, P(&f.process), inst), 0u);
    fxtest::GlState s = fxtest::SnapshotGlState();
    EXPECT_EQ(fxtest::ContractViolations(s, f.fbo), "");
    EXPECT_EQ(s.viewport[0], 0);
    EXPECT_EQ(s.viewport[2], w);
    EXPECT_EQ(s.viewport[3], h);
    std::vector<uint8_t> out = fxtest::ReadPixels(f.fbo, 0, 0, w, h);
    if (mix <= 0.002f) {
      EXPECT_EQ(out, px) << "the copy path returns the input exactly";
    } else {
      EXPECT_NE(out, px);
      // The look keeps the input's alpha at full Mix.
      if (mix == 1.0f) {
        // Starts at 3 and steps by 4 to visit the alpha bytes only. The tolerance of 1 leaves room
        // for rounding in the shader's way back to 8 bits.
        for (size_t i = 3; i < out.size(); i += 4) ASSERT_NEAR(out[i], px[i], 1) << i;
      }
    }
  }

  // A failing frame changes nothing: no GL call, no state touched.
  GLuint spare = 0;
  glGenTextures(1, &spare);
  // A texture on unit 3 is a state that differs from the defaults, so a failing frame that reset
  // the active unit or the binding would be noticed.
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, spare);
  fxtest::GlState before = fxtest::SnapshotGlState();
  // Everything is valid except the texture handle, which is 0, so the handle alone must cause the
  // failure. The second request fails for having no inputs at all.
  host::Texture none{w, h, 64, 32, 0};
  host::Texture* noneList[1] = {&none};
  host::Process bad{1, noneList, f.fbo};
  host::Process empty{0, nullptr, f.fbo};
  EXPECT_EQ(Call(code::ProcessGL, P(&bad), inst), host::kFail);
  EXPECT_EQ(Call(code::ProcessGL, P(&empty), inst), host::kFail);
  fxtest::GlState after = fxtest::SnapshotGlState();
  EXPECT_EQ(after.texture2D, before.texture2D);
  EXPECT_EQ(after.activeTexture, before.activeTexture);
  // Unbinding comes before the switch to unit 0, because glBindTexture acts on the active unit and
  // the spare texture sits on unit 3.
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glDeleteTextures(1, &spare);

  EXPECT_EQ(Call(code::DeinstantiateGL, U(0), inst), 0u);
  EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), f.fbo), "");
}

// The radiograph's definition leaves subject analysis off: its instances carry the facility but
// never start its thread, whatever they draw.
TEST_F(Module, RadiographStartsNoThread) {
  const int w = 64, h = 36;
  Frames f(w, h, Pattern(w, h));
  // Taken after the context and the textures exist, so threads that a GL driver started for them
  // are already in the number and are not blamed on the instance.
  const int before = fxtest::CountThreads();
  // The test itself runs on a thread, so 0 could only mean that counting failed, and the equal
  // counts below would then prove nothing.
  ASSERT_GT(before, 0);
  void* inst = Instantiate(w, h);
  ASSERT_NE(inst, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
  glViewport(0, 0, w, h);
  for (float mix : {1.0f, 0.0f, 0.5f}) {
    ASSERT_TRUE(SetParam(inst, 7, mix));
    // Several frames for each setting, so a thread started only after the first frame is caught
    // too.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Call(code::ProcessGL, P(&f.process), inst), 0u);
    EXPECT_EQ(fxtest::CountThreads(), before) << "mix " << mix;
  }
  EXPECT_EQ(Call(code::DeinstantiateGL, U(0), inst), 0u);
  EXPECT_EQ(fxtest::CountThreads(), before);
}

TEST_F(Module, ResizeAndTwoInstances) {
  const int w = 40, h = 30;
  std::vector<uint8_t> px = Pattern(w, h);
  Frames f(w, h, px);
  void* a = Instantiate(20, 10);  // wrong size first: the host resizes
  void* b = Instantiate(w, h);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  host::Viewport vp{0, 0, w, h};
  EXPECT_EQ(Call(code::Resize, P(&vp), a), 0u);
  EXPECT_EQ(Call(code::Resize, P(nullptr), a), host::kFail);
  // The two instances get opposite settings: a is mixed out and must return the input, while b
  // keeps its default Mix of 1 and must change it. Each is then asked for the value that was set
  // only on the other.
  ASSERT_TRUE(SetParam(a, 7, 0.0f));
  ASSERT_TRUE(SetParam(b, 0, 1.0f));
  EXPECT_FLOAT_EQ(GetParam(b, 7), 1.0f);  // values are per instance
  EXPECT_FLOAT_EQ(GetParam(a, 0), 0.0f);

  ASSERT_EQ(Call(code::ProcessGL, P(&f.process), a), 0u);
  EXPECT_EQ(fxtest::ReadPixels(f.fbo, 0, 0, w, h), px);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport must match the 40 x 30 picture, not the 20 x 10 that this instance was made with.
  EXPECT_EQ(viewport[2], w);
  EXPECT_EQ(viewport[3], h);
  ASSERT_EQ(Call(code::ProcessGL, P(&f.process), b), 0u);
  EXPECT_NE(fxtest::ReadPixels(f.fbo, 0, 0, w, h), px);

  EXPECT_EQ(Call(code::DeinstantiateGL, U(0), a), 0u);
  EXPECT_EQ(Call(code::DeinstantiateGL, U(0), b), 0u);
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(g_log.empty()) << g_log.front();
}

// Instances on one context share their program objects, yet each draws its own picture: three
// looks (one mixed out, drawn by the copy program) drawn in turn give exactly what each gives
// alone, also after the others are gone; the programs go with the last instance.
TEST_F(Module, InstancesShareProgramsAndKeepTheirPictures) {
  const int w = 40, h = 30;
  Frames f(w, h, Pattern(w, h));
  // Curve, Bone Glow, Contrast, Brightness, Tint, Grid, Scanlines, Mix.
  const float looks[3][8] = {{0.2f, 0.1f, 0.3f, 0.6f, 1.0f, 0.0f, 0.0f, 1.0f},
                             {0.9f, 0.8f, 0.7f, 0.4f, 2.0f, 1.0f, 1.0f, 0.6f},
                             {0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f}};
  // The clear before each frame removes the previous picture; without it an instance that drew
  // nothing could pass with what another one left. The checks inside are EXPECT because ASSERT
  // returns without a value and would not compile in a lambda that returns one.
  auto draw = [&](void* inst) {
    glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
    glClearColor(0.2f, 0.6f, 0.4f, 4.0f / 255.0f);  // no look gives alpha 4
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(Call(code::ProcessGL, P(&f.process), inst), 0u);
    return fxtest::ReadPixels(f.fbo, 0, 0, w, h);
  };
  auto make = [&](const float* look) {
    void* inst = Instantiate(w, h);
    // The loop does not run for a null instance. The lambda returns the null instead, and the
    // callers assert on it.
    for (uint32_t i = 0; inst != nullptr && i < 8; ++i) EXPECT_TRUE(SetParam(inst, i, look[i]));
    return inst;
  };
  // Counts are compared with this starting number, since the context may hold programs that do not
  // belong to the module.
  const int before = fxtest::CountLiveObjects().programs;
  std::vector<uint8_t> alone[3];
  for (int i = 0; i < 3; ++i) {
    void* inst = make(looks[i]);
    ASSERT_NE(inst, nullptr);
    alone[i] = draw(inst);
    EXPECT_EQ(Call(code::DeinstantiateGL, U(0), inst), 0u);
  }
  // Each instance was released before the next was made, so any program that outlived its last
  // user would show up here.
  EXPECT_EQ(fxtest::CountLiveObjects().programs, before);
  // If the looks gave equal pictures, an instance drawing with another's values would go unnoticed
  // below.
  ASSERT_NE(alone[0], alone[1]);

  void* inst[3] = {make(looks[0]), make(looks[1]), make(looks[2])};
  for (void* i : inst) ASSERT_NE(i, nullptr);
  // One copy and one look program for all three.
  EXPECT_EQ(fxtest::CountLiveObjects().programs, before + 2);
  for (int round = 0; round < 2; ++round) {
    // Instance 1 is drawn both after 0 and after the copying 2, and the second round starts with 0
    // after 1. Values left in the shared program by the previous instance would change one of
    // these pictures.
    for (int i : {0, 1, 2, 1}) EXPECT_EQ(draw(inst[i]), alone[i]) << round << " " << i;
  }
  for (int gone = 0; gone < 3; ++gone) {
    EXPECT_EQ(Call(code::DeinstantiateGL, U(0), inst[gone]), 0u);
    // With 0 gone, 1 and 2 still draw; with 1 gone, only 2 does. After the last release nothing is
    // drawn, and the program count must be back at its start.
    for (int i = gone + 1; i < 3; ++i) EXPECT_EQ(draw(inst[i]), alone[i]) << gone << " " << i;
  }
  EXPECT_EQ(fxtest::CountLiveObjects().programs, before);
  EXPECT_TRUE(g_log.empty()) << g_log.front();
}

}  // namespace
