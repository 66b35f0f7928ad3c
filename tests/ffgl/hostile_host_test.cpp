// The module under a host that does what the interface allows but a careful host would not: GL
// state left set, bad frames, refused sizes, another context, and long random sequences of calls
// with null, stale and odd arguments between real instances and frames. Every case is compared
// with the same frame drawn under the clean state.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/ffgl/host_driver.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"

namespace {

using hosttest::AsFloat;
using hosttest::FloatArg;
using hosttest::Frames;
using hosttest::P;
using hosttest::U;
namespace code = host::code;

// The index passed to SetParam for Mix. The tests rely on two ends: at 0 the output equals the
// input byte for byte, at 1 the look is drawn.
constexpr uint32_t kMix = 7;
// The picture is smaller than the 64x32 texture allocation it sits in, so a frame that confuses
// the used size with the allocated one does not match.
constexpr int W = 40, H = 24;

// Each test gets a freshly loaded module, an empty log and its own input and output. Tests take a
// reference picture with CleanFrame, apply something hostile, then compare the next frame with
// that reference.
class Hostile : public fxtest::GlTest {
 protected:
  // The base class runs first because the frames are GL objects and need its context. The fatal
  // assertion on loading keeps the test body from running, but TearDown still runs, so it has to
  // cope with frames being null.
  void SetUp() override {
    fxtest::GlTest::SetUp();
    std::string error;
    ASSERT_TRUE(module.Load(FX_MODULE_PATH, &error)) << error;
    // The log is shared by the whole test program, so lines from an earlier test would spoil the
    // checks that count lines or expect none.
    hosttest::Log().clear();
    frames = std::make_unique<Frames>(W, H, hosttest::Pattern(W, H), 64, 32);
  }
  void TearDown() override {
    // The frames are released here, while the test's context is still current, rather than left to
    // the destructor.
    frames.reset();
    module.Unload();
    // One logged message has to be one line, so a line break inside an entry fails whichever test
    // produced it.
    for (const std::string& line : hosttest::Log()) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
  }

  // One frame of a fresh instance at the given Mix, drawn under the current host state.
  std::vector<uint8_t> FreshFrame(float mix, uint32_t* result) {
    // If instantiation fails, the function returns an empty vector and leaves *result alone.
    // Callers therefore preset result to 1, so that a missing frame cannot read as success.
    void* inst = module.Instantiate(W, H);
    EXPECT_NE(inst, nullptr);
    if (inst == nullptr) return {};
    EXPECT_TRUE(module.SetParam(inst, kMix, mix));
    // The output is bound and the viewport set after instantiation, so both are what the host has
    // current when the frame is processed, whatever instantiation did.
    glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
    glViewport(0, 0, W, H);
    *result = module.Call(code::ProcessGL, P(&frames->process), inst);
    // The pixels are read before the instance goes, so nothing done during de-instantiation can
    // affect the comparison.
    std::vector<uint8_t> out = frames->Output();
    EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
    return out;
  }

  // The reference picture: a frame from a new instance with no hostile state set. The output is
  // cleared first, so pixels of an earlier frame cannot stand in for drawn ones.
  std::vector<uint8_t> CleanFrame(float mix) {
    frames->ClearOutput();
    uint32_t result = 1;
    std::vector<uint8_t> out = FreshFrame(mix, &result);
    EXPECT_EQ(result, 0u);
    return out;
  }

  hosttest::Module module;
  std::unique_ptr<Frames> frames;
};

// Host state left set when a frame is processed: the frame looks exactly as under clean state,
// and the state afterwards is the default the host expects back.
TEST_F(Hostile, HostGlStateAtProcessDoesNotChangeTheFrame) {
  // Shared by the two cases that make a sampler. The loop deletes it and sets it back to 0 after
  // each case, so a case without a sampler has nothing to delete.
  GLuint sampler = 0;
  const struct {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"scissor box 1x1",
       [] {
         glEnable(GL_SCISSOR_TEST);
         // With this scissor left in force, a draw could touch only the pixel at the lower left
         // corner.
         glScissor(0, 0, 1, 1);
       }},
      {"stencil test never passes",
       [] {
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 1, 0xFF);
       }},
      {"depth test never passes",
       [] {
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_NEVER);
       }},
      {"culling front and back",
       [] {
         glEnable(GL_CULL_FACE);
         // Culling both faces drops every triangle, whatever its winding, so a draw that does not
         // switch culling off leaves nothing.
         glCullFace(GL_FRONT_AND_BACK);
       }},
      {"front face clockwise with back culling",
       [] {
         glEnable(GL_CULL_FACE);
         // The cull face stays at its default, GL_BACK. Once clockwise counts as front, a
         // counter-clockwise triangle is a back face and vanishes.
         glFrontFace(GL_CW);
       }},
      {"colour logic op clear",
       [] {
         glEnable(GL_COLOR_LOGIC_OP);
         // GL_CLEAR writes zeros in place of the shader's colour, so the frame would come out as
         // all zeros on an RGBA8 target.
         glLogicOp(GL_CLEAR);
       }},
      {"rasterizer discard", [] { glEnable(GL_RASTERIZER_DISCARD); }},
      {"colour mask off", [] { glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); }},
      {"mipmap sampler on units 0 and 1",
       [&sampler] {
         glGenSamplers(1, &sampler);
         // A bound sampler object overrides the texture's own filter settings. With a mipmap
         // filter, a texture that lacks its smaller levels counts as incomplete and does not
         // return its picture.
         glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
         glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
         glBindSampler(0, sampler);
         glBindSampler(1, sampler);
       }},
      {"everything at once",
       [&sampler] {
         // The states are combined because switching off one alone would still leave another that
         // hides the draw. For instance, with the scissor gone the colour mask would still block
         // every write.
         glEnable(GL_SCISSOR_TEST);
         glScissor(0, 0, 1, 1);
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 1, 0xFF);
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_NEVER);
         glEnable(GL_CULL_FACE);
         glCullFace(GL_FRONT_AND_BACK);
         glEnable(GL_COLOR_LOGIC_OP);
         glLogicOp(GL_CLEAR);
         glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
         glGenSamplers(1, &sampler);
         glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
         glBindSampler(0, sampler);
       }},
  };
  // Mix 1 and Mix 0 take different paths, the look and the copy, so each host state is tried on
  // both.
  for (float mix : {1.0f, 0.0f}) {
    const std::vector<uint8_t> clean = CleanFrame(mix);
    if (mix == 0.0f) {
      // The reference itself is checked here. Otherwise a copy path that was wrong in the same way
      // with and without hostile state would still compare equal.
      ASSERT_EQ(clean, hosttest::Pattern(W, H)) << "the copy path passes the input through";
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", Mix " << mix);
      // The clear comes before the hostile state is set. GL clears obey the scissor, the colour
      // mask and rasterizer discard, so a later clear could leave the previous picture in place
      // and let a frame that drew nothing pass.
      frames->ClearOutput();
      c.set();
      uint32_t result = 1;
      const std::vector<uint8_t> out = FreshFrame(mix, &result);
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would try to print the two
      // vectors of 40 * 24 * 4 = 3840 bytes.
      EXPECT_TRUE(out == clean) << "the frame differs from the one under clean state";

      // The settings behind the switches are the host's own and stay; the switches are off.
      glStencilFunc(GL_ALWAYS, 0, 0xFF);
      glDepthFunc(GL_LESS);
      glCullFace(GL_BACK);
      glFrontFace(GL_CCW);
      // The test switches culling off itself, so the next case starts without it whatever the
      // frame left behind.
      glDisable(GL_CULL_FACE);
      glLogicOp(GL_COPY);
      glScissor(0, 0, W, H);
      // An empty string means no violation. The second argument is the framebuffer the host had
      // bound for the frame.
      EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), frames->fbo), "");
      // These three switches are queried directly in addition to the snapshot. Starting from -1
      // keeps failed queries from reading as off: three of them would add up to -3, while three
      // switches that are off add up to 0.
      GLint enabled[3] = {-1, -1, -1};
      glGetIntegerv(GL_STENCIL_TEST, &enabled[0]);
      glGetIntegerv(GL_COLOR_LOGIC_OP, &enabled[1]);
      glGetIntegerv(GL_RASTERIZER_DISCARD, &enabled[2]);
      EXPECT_EQ(enabled[0] + enabled[1] + enabled[2], 0);
      for (GLuint unit = 0; unit < 2; ++unit) {
        GLint bound = -1;
        // The sampler binding belongs to the active texture unit, so the unit has to be selected
        // before each query.
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_SAMPLER_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "unit " << unit;
      }
      glActiveTexture(GL_TEXTURE0);
      // Deleted only after the binding checks, because deleting a bound sampler resets its binding
      // to 0 and would hide one that the frame had left in place.
      if (sampler != 0) glDeleteSamplers(1, &sampler);
      sampler = 0;
    }
  }
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty log.
  EXPECT_TRUE(hosttest::Log().empty()) << hosttest::Log().front();
}

