// GL lifecycle and per-frame processing of the plug-in instance: InitGL/DeInitGL and
// ProcessOpenGL, the module-wide clock, and the copy path used while the effect is mixed out.
// Render thread only, with the host's GL context current. ProcessOpenGL allocates nothing.
//
// What a host hands over is checked before anything is drawn: the context's version and the
// output size at InitGL and Resize; per frame the context, the input record and the GL objects it
// names. A frame that cannot be drawn returns FF_FAIL, draws nothing, leaves no GL error, and is
// logged the first time its kind of fault happens on the instance.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "fx/fx_log.h"
#include "fx/fx_plugin.h"
#include "fx/fx_shaders.h"
#include "fx/gl/context.h"
#include "fx/gl/state.h"

namespace fx {

namespace {

// Seconds on the steady clock since the first call in the module; one origin for all instances.
double Seconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point origin = Clock::now();
  return std::chrono::duration<double>(Clock::now() - origin).count();
}

constexpr float kCopyMix = 0.002f;  // at or below this Mix the input is copied through
constexpr double kRestartPause = 1.0;  // seconds without frames after which effect time restarts
constexpr double kMaxDelta = 0.25;     // seconds
constexpr int kNeedMajor = 4;          // the shaders are "#version 410 core"
constexpr int kNeedMinor = 1;

const char kCopyBody[] = R"(
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uIn;
uniform vec2 uMax;
void main() {
  vec2 h = 0.5 / vec2(textureSize(uIn, 0));  // stay on texel centres of the used part
  fragColor = texture(uIn, clamp(clamp(vUV, 0.0, 1.0) * uMax, h, uMax - h));
}
)";

}  // namespace

FFResult FxPlugin::InitGL(const FFGLViewportStruct* viewport) {
  LogFlush();
  if (viewport != nullptr) currentViewport = *viewport;
  // Nothing of GL may be called before the entry points are known (Windows resolves them now).
  if (const char* missing = gl::Load()) {
    Log("%s: GL init failed: cannot load '%s'", kEffect.name, missing);
    return FF_FAIL;
  }
  // Checked first: on an older context every shader would fail with the driver's own words.
  int major = 0, minor = 0;
  if (!ContextVersion(&major, &minor)) {
    Log("needs OpenGL %d.%d core, no context is current", kNeedMajor, kNeedMinor);
    return FF_FAIL;
  }
  if (major < kNeedMajor || (major == kNeedMajor && minor < kNeedMinor)) {
    Log("needs OpenGL %d.%d core, context is %d.%d", kNeedMajor, kNeedMinor, major, minor);
    return FF_FAIL;
  }
  DrainGlErrors();
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  clipControl = HasClipControl();
  if (!SizeAllowed(currentViewport)) return FF_FAIL;
  glContext = CurrentContext();
  glReady = quad.Init() && copyProgram.Build(kFullscreenVS, Glsl(kCopyBody).c_str(), "copy");
  if (glReady) {
    const unsigned char white = 255;
    glReady = CreateTex(noMask, 1, 1, GL_R8, true, false, &white, 0, 0);
  }
  if (glReady && effect) glReady = effect->InitGL();
  if (glReady && (kEffect.flags & kFlagSubject) != 0) glReady = subject.InitGL();
  ResetState();
  if (glReady) return FF_SUCCESS;
  Log("%s: GL init failed", kEffect.name);
  return FF_FAIL;
}

FFResult FxPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr || !SizeAllowed(*viewport)) return FF_FAIL;
  currentViewport = *viewport;
  return FF_SUCCESS;
}

bool FxPlugin::SizeAllowed(const FFGLViewportStruct& viewport) const {
  if (viewport.width >= 1 && viewport.height >= 1 &&
      viewport.width <= static_cast<uint32_t>(maxViewport[0]) &&
      viewport.height <= static_cast<uint32_t>(maxViewport[1])) {
    return true;
  }
  Log("%s: output size %ux%u refused (1x1 to %dx%d)", kEffect.name, viewport.width,
      viewport.height, maxViewport[0], maxViewport[1]);
  return false;
}

FFResult FxPlugin::DeInitGL() {
  if (effect) effect->DeInitGL();
  subject.DeInitGL();  // also when it never ran: then there is nothing to stop or delete
  copyProgram.Release();
  quad.Release();
  DestroyTex(noMask);
  glReady = false;
  return FF_SUCCESS;
}

