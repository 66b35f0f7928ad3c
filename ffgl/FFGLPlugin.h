// Base class of a plug-in instance. The FFGL layer creates instances through the registered
// factory and drives them through these virtual operations. InitGL, ProcessOpenGL and DeInitGL
// run on the host's thread that owns the GL context; every other operation may come from any
// host thread and runs under hostValuesMx. Results are FF_SUCCESS or FF_FAIL.
#pragma once

#include <mutex>
#include <string>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLPluginManager.h"

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  // supportTopLeftTextureOrientation: answer of capability 16.
  explicit CFFGLPlugin(bool supportTopLeftTextureOrientation);
  ~CFFGLPlugin() override = default;

  virtual FFResult InitGL(const FFGLViewportStruct* viewport);
  virtual FFResult DeInitGL();
  // The text stays valid until the next call on the same instance.
  virtual const char* GetParameterDisplay(unsigned int index);
  virtual FFResult SetFloatParameter(unsigned int index, float value);
  virtual FFResult SetTextParameter(unsigned int index, const char* value);
  virtual float GetFloatParameter(unsigned int index);
  virtual const char* GetTextParameter(unsigned int index);
  virtual FFResult ProcessOpenGL(ProcessOpenGLStruct* data);
  virtual void SetBeatInfo(float bpm, float barPhase);
  virtual void SetHostInfo(const char* name, const char* version);
  virtual void SetSampleRate(unsigned int rate);
  virtual FFUInt32 GetInputStatus(unsigned int index);
  virtual const char* GetShortName();
  virtual FFResult Connect();
  virtual FFResult Disconnect();
  virtual FFResult Resize(const FFGLViewportStruct* viewport);

  bool SupportsTopLeftTextureOrientation() const { return topLeft; }

  // The layer's bookkeeping of the SDK's "connected" state: Connect runs once before the first
  // frame, Disconnect at teardown when connected.
  bool connected = false;

  // Guards everything the non-GL operations read and write (values, parameter records, display
  // text, beat and host information, the viewport, connected). The layer holds it around each
  // such call; ProcessOpenGL holds it only while it copies what the frame needs, so a call from
  // another thread never holds the render thread longer than that call itself.
  std::mutex hostValuesMx;

 protected:
  FFGLViewportStruct currentViewport{0, 0, 0, 0};
  float bpm = 120.0f;
  float barPhase = 0.0f;
  unsigned int sampleRate = 0;
  std::string hostName;
  std::string hostVersion;

 private:
  bool topLeft;
};