// Draw modes a host may leave set, on the kind of output where each one shows: single-sampled
// RGBA8, an sRGB texture, or a 4-sample renderbuffer resolved for reading. Every frame equals the
// one drawn under clean state into the same output. Afterwards what the contract covers is at its
// default (polygons filled, the switches off) and the host's own modes are as it left them: clip
// control and its framebuffer's draw buffers.
TEST_F(Hostile, HostDrawModesAtProcessDoNotChangeTheFrame) {
  // The values are used as indexes into fboOf and clean, so their order has to match the order of
  // the entries in fboOf.
  enum Kind { kPlain, kSrgb, kMultisample };
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // glClipControl became core in 4.5. The sum turns a version into one number, so 4.5 gives 45 and
  // passes while 4.1 gives 41 and stops the test before any such call.
  ASSERT_GE(major * 10 + minor, 45) << "the clip-control rows need a 4.5 context";

  // The other outputs, made once: an sRGB texture and a 4-sample colour renderbuffer.
  GLuint srgbTex = 0, srgbFbo = 0, msColor = 0, msFbo = 0;
  glGenTextures(1, &srgbTex);
  glBindTexture(GL_TEXTURE_2D, srgbTex);
  // GL_FRAMEBUFFER_SRGB has an effect only on an sRGB attachment. With it enabled a linear 0.5 is
  // stored as about 188 instead of 128, so a frame drawn with the switch on would differ visibly.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &srgbFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, srgbFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, srgbTex, 0);
  glGenRenderbuffers(1, &msColor);
  glBindRenderbuffer(GL_RENDERBUFFER, msColor);
  // Sample mask, coverage and alpha-to-coverage act only on multisampled targets, so those cases
  // would prove nothing on the other two outputs.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, W, H);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glGenFramebuffers(1, &msFbo);
  glBindFramebuffer(GL_FRAMEBUFFER, msFbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msColor);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Indexed by Kind: plain, sRGB, multisample.
  const GLuint fboOf[] = {frames->fbo, srgbFbo, msFbo};

  // One frame of a fresh instance into the output of `kind`, read back as RGBA8 bytes.
  auto draw = [&](Kind kind, float mix, uint32_t* result) {
    // The lambda does not reset any host state, so whatever a case has set is in force for the
    // instantiation, the frame and the read-back.
    const GLuint fbo = fboOf[kind];
    // Dividing by 255 makes an RGBA8 target store exactly the bytes 10, 20, 30 and 4.
    const GLfloat sentinel[4] = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 4 / 255.0f};
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearBufferfv(GL_COLOR, 0, sentinel);
    void* inst = module.Instantiate(W, H);
    EXPECT_NE(inst, nullptr);
    if (inst == nullptr) return std::vector<uint8_t>{};
    EXPECT_TRUE(module.SetParam(inst, kMix, mix));
    // A copy, so redirecting the output for this call leaves the shared frames->process pointing
    // at its own framebuffer.
    host::Process p = frames->process;
    p.hostFbo = fbo;
    // Bound again after instantiation, so the module meets the host's output bound as the current
    // framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, W, H);
    *result = module.Call(code::ProcessGL, P(&p), inst);
    EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
    if (kind == kMultisample) {
      // glReadPixels cannot read a multisampled framebuffer, so the samples are first resolved
      // into the plain output. Such a blit needs source and destination rectangles of the same
      // size, hence W by H for both.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, msFbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, frames->fbo);
      glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    std::vector<uint8_t> out =
        fxtest::ReadPixels(kind == kMultisample ? frames->fbo : fbo, 0, 0, W, H);
    // The resolve and the read may have left another framebuffer bound. Draw buffers are stored
    // per framebuffer, so the case's check and clear would otherwise query and reset the wrong
    // one.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    return out;
  };

  // Reads the first four draw-buffer slots of the bound framebuffer. The GL_DRAW_BUFFER0 names are
  // consecutive, and GL guarantees at least eight of them.
  auto drawBuffers = [] {
    std::vector<GLint> v(4);
    for (GLenum i = 0; i < 4; ++i) glGetIntegerv(GL_DRAW_BUFFER0 + i, &v[i]);
    return v;
  };
  // Sends shader output 0 nowhere and output 1 to the attachment, so a shader that writes only
  // output 0 draws nothing unless the module redirects it.
  const GLenum noneThenFirst[] = {GL_NONE, GL_COLOR_ATTACHMENT0};
  const struct {
    const char* name;
    Kind kind;
    std::function<void()> set;    // with the output's framebuffer bound
    std::function<void()> check;  // after the frame, the output's framebuffer bound
    std::function<void()> clear;  // back to the clean state
  } cases[] = {
      {"polygon mode line", kPlain, [] { glPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }, [] {},
       [] { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }},
      {"clip control upper left, depth 0..1", kPlain,
       [] { glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE); },
       [] {
         // An upper-left origin would turn the picture upside down. The frame has to equal the
         // clean one and the host's setting has to be there afterwards, so the module must both
         // override it and put it back.
         GLint origin = 0, depth = 0;
         glGetIntegerv(GL_CLIP_ORIGIN, &origin);
         glGetIntegerv(GL_CLIP_DEPTH_MODE, &depth);
         EXPECT_EQ(origin, GL_UPPER_LEFT) << "the host's clip control is put back";
         EXPECT_EQ(depth, GL_ZERO_TO_ONE);
       },
       [] { glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE); }},
      {"draw buffer none", kPlain, [] { glDrawBuffer(GL_NONE); },
       [&] { EXPECT_EQ(drawBuffers(), (std::vector<GLint>{GL_NONE, GL_NONE, GL_NONE, GL_NONE})); },
       [] { glDrawBuffer(GL_COLOR_ATTACHMENT0); }},
      {"draw buffers none, then attachment 0", kPlain, [&] { glDrawBuffers(2, noneThenFirst); },
       [&] {
         // glDrawBuffers names two slots and sets the remaining ones to GL_NONE, which is where
         // the last two values come from.
         EXPECT_EQ(drawBuffers(),
                   (std::vector<GLint>{GL_NONE, GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE}));
       },
       [] { glDrawBuffer(GL_COLOR_ATTACHMENT0); }},
      {"draw buffer on attachment 1, which is empty", kPlain,
       [] { glDrawBuffer(GL_COLOR_ATTACHMENT1); },
       [&] {
         // glDrawBuffer fills slot 0 and sets the others to GL_NONE, so this is exactly the state
         // the host created.
         EXPECT_EQ(drawBuffers(),
                   (std::vector<GLint>{GL_COLOR_ATTACHMENT1, GL_NONE, GL_NONE, GL_NONE}));
       },
       [] { glDrawBuffer(GL_COLOR_ATTACHMENT0); }},
      {"clip distances 0..7 enabled", kPlain,
       [] {
         // With a clip distance enabled, a vertex shader that does not write it gives undefined
         // clipping. GL guarantees at least eight, so 0 to 7 are valid everywhere.
         for (GLenum i = 0; i < 8; ++i) glEnable(GL_CLIP_DISTANCE0 + i);
       },
       [] {},
       [] {
         for (GLenum i = 0; i < 8; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
       }},
      {"primitive restart at index 0, fixed index too", kPlain,
       [] {
         glEnable(GL_PRIMITIVE_RESTART);
         // In an indexed draw, index 0 would then end the primitive instead of naming the first
         // vertex. The clear step need not reset the value, as it has no effect once the switch is
         // off.
         glPrimitiveRestartIndex(0);
         glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
       },
       [] {},
       [] {
         glDisable(GL_PRIMITIVE_RESTART);
         glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
       }},
      {"framebuffer sRGB on an sRGB output", kSrgb, [] { glEnable(GL_FRAMEBUFFER_SRGB); }, [] {},
       [] { glDisable(GL_FRAMEBUFFER_SRGB); }},
      {"sample mask 0", kMultisample,
       [] {
         glEnable(GL_SAMPLE_MASK);
         // No sample is covered, so a draw with this mask in force changes nothing.
         glSampleMaski(0, 0);
       },
       [] {},
       [] {
         // All bits set is the GL default. It is restored along with the switch, so a later use of
         // the mask would not drop samples.
         glSampleMaski(0, ~0u);
         glDisable(GL_SAMPLE_MASK);
       }},
      {"alpha to coverage", kMultisample, [] { glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE); }, [] {},
       [] { glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE); }},
      {"alpha to one", kMultisample, [] { glEnable(GL_SAMPLE_ALPHA_TO_ONE); }, [] {},
       [] { glDisable(GL_SAMPLE_ALPHA_TO_ONE); }},
      {"sample coverage 0", kMultisample,
       [] {
         glEnable(GL_SAMPLE_COVERAGE);
         // A coverage of 0 without inversion removes every sample; 1.0 without inversion, set
         // again in the clear step, is the default and keeps them all.
         glSampleCoverage(0.0f, GL_FALSE);
       },
       [] {},
       [] {
         glSampleCoverage(1.0f, GL_FALSE);
         glDisable(GL_SAMPLE_COVERAGE);
       }},
      {"sample shading", kMultisample,
       [] {
         glEnable(GL_SAMPLE_SHADING);
         // At 1.0 the fragment shader runs once for each sample instead of once per pixel, so its
         // inputs may be taken at sample positions.
         glMinSampleShading(1.0f);
       },
       [] {},
       [] {
         glMinSampleShading(0.0f);
         glDisable(GL_SAMPLE_SHADING);
       }},
  };
  for (float mix : {1.0f, 0.0f}) {
    // One reference for each kind of output, because the same draw may be stored differently in
    // each. They are taken again for every Mix, which works because each case's clear step has
    // undone its state.
    std::vector<uint8_t> clean[3];
    for (Kind kind : {kPlain, kSrgb, kMultisample}) {
      uint32_t result = 1;
      clean[kind] = draw(kind, mix, &result);
      EXPECT_EQ(result, 0u);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", Mix " << mix);
      // The output is bound before set runs, because the draw-buffer cases change the framebuffer
      // that is bound at that moment.
      glBindFramebuffer(GL_FRAMEBUFFER, fboOf[c.kind]);
      c.set();
      uint32_t result = 1;
      const std::vector<uint8_t> out = draw(c.kind, mix, &result);
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_TRUE(out == clean[c.kind]) << "the frame differs from the one under clean state";
      // Checked before c.clear() so that the test's own clean-up cannot hide a setting the module
      // left behind.
      EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), fboOf[c.kind]), "");
      c.check();
      // Of the eight clip distances only the two ends, 0 and 7, are looked at here.
      const GLenum off[] = {GL_FRAMEBUFFER_SRGB, GL_SAMPLE_MASK, GL_SAMPLE_ALPHA_TO_COVERAGE,
                            GL_SAMPLE_ALPHA_TO_ONE, GL_SAMPLE_COVERAGE, GL_SAMPLE_SHADING,
                            GL_CLIP_DISTANCE0, GL_CLIP_DISTANCE7};
      for (GLenum cap : off) EXPECT_FALSE(glIsEnabled(cap)) << "0x" << std::hex << cap;
      c.clear();
      // Catches an error raised by the case's own check or clear calls, which would otherwise be
      // blamed on the next case.
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &msFbo);
  glDeleteRenderbuffers(1, &msColor);
  glDeleteFramebuffers(1, &srgbFbo);
  glDeleteTextures(1, &srgbTex);
  EXPECT_TRUE(hosttest::Log().empty()) << hosttest::Log().front();
}

