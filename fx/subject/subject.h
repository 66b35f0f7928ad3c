// fx::Subject: the subject-analysis facility of a plug-in instance. The render thread down-samples
// the input on the GPU, reads it back asynchronously and hands finished read-backs to a worker
// thread, which segments the person, measures the scene, finds the face and publishes a byte mask
// and a results record; the render thread uploads them, refines the mask to output resolution and
// smooths the measures (InitGL, DeInitGL and Update live in subject_gl.cpp).
//
// Threads: the plug-in's render thread calls everything here except Worker, and is the only one
// that touches GL. A worker thread runs Worker and touches no GL. The two meet only in the
// HandOff record, under its mutex. The locked helpers (HandOffIdle, HandOver, NotifyWorker, ...)
// are the render thread's side of that protocol: Update calls them, and tests drive the worker
// through them.
//
// Worker lifetime: a worker is detached. It owns its networks and buffers and shares only the
// HandOff with the facility, so stopping never waits for it: the worker finishes or abandons the
// frame it holds on its own and frees everything it used when it leaves. It also leaves after
// kWorkerIdleSeconds without a frame, and the next capture starts a new one. The module stays
// mapped while a worker may run (fxp::PinModule before the first start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "fx/fx_effect.h"
#include "fx/gl/gl.h"
#include "fx/gl/program.h"
#include "fx/gl/quad.h"
#include "fx/gl/texture.h"
#include "fx/subject/face.h"
#include "fx/subject/hand_off.h"
#include "fxnn/models/model_tables.h"

namespace fxp {

// Keeps the module that contains this code mapped for the rest of the process (also after the
// host unloads the plug-in), so that a worker thread never runs unmapped code. Any thread, also
// several render threads at once; only the first call does anything (the others wait for it), and
// a failure is not retried.
void PinModule();

}  // namespace fxp

namespace fx {

// Person modes of Update, as the "Person" parameter's options.
enum SubjectMode : int { kModeAuto = 0, kModeAiPerson = 1, kModeInputAlpha = 2, kModeWholeFrame = 3 };

// Bytes of one read-back: the largest analysis image plus a 128 x 128 RGBA face crop.
constexpr std::size_t kReadbackBytes = std::size_t{256} * 256 * 4 + kFaceCropBytes;

struct PixelSize {
  int w = 0;
  int h = 0;
};

// Size of the final mask for an input of width x height pixels: at most 1280 on the longer side
// (for sane aspects), never larger than the input, the input's aspect; both at least 1.
PixelSize FinalMaskSize(int width, int height);
// Input width over height, a height below 2 counting as 1.
float InputAspect(int width, int height);
// Analysis image for an input of that aspect: 256 x 144 (landscape network) from 1.3 up, else
// 256 x 256 (square network).
PixelSize AnalysisSize(float aspect);

// Seconds per capture of the analysis image, on average at the most (30 a second).
constexpr double kCapturePeriod = 1.0 / 30.0;
// A frame this much before its capture is due still captures. Hosts' frame times jitter by a few
// ms; without it a 30 fps host whose frame comes a little early would be captured only every
// other frame, a frame more of latency. Far less than a 60 fps frame, so such hosts are still
// captured every other frame.
constexpr double kCaptureSlack = kCapturePeriod / 4.0;

// Seconds a worker waits for a frame before it leaves (releasing its networks and buffers).
constexpr double kWorkerIdleSeconds = 3.0;
// Seconds between two attempts to start a worker after a start failed.
constexpr double kStartRetrySeconds = 1.0;

// Optional test hooks of one facility. Each worker gets a copy when it starts; the plug-in leaves
// them at their defaults.
// Seconds on the steady clock, for the worker's motion gating.
double SteadySeconds();

struct SubjectHooks {
  // The networks the worker loads: square and landscape segmentation, face detector.
  const fxnn::ModelDef* segSq = &fxnn::seg_sq_model;
  const fxnn::ModelDef* segLand = &fxnn::seg_land_model;
  const fxnn::ModelDef* face = &fxnn::face_sr_model;
  // Called on the worker thread after it has taken a frame (busy set, lock released), before the
  // analysis; lets a test hold the worker in the middle of a frame.
  void (*onTaken)(void* context) = nullptr;
  // Called on the render thread before each thread start; false makes that start fail as when the
  // system has no thread to give.
  bool (*onStart)(void* context) = nullptr;
  void* context = nullptr;
  double idleSeconds = kWorkerIdleSeconds;
  // The worker's clock for motion gating, in seconds.
  double (*clock)() = &SteadySeconds;
};

class Subject {
 public:
  Subject();    // makes the HandOff record; may throw std::bad_alloc, starts nothing
  ~Subject();   // stops the worker (never waits for it); no GL call, so DeInitGL must come first
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // Render thread, context current (subject_gl.cpp).
  bool InitGL();
  void DeInitGL();  // StopWorker first, then the GL objects
  // stability: the "Stability" parameter, 0..1: handed to the worker with each frame (the
  // analysis mask's smoothing per cell) and used by the refine pass (the final mask's).
  void Update(GLuint inTex, float maxU, float maxV, int width, int height, int mode, float soft,
              float stability, bool wantFace, double now, double dt, GLuint fbo);

  // Body of a worker thread: takes frames from `handOff` while `generation` is the record's,
  // analyses them with networks and buffers of its own, and publishes. Leaves when abandoned (at
  // once when waiting, after the frame in hand otherwise, publishing nothing) or after
  // hooks.idleSeconds without a frame. skipStill: motion gating (the facility's `skipStill`).
  static void Worker(std::shared_ptr<HandOff> handOff, uint64_t generation, SubjectHooks hooks,
                     bool skipStill);