FFResult FxPlugin::FailFrame(Fault fault, const char* fmt, ...) {
  if ((loggedFaults & fault) != 0) return FF_FAIL;
  loggedFaults |= fault;
  char line[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  Log("%s: %s", kEffect.name, line);
  return FF_FAIL;
}

// The record alone, no GL: one input whose used part lies within its allocation.
FFResult FxPlugin::CheckInput(const ProcessOpenGLStruct* data) {
  if (data->numInputTextures == 0 || data->inputTextures == nullptr ||
      data->inputTextures[0] == nullptr || data->inputTextures[0]->Handle == 0) {
    return FailFrame(kFaultNoInput, "frame without input texture");
  }
  const FFGLTextureStruct& in = *data->inputTextures[0];
  if (in.Width == 0 || in.Height == 0 || in.Width > in.HardwareWidth ||
      in.Height > in.HardwareHeight) {
    return FailFrame(kFaultInputSize, "input %ux%u within %ux%u texture is not drawable", in.Width,
                     in.Height, in.HardwareWidth, in.HardwareHeight);
  }
  return FF_SUCCESS;
}

// The GL objects the frame names. Binding is the check: core profile refuses a name that was
// never made or was deleted, and a texture of another target. Leaves the input on unit 0 and the
// host's framebuffer bound on success; on failure unit 0 holds texture 0 again, the framebuffer
// binding is the host's, and the error the check raised is consumed.
FFResult FxPlugin::CheckTargets(GLuint inTex, GLuint fbo) {
  DrainGlErrors();  // errors the host left must not count against its objects
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  if (glGetError() != GL_NO_ERROR) {
    return FailFrame(kFaultFramebuffer, "host framebuffer %u does not exist", fbo);
  }
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    return FailFrame(kFaultFramebuffer, "host framebuffer %u is incomplete (0x%x)", fbo, status);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, inTex);
  if (glGetError() != GL_NO_ERROR) {
    glBindTexture(GL_TEXTURE_2D, 0);
    return FailFrame(kFaultNotTexture, "input %u is not a 2d texture", inTex);
  }
  return FF_SUCCESS;
}

FFResult FxPlugin::ProcessOpenGL(ProcessOpenGLStruct* data) {
  LogFlush();
  if (!glReady || data == nullptr || !effect) return FF_FAIL;
  if (CheckInput(data) != FF_SUCCESS) return FF_FAIL;
  if (glContext != nullptr && CurrentContext() != glContext) {
    // Its vertex arrays and framebuffers would not exist there: no GL call at all.
    return FailFrame(kFaultContext, "frame on another GL context than the instance was made on");
  }
  const FFGLTextureStruct* input = data->inputTextures[0];
  if (CheckTargets(input->Handle, data->HostFBO) != FF_SUCCESS) return FF_FAIL;

  FFGLViewportStruct viewport;
  float frameBpm = 0.0f, framePhase = 0.0f;
  {
    std::lock_guard<std::mutex> lock(hostValuesMx);
    std::copy(values.begin(), values.end(), frameValues.begin());
    viewport = currentViewport;
    frameBpm = bpm;
    framePhase = barPhase;
  }

  const double now = Seconds();
  if (timeOrigin < 0.0 || (lastTime >= 0.0 && now - lastTime > kRestartPause)) timeOrigin = now;
  double delta = 1.0 / 60.0;
  if (lastTime >= 0.0) delta = std::min(kMaxDelta, std::max(0.0, now - lastTime));
  lastTime = now;

  const auto width = static_cast<int32_t>(viewport.width);
  const auto height = static_cast<int32_t>(viewport.height);
  if (width <= 0 || height <= 0) {
    glBindTexture(GL_TEXTURE_2D, 0);  // undo the check's binding
    return FF_FAIL;
  }

  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.time = now - timeOrigin;
  frame.delta = delta;
  frame.frameIndex = frameCount++;
  frame.bpm = frameBpm;
  frame.barPhase = framePhase;
  frame.inTex = input->Handle;
  frame.inMax[0] = static_cast<float>(input->Width) / static_cast<float>(input->HardwareWidth);
  frame.inMax[1] = static_cast<float>(input->Height) / static_cast<float>(input->HardwareHeight);
  frame.maskTex = noMask.id;
  frame.analysisMaskTex = 0;
  frame.person = false;
  frame.subjectInfo = &subject.info;
  frame.fbo = data->HostFBO;
  frame.values = frameValues.data();
  frame.mix = frameValues[static_cast<size_t>(mixIndex)];

  HostModes hostModes;
  PrepareDraw(frame.fbo, clipControl, &hostModes);
  if (frame.mix <= kCopyMix) {
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glUseProgram(copyProgram.id);
    copyProgram.SetTex("uIn", 0, frame.inTex, GL_TEXTURE_2D);
    copyProgram.Set2f("uMax", frame.inMax[0], frame.inMax[1]);
    quad.Draw();
    copying = true;
  } else {
    if (copying) effect->Restart();
    copying = false;
    if ((kEffect.flags & kFlagSubject) != 0 && effect->UseMask(frame.values)) {
      // std::lround rounds halves away from zero. The clock value, not effect time, paces the
      // captures: effect time restarts after a pause.
      const int mode =
          static_cast<int>(std::lround(frameValues[static_cast<size_t>(personIndex)]));
      subject.Update(frame.inTex, frame.inMax[0], frame.inMax[1], width, height, mode,
                     frameValues[static_cast<size_t>(edgeSoftIndex)],
                     frameValues[static_cast<size_t>(stabilityIndex)],
                     (kEffect.flags & kFlagFaces) != 0,
                     now, delta, frame.fbo);
      frame.maskTex = subject.maskRt.tex.id != 0 ? subject.maskRt.tex.id : subject.oneTex.id;
      frame.analysisMaskTex = subject.refinedFrom;
      frame.person = mode != kModeWholeFrame;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
    glViewport(0, 0, width, height);
    effect->Render(frame);
  }

  ResetState();
  glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
  RestoreHostModes(&hostModes);
  return FF_SUCCESS;
}

}  // namespace fx