// Pixel-unpack state a host leaves when it instantiates: instantiation works, the host's state is
// still there afterwards, and the instance draws the clean frame.
TEST_F(Hostile, HostUnpackStateAtInstantiate) {
  // Made by an instance created under default unpack state. Instantiation is the step under test,
  // so each later difference points at what was uploaded while the host's setting was in force.
  const std::vector<uint8_t> clean = CleanFrame(1.0f);
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  // Each row shifts where GL finds its pixels. A skip moves the start, a row length changes the
  // stride, and an alignment of 8 pads rows, so a 12-byte row would be taken as 16.
  const struct {
    const char* name;
    GLenum pname;  // 0: an unpack buffer bound
    GLint value;
  } cases[] = {
      {"skip rows 65536", GL_UNPACK_SKIP_ROWS, 65536},
      {"skip pixels 3", GL_UNPACK_SKIP_PIXELS, 3},
      {"row length 4096", GL_UNPACK_ROW_LENGTH, 4096},
      {"image height 9", GL_UNPACK_IMAGE_HEIGHT, 9},
      {"alignment 8", GL_UNPACK_ALIGNMENT, 8},
      {"unpack buffer bound", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pname != 0) {
      glPixelStorei(c.pname, c.value);
    } else {
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
      // While an unpack buffer is bound, GL takes an upload's pointer as an offset into that
      // buffer. One byte is too small for a real texture, so such an upload raises a GL error
      // instead of passing unnoticed.
      glBufferData(GL_PIXEL_UNPACK_BUFFER, 1, nullptr, GL_STATIC_DRAW);
    }
    void* inst = module.Instantiate(W, H);
    ASSERT_NE(inst, nullptr);
    // A pixel-store value is the host's and stays; a bound buffer is put back to the default,
    // as every buffer binding is after the plug-in's GL work.
    GLint after = -1;
    // Read straight after instantiation, before the test restores anything. The start value of -1
    // matches none of the expected results.
    glGetIntegerv(c.pname != 0 ? c.pname : GL_PIXEL_UNPACK_BUFFER_BINDING, &after);
    EXPECT_EQ(after, c.pname != 0 ? c.value : 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Back to the GL defaults, which are 4 for alignment and 0 for the others. In the buffer case
    // pname is 0, which is no valid name, so a parameter that already holds 0 is written instead.
    glPixelStorei(c.pname != 0 ? c.pname : GL_UNPACK_SKIP_ROWS,
                  c.pname == GL_UNPACK_ALIGNMENT ? 4 : 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    frames->ClearOutput();
    glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
    ASSERT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), 0u);
    EXPECT_TRUE(frames->Output() == clean);
    EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
  }
  glDeleteBuffers(1, &buffer);
  EXPECT_TRUE(hosttest::Log().empty()) << hosttest::Log().front();
}

