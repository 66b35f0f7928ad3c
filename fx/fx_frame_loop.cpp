// GL lifecycle and per-frame processing of the plug-in instance: InitGL/DeInitGL and
// ProcessOpenGL, the module-wide clock, and the copy path used while the effect is mixed out.
// Render thread only, with the host's GL context current. ProcessOpenGL allocates nothing.
#include <chrono>
#include <cmath>
#include <string>

#include "fx/fx_log.h"
#include "fx/fx_plugin.h"
#include "fx/fx_shaders.h"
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
  DrainGlErrors();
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

FFResult FxPlugin::DeInitGL() {
  if (effect) effect->DeInitGL();
  subject.DeInitGL();  // also when it never ran: then there is nothing to stop or delete
  copyProgram.Release();
  quad.Release();
  DestroyTex(noMask);
  glReady = false;
  return FF_SUCCESS;
}

FFResult FxPlugin::ProcessOpenGL(ProcessOpenGLStruct* data) {
  LogFlush();
  if (!glReady || data == nullptr || !effect || data->numInputTextures == 0 ||
      data->inputTextures == nullptr) {
    return FF_FAIL;
  }
  const FFGLTextureStruct* input = data->inputTextures[0];
  if (input == nullptr || input->Handle == 0 || input->HardwareWidth == 0 ||
      input->HardwareHeight == 0) {
    return FF_FAIL;
  }

  const double now = Seconds();
  if (timeOrigin < 0.0 || (lastTime >= 0.0 && now - lastTime > kRestartPause)) timeOrigin = now;
  double delta = 1.0 / 60.0;
  if (lastTime >= 0.0) delta = std::min(kMaxDelta, std::max(0.0, now - lastTime));
  lastTime = now;

  const auto width = static_cast<int32_t>(currentViewport.width);
  const auto height = static_cast<int32_t>(currentViewport.height);
  if (width <= 0 || height <= 0) return FF_FAIL;

  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.time = now - timeOrigin;
  frame.delta = delta;
  frame.frameIndex = frameCount++;
  frame.bpm = bpm;
  frame.barPhase = barPhase;
  frame.inTex = input->Handle;
  frame.inMax[0] = static_cast<float>(input->Width) / static_cast<float>(input->HardwareWidth);
  frame.inMax[1] = static_cast<float>(input->Height) / static_cast<float>(input->HardwareHeight);
  frame.maskTex = noMask.id;
  frame.person = false;
  frame.subjectInfo = &subject.info;
  frame.fbo = data->HostFBO;
  frame.values = values.data();
  frame.mix = values[static_cast<size_t>(mixIndex)];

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
      const int mode = static_cast<int>(std::lround(values[static_cast<size_t>(personIndex)]));
      subject.Update(frame.inTex, frame.inMax[0], frame.inMax[1], width, height, mode,
                     values[static_cast<size_t>(edgeSoftIndex)], (kEffect.flags & kFlagFaces) != 0,
                     now, delta, frame.fbo);
      frame.maskTex = subject.maskRt.tex.id != 0 ? subject.maskRt.tex.id : subject.oneTex.id;
      frame.person = mode != kModeWholeFrame;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
    glViewport(0, 0, width, height);
    effect->Render(frame);
  }

  ResetState();
  glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
  return FF_SUCCESS;
}

}  // namespace fx