  // Render thread. Starts a worker when none runs: pins the module first. When the thread cannot
  // be made, logs "cannot start analysis thread" (the first time on this facility only) and tries
  // again no sooner than kStartRetrySeconds later by the frame clock `now` (seconds; a clock that
  // went back allows a try at once). True when a worker runs afterwards.
  bool StartWorker(double now);
  // Abandons the worker, if any, and returns without waiting for it: no frame of it is published
  // any more, `pending` and `busy` are cleared and a frame waiting in the hand-off is dropped, so a
  // later StartWorker runs normally. Harmless without a worker and when repeated.
  void StopWorker();
  // A worker of this facility runs (it may be analysing or waiting for a frame).
  bool WorkerRunning() const;

  // Polls the read-back ring without waiting: every finished read-back frees its entry, and the
  // newest of them goes to the worker (with `stability`) when the hand-off is idle; the others are
  // dropped. Render thread, part of Update.
  void CollectReadbacks(float stability);

  // The locked steps of Update, render thread only; none of them waits on the worker.
  // True when the hand-off can take a frame: neither `pending` nor `busy`.
  bool HandOffIdle() const;
  // Copies a finished read-back (analysis image w x h RGBA rows bottom-up, plus the face crop
  // behind it when `face`) into the hand-off and sets `pending`. Call only after HandOffIdle was
  // true. May throw std::bad_alloc (the lock is released and `pending` stays false then).
  // stability goes along with the frame (the mask's temporal smoothing, 0 none).
  void HandOver(const void* bytes, std::size_t count, int w, int h, bool face, const float roi[4],
                float stability = 0.0f);
  // Wakes the worker for the frame just handed over; after the read-back buffer is unmapped.
  void NotifyWorker();
  // Stores the input's aspect for the worker; returns HandOffIdle's answer in the same lock.
  bool StoreAspect(float a);
  // The region of the next face crop (x, y, w, h, texture coordinates of the input, y up).
  void CopyFaceRoi(float roi[4]);
  // When a result was published since the last call and the mask is not empty: marks it
  // consumed, calls upload(mask, w, h) with the lock still held (the worker cannot publish
  // during the upload), copies `shared` into r and returns true.
  template <class Upload>
  bool TakeResult(Upload&& upload, SubjectInfo& r) {
    HandOff& h = *handOff;
    std::lock_guard<std::mutex> lock(h.mx);
    if (h.produced == h.consumed || h.outMask.empty()) return false;
    h.consumed = h.produced;
    upload(static_cast<const uint8_t*>(h.outMask.data()), h.outW, h.outH);
    r = h.shared;
    return true;
  }

  // Render thread, no lock (render-thread members only).
  // Takes an uploaded record r into `info` and `latest`; `haveInfo` becomes true.
  void ApplyResult(const SubjectInfo& r);
  // Moves `info` towards `latest` over dt seconds (negative dt freezes it); nothing before the
  // first result.
  void Smooth(double dt);

  // GL objects, render thread only.
  Program downProg;    // "subject-down": box-filtered, un-premultiplied down-sampling
  Program refineProg;  // "subject-refine": joint-bilateral up-sampling of the mask
  Program alphaProg;   // "subject-alpha": the input's alpha as the mask
  Quad quad;
  Target downRt;  // GL_RGBA8, anaW x anaH
  Target faceRt;  // GL_RGBA8, 128 x 128
  Target maskRt;  // GL_R8 at output resolution: the mask effects sample
  // With Stability above 0 the refined mask of the previous frame: the two swap every frame.
  Target maskPrev;
  Tex maskTex;    // GL_R8, the worker's mask at analysis size
  // maskTex's id when this frame's maskRt was refined from it, else 0 (no analysis result yet,
  // "Input Alpha", "Whole Frame"). Set by Update.
  GLuint refinedFrom = 0;
  Tex oneTex;     // 1 x 1 GL_R8 texel 255: the mask that covers everything
  GLuint pbo[3] = {0, 0, 0};  // read-back ring, kReadbackBytes each
  GLsync fence[3] = {nullptr, nullptr, nullptr};  // null: entry free
  int ringW[3] = {0, 0, 0};
  int ringH[3] = {0, 0, 0};
  float ringRoi[3][4] = {};
  bool ringFace[3] = {false, false, false};
  uint64_t ringSeq[3] = {0, 0, 0};  // capture number of each entry: the newest goes first
  uint64_t captures = 0;            // captures drawn since construction
  double lastCapture = -1.0;  // frame time of the last capture, seconds; -1 none
  double captureDue = -1.0;   // frame time from which the next capture is due, seconds
  bool glReady = false;
  int anaW = 256;
  int anaH = 144;

  // Shared with the workers; never null.
  std::shared_ptr<HandOff> handOff;
  SubjectInfo latest;  // render thread: `shared` as of the last upload
  double startFailedAt = -1.0;  // frame time of the last failed thread start; -1 none
  bool startFailLogged = false;

  // Results on the render thread.
  SubjectInfo info;  // smoothed; what effects read
  bool haveInfo = false;

  SubjectHooks hooks;
  // Motion gating of the worker (SubjectAnalysis::Gate): skip the networks on a still picture.
  // Each worker takes it when it starts; the plug-in turns it on, direct users of the facility analyse
  // every frame they hand over.
  bool skipStill = false;
};

}  // namespace fx