// Numbers where a host should pass pointers, as careless hosts do: a bare parameter index for
// FF_GET_PARAM_DISPLAY_NAME, the time's float bits for FF_SET_TIME, small values in every
// struct and text pointer. Each call fails or succeeds without reading them (a read would crash
// the test), logs one line the first time each function code refuses one, and the next frame is
// the clean one.
TEST_F(Hostile, NumbersForPointersAreNotRead) {
  const std::vector<uint8_t> clean = CleanFrame(1.0f);
  void* inst = module.Instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  // The end of the test compares the whole log with a fixed list, so it has to start empty here.
  hosttest::Log().clear();
  // Whether a call is made with no instance or with a real one. ElementName and ElementValue
  // appear both ways, yet each is expected to log once, so the refusal is remembered by function
  // code.
  enum Target { kGlobal, kInstance };
  const struct {
    uint32_t code;
    Target target;
  } structCalls[] = {
      {code::InstantiateGL, kGlobal},     {code::Range, kGlobal},
      {code::Group, kGlobal},             {code::Thumbnail, kGlobal},
      {code::ElementName, kGlobal},       {code::ElementValue, kGlobal},
      {code::ElementName, kInstance},     {code::ElementValue, kInstance},
      {code::ProcessGL, kInstance},       {code::SetParam, kInstance},
      {code::SetTime, kInstance},         {code::Resize, kInstance},
      {code::SetElementValue, kInstance}, {code::BeatInfo, kInstance},
      {code::HostInfo, kInstance},        {code::Events, kInstance},
      {code::DisplayName, kInstance},
  };
  for (const auto& c : structCalls) {
    // The order matters for the log. Null comes first and is expected to fail silently, 1 is then
    // the first value to be logged, and 0xFFFF must add no second line. That is why the expected
    // lines all name 0x1.
    for (uintptr_t n : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0xFFFF}}) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << " with 0x" << std::hex << n);
      void* id = c.target == kInstance ? inst : nullptr;
      // Called directly rather than through Call or CallPtr, so one result can be read either as a
      // pointer or as a number.
      const host::Mixed r = module.plugMain(c.code, P(reinterpret_cast<void*>(n)), id);
      // Failure is reported in three ways: kFailPtr from instantiation, a null pointer from
      // ElementName, and kFail from the rest.
      if (c.code == code::InstantiateGL) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r.p), host::kFailPtr);
      } else if (c.code == code::ElementName) {
        EXPECT_EQ(r.p, nullptr);
      } else {
        EXPECT_EQ(r.u, host::kFail);
      }
    }
  }
  // The host's time is never read, so the float bits a host passes for it (0.5f) succeed.
  EXPECT_EQ(module.Call(code::SetTime, U(0x3f000000u), inst), host::kOk);

  // Text and struct pointers inside good structs.
  for (uintptr_t n : {uintptr_t{1}, uintptr_t{0xFFFF}}) {
    SCOPED_TRACE(testing::Message() << "inner pointer 0x" << std::hex << n);
    char* text = reinterpret_cast<char*>(n);
    // From here the outer struct is a real one and only a pointer inside it is bad, so checking
    // the argument alone is not enough to refuse these calls. None of them may add to the log.
    host::StringRequest request{0, text, 16};
    EXPECT_EQ(module.Call(code::DisplayName, P(&request), inst), host::kFail);
    EXPECT_EQ(module.Call(code::Group, P(&request)), host::kFail);
    host::HostInfo hi{text, "1.0"};
    EXPECT_EQ(module.Call(code::HostInfo, P(&hi), inst), host::kFail);
    // The first call had a bad first string and a good second; this one swaps them, so each field
    // is tested alone.
    hi = host::HostInfo{"host", text};
    EXPECT_EQ(module.Call(code::HostInfo, P(&hi), inst), host::kFail);
    // Here the array pointer itself is the number. In the next call the array is real and its one
    // entry is the number, which has to be caught one level deeper.
    host::Process inputsNumber{1, reinterpret_cast<host::Texture**>(n), frames->fbo};
    EXPECT_EQ(module.Call(code::ProcessGL, P(&inputsNumber), inst), host::kFail);
    host::Texture* list[1] = {reinterpret_cast<host::Texture*>(n)};
    host::Process inputNumber{1, list, frames->fbo};
    EXPECT_EQ(module.Call(code::ProcessGL, P(&inputNumber), inst), host::kFail);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // The instance is as it was: its values and size stand, the next frame is the clean one.
  frames->ClearOutput();
  glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
  glViewport(0, 0, W, H);
  ASSERT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), 0u);
  EXPECT_TRUE(frames->Output() == clean);
  EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);

  std::vector<std::string> expected;
  for (uint32_t c : {code::InstantiateGL, code::Range, code::Group, code::Thumbnail,
                     code::ElementName, code::ElementValue, code::ProcessGL, code::SetParam,
                     code::SetTime, code::Resize, code::SetElementValue, code::BeatInfo,
                     code::HostInfo, code::Events, code::DisplayName}) {
    // The text is matched exactly, so a change to the wording of the module's message has to be
    // made here as well.
    expected.push_back("call " + std::to_string(c) + " refused: argument 0x1 is not a pointer");
  }
  // Sorted as a copy, so that the order of the calls does not matter and the shared log stays as
  // it was. A line logged twice still fails, as the lists would differ in length.
  std::vector<std::string> logged = hosttest::Log();
  std::sort(logged.begin(), logged.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(logged, expected);
}

