// FxPlugin: the one plug-in class of a module. The FFGL layer makes one per use of the effect,
// plus a GL-free prototype that answers parameter queries. An instance owns its parameter values,
// the effect made by fx::kEffect's factory, and the few GL objects of its frame loop. GL work runs
// on the host's render thread; parameter, beat and resize calls may come from any host thread
// under the base's hostValuesMx, which ProcessOpenGL takes only to copy what a frame reads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ffgl/FFGLPlugin.h"
#include "fx/fx_effect.h"
#include "fx/fx_effect_def.h"
#include "fx/gl/program.h"
#include "fx/gl/quad.h"
#include "fx/gl/texture.h"
#include "fx/subject/subject.h"

namespace fx {

class FxPlugin : public CFFGLPlugin {
 public:
  FxPlugin();
  ~FxPlugin() override;

  FFResult InitGL(const FFGLViewportStruct* viewport) override;
  FFResult DeInitGL() override;
  const char* GetParameterDisplay(unsigned int index) override;
  FFResult SetFloatParameter(unsigned int index, float value) override;
  FFResult SetTextParameter(unsigned int index, const char* value) override;
  float GetFloatParameter(unsigned int index) override;
  const char* GetTextParameter(unsigned int index) override;
  FFResult ProcessOpenGL(ProcessOpenGLStruct* data) override;
  void SetBeatInfo(float bpm, float barPhase) override;
  // Refuses sizes of 0 and beyond the context's viewport limit, with a log line.
  FFResult Resize(const FFGLViewportStruct* viewport) override;

  // Read access for the frame loop's callers and tests.
  int32_t MixIndex() const { return mixIndex; }
  int32_t PersonIndex() const { return personIndex; }
  int32_t EdgeSoftIndex() const { return edgeSoftIndex; }
  int32_t StabilityIndex() const { return stabilityIndex; }
  const std::vector<float>& Values() const { return values; }
  const std::vector<ParamDef>& Defs() const { return defs; }
  float Bpm() const { return bpm; }
  float BarPhase() const { return barPhase; }
  bool GlReady() const { return glReady; }
  int64_t FrameCount() const { return frameCount; }
  const Subject& SubjectFacility() const { return subject; }

 private:
  // Frames that cannot be drawn, each logged the first time it happens on the instance.
  enum Fault : uint32_t {
    kFaultNoInput = 1u << 0,
    kFaultInputSize = 1u << 1,
    kFaultNotTexture = 1u << 2,
    kFaultFramebuffer = 1u << 3,
    kFaultContext = 1u << 4,
  };

  void RegisterParams();
  bool SizeAllowed(const FFGLViewportStruct& viewport) const;
  FFResult FailFrame(Fault fault, const char* fmt, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  FFResult CheckInput(const ProcessOpenGLStruct* data);
  FFResult CheckTargets(GLuint inTex, GLuint fbo);

  int32_t mixIndex = -1;
  int32_t personIndex = -1;
  int32_t edgeSoftIndex = -1;
  int32_t stabilityIndex = -1;
  std::vector<float> values;
  std::vector<float> frameValues;  // render thread: values as copied for the current frame
  std::vector<ParamDef> defs;
  char displayText[128] = {};
  std::unique_ptr<Effect> effect;

  // The subject-analysis facility: constructed with every instance, initialised, updated and
  // started only when the definition's flag bit 0 asks for it. The frame record points to its
  // smoothed results, which keep their construction values while it does not run.
  Subject subject;

  // Frame loop.
  Program copyProgram;
  Quad quad;
  bool copying = false;
  Tex noMask;  // 1x1 GL_R8 texel 255: the mask when none is available
  bool glReady = false;
  double timeOrigin = -1.0;  // seconds on the module clock; -1 unset
  double lastTime = -1.0;    // seconds; -1 before the first processed frame
  int64_t frameCount = 0;
  const void* glContext = nullptr;  // current at InitGL; null when the platform cannot tell
  GLint maxViewport[2] = {0x7FFFFFFF, 0x7FFFFFFF};  // the context's limits, read by InitGL
  bool clipControl = false;  // the context has glClipControl, asked by InitGL
  uint32_t loggedFaults = 0;                         // Fault bits already logged
};

}  // namespace fx
