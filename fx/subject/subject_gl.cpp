// The render thread's GPU half of the subject facility: its GL objects (InitGL, DeInitGL) and the
// per-frame pipeline (Update): down-sampling of the input, asynchronous read-back through a ring
// of three pixel-pack buffers whose fences are polled and never waited on, the hand-off of a
// finished read-back to the worker, the upload of the worker's newest mask, the smoothing of its
// measures and the final mask at output resolution. Render thread only, with the host's GL
// context current. Update allocates nothing once the hand-off buffers have their size.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "fx/fx_shaders.h"
#include "fx/gl/state.h"
#include "fx/gl/pixel_store.h"
#include "fx/subject/subject.h"
#include "fx/subject/subject_programs.h"

namespace fx {

namespace {

// Binds the read-back buffer's first `bytes` for reading; null (with nothing bound) on failure.
const void* MapReadback(GLuint buffer, std::size_t bytes) {
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
  const void* p = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                   GL_MAP_READ_BIT);
  if (p == nullptr) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return p;
}

void UnmapReadback() {
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

}  // namespace

bool Subject::InitGL() {
  glReady = false;
  if (!quad.Init()) return false;
  if (!downProg.Build(kFullscreenVS, Glsl(kSubjectDownGLSL).c_str(), "subject-down") ||
      !refineProg.Build(kFullscreenVS, Glsl(kSubjectRefineGLSL).c_str(), "subject-refine") ||
      !alphaProg.Build(kFullscreenVS, Glsl(kSubjectAlphaGLSL).c_str(), "subject-alpha")) {
    return false;
  }
  // Failures of these two show in their records; the pipeline works with whatever GL made.
  const unsigned char white = 255;
  CreateTex(oneTex, 1, 1, GL_R8, true, false, &white, 0, 0);
  CreateTex(maskTex, 256, 144, GL_R8, true, false, nullptr, 0, 0);
  glGenBuffers(3, pbo);
  for (int i = 0; i < 3; ++i) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo[i]);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(kReadbackBytes), nullptr,
                 GL_STREAM_READ);
    fence[i] = nullptr;
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  lastCapture = -1.0;
  captureDue = -1.0;
  glReady = true;
  return true;
}

void Subject::DeInitGL() {
  StopWorker();
  for (GLsync& f : fence) {
    if (f != nullptr) glDeleteSync(f);
    f = nullptr;
  }
  if (pbo[0] != 0) glDeleteBuffers(3, pbo);
  pbo[0] = pbo[1] = pbo[2] = 0;
  DestroyTarget(downRt);
  DestroyTarget(faceRt);
  DestroyTarget(maskRt);
  DestroyTarget(maskPrev);
  DestroyTex(maskTex);
  refinedFrom = 0;
  DestroyTex(oneTex);
  downProg.Release();
  refineProg.Release();
  alphaProg.Release();
  quad.Release();
  glReady = false;
  haveInfo = false;
}

void Subject::CollectReadbacks(float stability) {
  // Every finished read-back frees its ring entry; the newest of them goes to the worker when the
  // hand-off is idle, the others are dropped.
  int newest = -1;
  for (int i = 0; i < 3; ++i) {
    if (fence[i] == nullptr) continue;
    const GLenum status = glClientWaitSync(fence[i], 0, 0);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) continue;
    glDeleteSync(fence[i]);
    fence[i] = nullptr;
    if (newest < 0 || ringSeq[i] > ringSeq[newest]) newest = i;
  }
  if (newest < 0 || !HandOffIdle()) return;
  const int i = newest;
  const std::size_t bytes = static_cast<std::size_t>(ringW[i]) * ringH[i] * 4 +
                            (ringFace[i] ? kFaceCropBytes : 0);
  const void* mapped = MapReadback(pbo[i], bytes);
  if (mapped == nullptr) return;
  try {
    HandOver(mapped, bytes, ringW[i], ringH[i], ringFace[i], ringRoi[i], stability);
  } catch (...) {
    UnmapReadback();  // leave no buffer mapped or bound behind the exception
    throw;
  }
  UnmapReadback();
  NotifyWorker();
}