// Frames that cannot be drawn fail, draw nothing, leave no GL error and log one line the first
// time; the instance then draws good frames as before.
TEST_F(Hostile, BadFramesFailCleanlyAndLogOnce) {
  const std::vector<uint8_t> clean = CleanFrame(1.0f);
  GLuint deleted = 0, volume = 0, array = 0, empty = 0;
  glGenTextures(1, &deleted);
  // Generating a texture name only reserves it; binding creates the texture. The name therefore
  // belonged to a real 2D texture before it was deleted.
  glBindTexture(GL_TEXTURE_2D, deleted);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &deleted);
  glGenTextures(1, &volume);
  glBindTexture(GL_TEXTURE_3D, volume);
  // The same 64x32 as the declared allocation, so the kind of texture is the only thing wrong with
  // this input, and likewise with the array below.
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 64, 32, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_3D, 0);
  glGenTextures(1, &array);
  glBindTexture(GL_TEXTURE_2D_ARRAY, array);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 64, 32, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
  // This name is generated but not bound or given an attachment, and its case expects
  // \"incomplete\". The number 987654 was never generated and expects \"does not exist\".
  glGenFramebuffers(1, &empty);

  struct Case {
    const char* name;
    host::Texture tex;
    uint32_t fbo;        // 0xFFFFFFFF: the frames' output
    const char* logged;  // part of the one line logged
  };
  // A marker is needed because 0 cannot mean \"use the default\" here: framebuffer 0 is one of the
  // cases.
  const uint32_t kOut = 0xFFFFFFFFu;
  // Each row spoils one thing in an otherwise good frame. The two size rows are just one past the
  // 64x32 allocation, 65 and 33, so they test the exact limit.
  const Case cases[] = {
      {"input never created", {W, H, 64, 32, 987654}, kOut, "not a 2d texture"},
      {"input deleted", {W, H, 64, 32, deleted}, kOut, "not a 2d texture"},
      {"input is a 3d texture", {W, H, 64, 32, volume}, kOut, "not a 2d texture"},
      {"input is an array texture", {W, H, 64, 32, array}, kOut, "not a 2d texture"},
      {"input name 0", {W, H, 64, 32, 0}, kOut, "without input"},
      {"input width 0", {0, H, 64, 32, frames->in}, kOut, "not drawable"},
      {"input height 0", {W, 0, 64, 32, frames->in}, kOut, "not drawable"},
      {"width above the allocation", {65, H, 64, 32, frames->in}, kOut, "not drawable"},
      {"height above the allocation", {W, 33, 64, 32, frames->in}, kOut, "not drawable"},
      {"allocation 0", {W, H, 0, 0, frames->in}, kOut, "not drawable"},
      {"framebuffer never created", {W, H, 64, 32, frames->in}, 987654, "does not exist"},
      {"framebuffer without attachment", {W, H, 64, 32, frames->in}, empty, "incomplete"},
      {"default framebuffer of a surfaceless context", {W, H, 64, 32, frames->in}, 0, "incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosttest::Log().clear();
    // A new instance for each case. Several cases in a row expect the same text and still expect a
    // line each, so the memory of having logged must not carry over from one instance to the next.
    void* inst = module.Instantiate(W, H);
    ASSERT_NE(inst, nullptr);
    host::Texture tex = c.tex;
    host::Texture* list[1] = {&tex};
    const uint32_t fbo = c.fbo == kOut ? frames->fbo : c.fbo;
    host::Process bad{1, list, fbo};
    // The second round repeats the same bad frame. It has to fail again, but the log must still
    // hold the single line from the first round.
    for (int round = 0; round < 2; ++round) {
      frames->ClearOutput();
      glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
      EXPECT_EQ(module.Call(code::ProcessGL, P(&bad), inst), host::kFail);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      fxtest::GlState s = fxtest::SnapshotGlState();
      // The framebuffer found bound is passed as the expected one, so this check does not judge
      // which framebuffer a failed frame leaves bound.
      GLint bound = 0;
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
      EXPECT_EQ(fxtest::ContractViolations(s, static_cast<GLuint>(bound)), "");
      glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
      std::vector<uint8_t> out = frames->Output();
      bool untouched = true;
      // Looks at the alpha byte of each pixel, at offsets 3, 7, 11 and so on. The cleared output
      // has alpha 4 there, so any other value means something was drawn.
      for (size_t i = 3; i < out.size(); i += 4) untouched = untouched && out[i] == 4;
      EXPECT_TRUE(untouched) << "a failed frame drew";
      // Fatal because the next line reads entry 0, which an empty log does not have.
      ASSERT_EQ(hosttest::Log().size(), 1u) << "one line, the first time only";
      EXPECT_NE(hosttest::Log()[0].find(c.logged), std::string::npos) << hosttest::Log()[0];
    }
    frames->ClearOutput();
    // The same instance that has just failed twice draws this good frame, so a failure must not
    // have damaged it.
    ASSERT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), 0u);
    EXPECT_TRUE(frames->Output() == clean);
    EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
  }
  glDeleteTextures(1, &volume);
  glDeleteTextures(1, &array);
  glDeleteFramebuffers(1, &empty);
}

