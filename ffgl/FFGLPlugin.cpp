/*
 * Default behaviour of a plug-in instance: it keeps the viewport, beat, host and sample-rate
 * values it is given for derived classes to read. Parameter setters and drawing fail until a
 * subclass overrides them, while the GL and connection steps succeed without doing anything more.
 * No lock is taken here, since the caller already holds hostValuesMx where one is needed.
 */
#include "ffgl/FFGLPlugin.h"

CFFGLPlugin::CFFGLPlugin(bool supportTopLeftTextureOrientation)
    : topLeft(supportTopLeftTextureOrientation) {}

FFResult CFFGLPlugin::InitGL(const FFGLViewportStruct* viewport) {
  // A null viewport is accepted and leaves the stored size as it was, whereas Resize refuses null.
  if (viewport != nullptr) currentViewport = *viewport;
  return FF_SUCCESS;
}

FFResult CFFGLPlugin::DeInitGL() { return FF_SUCCESS; }

const char* CFFGLPlugin::GetParameterDisplay(unsigned int) { return ""; }

FFResult CFFGLPlugin::SetFloatParameter(unsigned int, float) { return FF_FAIL; }

FFResult CFFGLPlugin::SetTextParameter(unsigned int, const char*) { return FF_FAIL; }

float CFFGLPlugin::GetFloatParameter(unsigned int) { return 0.0f; }

const char* CFFGLPlugin::GetTextParameter(unsigned int) { return ""; }

FFResult CFFGLPlugin::ProcessOpenGL(ProcessOpenGLStruct*) { return FF_FAIL; }

void CFFGLPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
  bpm = newBpm;
  barPhase = newBarPhase;
}

void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
  hostName = name != nullptr ? name : "";
  hostVersion = version != nullptr ? version : "";
}

void CFFGLPlugin::SetSampleRate(unsigned int rate) { sampleRate = rate; }

FFUInt32 CFFGLPlugin::GetInputStatus(unsigned int index) {
  // With one input at most, index 0 yields 1 and index 1 yields FF_FAIL.
  return index < GetMaxInputs() ? 1u : FF_FAIL;
}

const char* CFFGLPlugin::GetShortName() { return nullptr; }

FFResult CFFGLPlugin::Connect() { return FF_SUCCESS; }

FFResult CFFGLPlugin::Disconnect() { return FF_SUCCESS; }

FFResult CFFGLPlugin::Resize(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return FF_FAIL;
  currentViewport = *viewport;
  return FF_SUCCESS;
}