void Subject::Update(GLuint inTex, float maxU, float maxV, int width, int height, int mode,
                     float soft, float stability, bool wantFace, double now, double dt,
                     GLuint fbo) {
  refinedFrom = 0;
  if (!glReady) return;
  const PixelSize final = FinalMaskSize(width, height);
  if (mode == kModeWholeFrame) {
    DestroyTarget(maskRt);
    DestroyTarget(maskPrev);
    info.hasPerson = false;
    return;
  }
  const float a = InputAspect(width, height);
  const PixelSize ana = AnalysisSize(a);
  anaW = ana.w;
  anaH = ana.h;

  CollectReadbacks(stability);

  const bool idle = StoreAspect(a);
  int k = -1;
  for (int i = 2; i >= 0; --i) {
    if (fence[i] == nullptr) k = i;
  }
  // A clock that went back restarts the schedule.
  const bool restart = lastCapture < 0.0 || now < lastCapture;
  bool capture = k >= 0 && mode != kModeInputAlpha && idle &&
                 (restart || now >= captureDue - kCaptureSlack);
  const bool face = wantFace && haveInfo && info.hasPerson;
  if (face) {
    capture = EnsureTarget(faceRt, kFaceCropSize, kFaceCropSize, GL_RGBA8, true, false) && capture;
  }
  if (capture) capture = EnsureTarget(downRt, anaW, anaH, GL_RGBA8, true, false);
  // A worker is needed for the frame about to be captured or one already waiting; it may have
  // left when idle. Without one the capture goes ahead and its frame waits in the hand-off.
  if (capture || !idle) StartWorker(now);

  if (capture) {
    // The schedule moves on by one period per capture, so a frame taken early by the slack does
    // not raise the rate above 30 a second; after a gap it starts from this frame.
    captureDue = restart ? now + kCapturePeriod
                         : std::max(captureDue + kCapturePeriod, now - kCaptureSlack + kCapturePeriod);
    lastCapture = now;
    glDisable(GL_BLEND);
    glUseProgram(downProg.id);
    downProg.SetTex("uIn", 0, inTex, GL_TEXTURE_2D);
    downProg.Set2f("uMax", maxU, maxV);
    BindTarget(downRt, fbo);
    glViewport(0, 0, anaW, anaH);
    downProg.Set4f("uRoi", 0.0f, 0.0f, 1.0f, 1.0f);
    downProg.Set2f("uStep", 1.0f / static_cast<float>(anaW), 1.0f / static_cast<float>(anaH));
    quad.Draw();
    float roi[4];
    CopyFaceRoi(roi);
    if (face) {
      BindTarget(faceRt, fbo);
      glViewport(0, 0, kFaceCropSize, kFaceCropSize);
      downProg.Set4f("uRoi", roi[0], roi[1], roi[2], roi[3]);
      downProg.Set2f("uStep", roi[2] / kFaceCropSize, roi[3] / kFaceCropSize);
      quad.Draw();
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, downRt.fbo);
    ReadPixelsToBuffer(pbo[k], 0, anaW, anaH, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    if (face) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, faceRt.fbo);
      ReadPixelsToBuffer(pbo[k], static_cast<std::size_t>(anaW) * anaH * 4, kFaceCropSize,
                         kFaceCropSize, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    }
    fence[k] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The fence only signals once the commands before it reach the GPU; a host that renders
    // offscreen and never swaps would leave them queued and the ring stalled. Waits for nothing.
    glFlush();
    ringW[k] = anaW;
    ringH[k] = anaH;
    ringFace[k] = face;
    ringSeq[k] = ++captures;
    std::memcpy(ringRoi[k], roi, sizeof roi);
    // Drivers that finish a small read-back at once (software renderers, an idle GPU) have it
    // ready now: handed over in this frame, the worker's result is there for the next one.
    CollectReadbacks(stability);
  }

  SubjectInfo r;
  const bool uploaded = TakeResult(
      [this](const uint8_t* mask, int w, int h) {
        if (maskTex.w != w || maskTex.h != h) {
          CreateTex(maskTex, w, h, GL_R8, true, false, nullptr, 0, 0);
        }
        glBindTexture(GL_TEXTURE_2D, maskTex.id);
        TexSubImage2DFromClient(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, mask, 1);
        glBindTexture(GL_TEXTURE_2D, 0);
      },
      r);
  if (uploaded) ApplyResult(r);
  Smooth(dt);

  enum class Source { kNone, kAlpha, kRefine };
  Source source = Source::kNone;
  if (mode == kModeInputAlpha || (mode == kModeAuto && haveInfo && info.alphaMatte)) {
    source = Source::kAlpha;
  } else if (haveInfo) {
    source = Source::kRefine;
  }
  // The refine pass smooths over frames against the previous frame's mask (swapped in below).
  const bool history = source == Source::kRefine && stability > 0.0f;
  if (history) std::swap(maskRt, maskPrev);
  if (EnsureTarget(maskRt, final.w, final.h, GL_R8, true, false) &&
      (!history || EnsureTarget(maskPrev, final.w, final.h, GL_R8, true, false))) {
    BindTarget(maskRt, fbo);
    glViewport(0, 0, final.w, final.h);
    glDisable(GL_BLEND);
    if (source == Source::kAlpha) {
      glUseProgram(alphaProg.id);
      alphaProg.SetTex("uIn", 0, inTex, GL_TEXTURE_2D);
      alphaProg.Set2f("uMax", maxU, maxV);
      quad.Draw();
    } else if (source == Source::kRefine) {
      glUseProgram(refineProg.id);
      refineProg.SetTex("uMask", 0, maskTex.id, GL_TEXTURE_2D);
      refineProg.SetTex("uIn", 1, inTex, GL_TEXTURE_2D);
      refineProg.Set2f("uMax", maxU, maxV);
      refineProg.Set2f("uMaskSize", static_cast<float>(maskTex.w), static_cast<float>(maskTex.h));
      refineProg.Set1f("uSoft", soft);
      refineProg.SetTex("uPrev", 2, history ? maskPrev.tex.id : 0, GL_TEXTURE_2D);
      refineProg.Set1f("uStability", history ? stability : 0.0f);
      quad.Draw();
      refinedFrom = maskTex.id;
      glBindTexture(GL_TEXTURE_2D, 0);
    } else {
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
}

}  // namespace fx