// Output sizes outside 1 .. the context's viewport limit are refused where they arrive.
TEST_F(Hostile, SizesOutsideTheContextsLimitsAreRefused) {
  GLint limit[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, limit);
  // Converted to unsigned, so adding 1 for the rows below cannot overflow a signed value.
  // 0x80000000 and 0xFFFFFFFF in that table would turn negative if the module stored them as
  // signed integers.
  const uint32_t lw = static_cast<uint32_t>(limit[0]), lh = static_cast<uint32_t>(limit[1]);
  const struct {
    uint32_t w, h;
  } sizes[] = {{0, 0},
               {0, H},
               {W, 0},
               {lw + 1, H},
               {W, lh + 1},
               {0x80000000u, H},
               {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    hosttest::Log().clear();
    // A refused size has to show at instantiation, not at the first frame, and it leaves exactly
    // one line in the log.
    EXPECT_EQ(module.Instantiate(s.w, s.h), nullptr);
    ASSERT_EQ(hosttest::Log().size(), 1u);
    EXPECT_NE(hosttest::Log()[0].find("refused"), std::string::npos) << hosttest::Log()[0];
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  const std::vector<uint8_t> clean = CleanFrame(1.0f);
  void* inst = module.Instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << "resize " << s.w << "x" << s.h);
    hosttest::Log().clear();
    // The instance keeps its W by H size through all seven refusals, and a full frame is drawn
    // after each one to show it.
    host::Viewport vp{0, 0, s.w, s.h};
    EXPECT_EQ(module.Call(code::Resize, P(&vp), inst), host::kFail);
    EXPECT_EQ(hosttest::Log().size(), 1u);
    frames->ClearOutput();
    glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
    ASSERT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), 0u);
    EXPECT_TRUE(frames->Output() == clean) << "the size before the refused one stays";
  }
  // The limit itself is allowed, so the accepted range includes both ends; the rows above start
  // one past it.
  host::Viewport largest{0, 0, lw, lh};
  EXPECT_EQ(module.Call(code::Resize, P(&largest), inst), 0u);
  EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
}

// An instance processed on another context than it was made on (sharing objects) fails with one
// line and no GL call there; on its own context it goes on drawing.
TEST_F(Hostile, FramesOnAnotherContextFail) {
  const std::vector<uint8_t> clean = CleanFrame(1.0f);
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext own = eglGetCurrentContext();
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            4,
                            EGL_CONTEXT_MINOR_VERSION,
                            1,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                            EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configId = 0;
  // A context made without a config reports id 0. In that case config stays null and the new
  // context is made without one too; otherwise the id is looked up so that both contexts share a
  // config.
  eglQueryContext(display, own, EGL_CONFIG_ID, &configId);
  const EGLint pick[] = {EGL_CONFIG_ID, configId, EGL_NONE};
  EGLint count = 0;
  if (configId != 0) eglChooseConfig(display, pick, &config, 1, &count);
  // Passing the own context shares textures and programs with the new one, but framebuffers are
  // not shared. A name from the first context could thus refer to something else, or nothing, on
  // this one.
  EGLContext other = eglCreateContext(display, config, own, attribs);
  ASSERT_NE(other, EGL_NO_CONTEXT) << std::hex << eglGetError();

  void* inst = module.Instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, other));
  hosttest::Log().clear();
  // Two frames on the wrong context, with one line expected in total.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), host::kFail);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  ASSERT_EQ(hosttest::Log().size(), 1u);
  EXPECT_NE(hosttest::Log()[0].find("another GL context"), std::string::npos);
  // The original context is made current again before the other is destroyed. The frames and the
  // instance's remaining work belong to it.
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, own));
  eglDestroyContext(display, other);

  frames->ClearOutput();
  glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
  ASSERT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), 0u);
  EXPECT_TRUE(frames->Output() == clean);
  EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
}

