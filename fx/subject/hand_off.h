// fx::HandOff: what the render thread of one subject facility and its analysis workers share: the
// hand-off of a captured frame, the newest published results, and who may take and publish.
//
// Ownership: the facility and every worker it started hold it together (shared_ptr). A worker that
// is still loading a network or analysing when its facility stops or is destroyed keeps the record
// alive, finishes or abandons its frame on it and then lets go; it never reaches the facility
// itself. `mx` guards every member; buffers cross between the threads by exchange (swap), never by
// copy.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "fx/fx_effect.h"
#include "fxnn/pages.h"

namespace fx {

struct HandOff {
  std::mutex mx;
  std::condition_variable cv;  // notify_one per hand-off, notify_all per stop
  // The number of the one worker that may take frames, publish and clear `busy`. Each start and
  // each stop moves it on, so a worker whose number it no longer is has been abandoned: it leaves
  // at its next look at the record and publishes nothing.
  uint64_t generation = 0;
  bool running = false;  // the worker of `generation` exists (cleared when it leaves idle)
  bool pending = false;  // a frame waits in the hand-off
  bool busy = false;     // the current worker has taken a frame and not finished it
  fxnn::PageVector<uint8_t> inPixels;  // RGBA8 inW x inH rows bottom-up, then the face crop if inFace
  int inW = 0;
  int inH = 0;
  bool inFace = false;
  float inRoi[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float inStability = 0.0f;  // the mask's temporal smoothing for this frame, 0..1
  fxnn::PageVector<uint8_t> outMask;  // outW x outH bytes, rows bottom-up, probability x 255
  int outW = 0;
  int outH = 0;
  SubjectInfo shared;  // latest published record
  float faceRoi[4] = {0.35f, 0.55f, 0.3f, 0.3f};  // region of the next face crop, from the worker
  uint64_t produced = 0;
  uint64_t consumed = 0;  // `produced` as of the render thread's last upload
  float aspect = 16.0f / 9.0f;  // input width over height, from the render thread
  // CPU time the current and earlier workers spent on the frames they took, in ms (measurement).
  double workerCpuMs = 0.0;
};

}  // namespace fx