// A host that destroys its context with an instance still on it and makes a new one (whose handle
// may be the old one's): an instance made there draws exactly the clean frame, with no GL error,
// and neither it nor the stranded instance's late de-instantiation leaves a program behind. The
// fixture's frames belong to the fixture's context, so each context gets frames of its own.
TEST_F(Hostile, ContextDestroyedUnderAnInstanceThenANewOne) {
  // Drawn on the fixture's context and then used as the reference for both new contexts, so the
  // picture must not depend on the context it was made on.
  const std::vector<uint8_t> clean = CleanFrame(1.0f);
  std::string error;
  void* stranded = nullptr;
  {
    fxhost::EglContext first;
    ASSERT_TRUE(first.Create(&error)) << error;
    // Declared after the context, so it is destroyed before it: its GL objects are released while
    // their context still exists. The instance gets no such chance and is left stranded.
    Frames f(W, H, hosttest::Pattern(W, H), 64, 32);
    stranded = module.Instantiate(W, H);
    ASSERT_NE(stranded, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
    glViewport(0, 0, W, H);
    EXPECT_EQ(module.Call(code::ProcessGL, P(&f.process), stranded), 0u);
    EXPECT_TRUE(f.Output() == clean);
  }  // destroyed without DeInitGL
  fxhost::EglContext second;
  ASSERT_TRUE(second.Create(&error)) << error;
  {
    // The inner block releases these frames before second.Destroy() runs below.
    Frames f(W, H, hosttest::Pattern(W, H), 64, 32);
    // The second round shows that making and removing the first instance on this context left
    // nothing that spoils the next one.
    for (int i = 0; i < 2; ++i) {
      void* inst = module.Instantiate(W, H);
      ASSERT_NE(inst, nullptr);
      f.ClearOutput();
      glBindFramebuffer(GL_FRAMEBUFFER, f.fbo);
      glViewport(0, 0, W, H);
      EXPECT_EQ(module.Call(code::ProcessGL, P(&f.process), inst), 0u);
      EXPECT_TRUE(f.Output() == clean) << i;
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
      EXPECT_EQ(fxtest::CountLiveObjects().programs, 0) << i;
    }
  }
  // The stranded instance is released while a different context is current. The call has to
  // succeed and raise no GL error, although the context it was made on is gone.
  EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), stranded), 0u);
  EXPECT_EQ(fxtest::CountLiveObjects().programs, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  second.Destroy();
  // The fixture's context has to be current again, because TearDown releases frames that were made
  // on it.
  ASSERT_TRUE(fxtest::MakeGlCurrent(&error)) << error;
}

// Bounded random sequences of interface calls, with fixed seeds: null, stale, foreign and odd
// arguments between real instantiations, frames and de-instantiations. Nothing crashes (the
// sanitizer run watches memory), no call leaves a GL error, and every instance that survives
// still draws: the copy path returns the input exactly and the look keeps the input's alpha.
TEST_F(Hostile, RandomCallSequencesLeaveWorkingInstances) {
  // Taken with the fixture's frames already in place, so the comparison at the end finds only
  // objects the random calls left behind.
  const fxtest::LiveObjects before = fxtest::CountLiveObjects();
  const std::vector<uint8_t> input = hosttest::Pattern(W, H);
  // Nine values, matching the pick(9) calls that index this array. Adding or removing one means
  // changing those calls too.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       -1e30f,
                       1e30f,
                       -0.0f,
                       0.5f,
                       2.0f,
                       std::numeric_limits<float>::denorm_min()};
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // Returns 0 to n - 1, and n must not be 0, so callers check for empty lists first. The output
    // of mt19937 is fixed by the C++ standard, and plain % keeps the sequence the same with every
    // standard library.
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<void*> live, stale;
    // Its address stands for an id that points to real memory but was never handed out by the
    // module.
    int foreign = 0;
    auto anyId = [&]() -> void* {
      // Of five equal chances, one gives null, one the foreign address, one a stale id if there is
      // one, and two a live instance.
      switch (pick(5)) {
        case 0:
          return nullptr;
        case 1:
          return &foreign;
        case 2:
          if (!stale.empty()) {
            void* id = stale[pick(static_cast<uint32_t>(stale.size()))];
            bool reused = false;
            // The allocator may hand a freed address to a new instance. Such an id is live again,
            // so it is not returned as stale; null is used instead.
            for (void* l : live) reused = reused || l == id;
            if (!reused) return id;
          }
          return nullptr;
        default:
          return live.empty() ? nullptr : live[pick(static_cast<uint32_t>(live.size()))];
      }
    };
    for (int step = 0; step < 300; ++step) {
      void* id = anyId();
      // One call in four takes an index from nearly the whole 32-bit range. The rest use 0 to 9,
      // which includes Mix at 7.
      const uint32_t index = pick(4) == 0 ? pick(0xFFFFFFFFu) : pick(10);
      switch (pick(12)) {
        case 0: {  // instantiate, sometimes at refused sizes or with no viewport
          // Caps the number of instances at six. The break leaves only the switch, so the GL error
          // check after it still runs.
          if (live.size() >= 6) break;
          // One width in six is bad, either 0 or 0x80000000 with equal chance; the others are 1 to
          // 64.
          const uint32_t w = pick(6) == 0 ? (pick(2) ? 0u : 0x80000000u) : 1 + pick(64);
          const uint32_t h = 1 + pick(48);
          void* inst = pick(10) == 0 ? module.CallPtr(code::InstantiateGL, P(nullptr))
                                     : module.Instantiate(w, h);
          // Both failure values are filtered out: the raw CallPtr call can give kFailPtr, while
          // the Instantiate helper gives null on refusal.
          if (inst != nullptr && reinterpret_cast<uintptr_t>(inst) != host::kFailPtr) {
            live.push_back(inst);
          }
          break;
        }
        case 1: {  // de-instantiate anything
          const uint32_t r = module.Call(code::DeinstantiateGL, U(0), id);
          for (size_t i = 0; i < live.size(); ++i) {
            // Success is required only for a live id. For null, foreign and stale ids the result
            // is left open, and the call just has to return without a crash or GL error.
            if (live[i] == id) {
              EXPECT_EQ(r, 0u);
              stale.push_back(id);
              live.erase(live.begin() + static_cast<long>(i));
              break;
            }
          }
          break;
        }
        case 2: {
          host::SetParam s{index, FloatArg(odd[pick(9)])};
          module.Call(code::SetParam, pick(8) == 0 ? P(nullptr) : P(&s), id);
          break;
        }
        case 3:
          module.CallPtr(code::ParamDisplay, U(index), id);
          module.Call(code::GetParam, U(index), id);
          break;
        case 4:
        case 5: {  // frames, real and odd
          // Local copies, so spoiling a handle or pointer for this call does not damage the
          // fixture's own frame.
          host::Texture tex = frames->tex;
          host::Texture* list[1] = {&tex};
          host::Process p{1, list, frames->fbo};
          // Values 0 to 3 break one thing each, and 4 and 5 leave the frame good, so a third of
          // these frames are drawable.
          switch (pick(6)) {
            case 0:
              p.count = 0;
              break;
            case 1:
              p.inputs = nullptr;
              break;
            case 2:
              list[0] = nullptr;
              break;
            case 3:
              tex.handle = 4242 + pick(100);
              break;
            default:
              break;
          }
          glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
          module.Call(code::ProcessGL, pick(10) == 0 ? P(nullptr) : P(&p), id);
          break;
        }
        case 6: {
          // The chances are independent, so a call may have one bad side or two. Good sizes may be
          // accepted, which is why the survivors are resized before their final frames.
          host::Viewport vp{0, 0, pick(3) == 0 ? 0u : 1 + pick(64),
                            pick(5) == 0 ? ~0u : 1 + pick(48)};
          module.Call(code::Resize, pick(6) == 0 ? P(nullptr) : P(&vp), id);
          break;
        }
        case 7: {
          double t = pick(2) ? 1e300 : -5.0;
          module.Call(code::SetTime, pick(3) == 0 ? P(nullptr) : P(&t), id);
          host::Beat beat{odd[pick(9)], odd[pick(9)]};
          module.Call(code::BeatInfo, pick(3) == 0 ? P(nullptr) : P(&beat), id);
          host::HostInfo hi{pick(2) ? nullptr : "host", pick(2) ? nullptr : "9"};
          module.Call(code::HostInfo, pick(3) == 0 ? P(nullptr) : P(&hi), id);
          module.Call(code::SampleRate, U(pick(0xFFFFFFFFu)), id);
          break;
        }
        case 8: {
          host::Pair pair{index, pick(5)};
          module.CallPtr(code::ElementName, pick(4) == 0 ? P(nullptr) : P(&pair), id);
          module.Call(code::ElementValue, pick(4) == 0 ? P(nullptr) : P(&pair), id);
          module.Call(code::NumElements, U(index), id);
          module.Call(code::Visibility, U(index), id);
          struct {
            uint32_t param, element;
            host::Mixed value;
          } set{index, pick(5), FloatArg(odd[pick(9)])};
          module.Call(code::SetElementValue, pick(4) == 0 ? P(nullptr) : P(&set), id);
          break;
        }
        case 9: {
          char buf[8];
          // The length is 0 to 8 and the buffer has 8 bytes, so the stated size never exceeds the
          // real one. A null buffer may come with a length above 0.
          host::StringRequest r{index, pick(3) == 0 ? nullptr : buf, pick(9)};
          module.Call(code::Group, pick(4) == 0 ? P(nullptr) : P(&r), id);
          module.Call(code::DisplayName, pick(4) == 0 ? P(nullptr) : P(&r), id);
          // Claims up to eight events while the list is null, so the count alone must not be
          // believed.
          host::Events ev{pick(9), nullptr};
          module.Call(code::Events, pick(4) == 0 ? P(nullptr) : P(&ev), id);
          module.Call(code::InputStatus, U(index), id);
          module.Call(code::EnableCap, U(index), id);
          break;
        }
        case 10:
          module.Call(pick(2) ? code::Connect : code::Disconnect, U(0), id);
          // Any code, old and unknown ones too, with a null input: an index where a code
          // expects a pointer is not a call any layer can survive, a null one is.
          module.Call(pick(60), P(nullptr), id);
          break;
        default:
          // These calls take no instance and fall between those that do. Initialise and
          // de-initialise may therefore arrive while instances are live, and those must go on
          // working.
          module.Call(pick(2) ? code::InitialiseV2 : code::Deinitialise);
          module.Call(code::NumParams);
          module.CallPtr(code::ParamName, U(index));
          break;
      }
      // Checked after every step and fatal, so the message names the step that raised the error,
      // and the seed above makes it repeatable.
      ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "step " << step;
    }

    for (void* inst : live) {
      // Earlier steps may have left any accepted size, so the instance is brought back to the size
      // of the reference input.
      host::Viewport vp{0, 0, W, H};
      ASSERT_EQ(module.Call(code::Resize, P(&vp), inst), 0u);
      for (float mix : {0.0f, 1.0f}) {
        // Only Mix is set again. The other parameters may still hold odd values from the sequence,
        // so the colours of the look cannot be predicted and its alpha is what gets compared.
        ASSERT_TRUE(module.SetParam(inst, kMix, mix));
        frames->ClearOutput();
        glBindFramebuffer(GL_FRAMEBUFFER, frames->fbo);
        ASSERT_EQ(module.Call(code::ProcessGL, P(&frames->process), inst), 0u);
        const std::vector<uint8_t> out = frames->Output();
        if (mix == 0.0f) {
          EXPECT_TRUE(out == input) << "copy path";
        } else {
          // Steps through the alpha bytes and allows a difference of 1 for rounding, unlike the
          // copy path, which has to match exactly.
          for (size_t i = 3; i < out.size(); i += 4) ASSERT_NEAR(out[i], input[i], 1) << i;
        }
      }
      EXPECT_EQ(fxtest::ContractViolations(fxtest::SnapshotGlState(), frames->fbo), "");
      // Every survivor is released, so the next seed starts with no instances and the final object
      // count can match the first.
      EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
    }
  }
  EXPECT_EQ(fxtest::CountLiveObjects(), before);
}

}  // namespace
