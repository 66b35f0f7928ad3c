// Parameter values, display text and beat information of the plug-in instance. The host calls
// these between frames; none of them touches GL.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fx/fx_plugin.h"

namespace fx {

// Non-finite values and unknown indexes are refused before anything is stored, so the last good
// value stands; finite ones are clamped on the way in, and the getter and the display text work
// from what was stored. Beat data is filtered field by field, so a bad tempo does not discard a
// good phase.
FFResult FxPlugin::SetFloatParameter(unsigned int index, float value) {
  if (!std::isfinite(value)) return FF_FAIL;
  if (index >= values.size()) return FF_FAIL;
  float hi = 1.0f;
  if (defs[index].type == kParamOption) {
    FFUInt32 n = GetNumParamElements(index);
    // An option's value is an element index: four elements accept 0 to 3, and 7 becomes 3. Fewer
    // than two leave only 0, which also keeps the unsigned n - 1 from wrapping.
    hi = n >= 2 ? static_cast<float>(n - 1) : 0.0f;
  }
  values[index] = std::min(hi, std::max(0.0f, value));
  return FF_SUCCESS;
}

float FxPlugin::GetFloatParameter(unsigned int index) {
  return index < values.size() ? values[index] : 0.0f;
}

FFResult FxPlugin::SetTextParameter(unsigned int, const char*) { return FF_FAIL; }

const char* FxPlugin::GetTextParameter(unsigned int) { return ""; }

const char* FxPlugin::GetParameterDisplay(unsigned int index) {
  displayText[0] = '\0';
  if (index < defs.size() && index < values.size() && defs[index].type == kParamStandard &&
      defs[index].display != nullptr) {
    const char* descriptor = defs[index].display;
    float lo = 0.0f, hi = 1.0f;
    char format[48] = "%.2f";
    float a = 0.0f, b = 0.0f;
    int read = std::sscanf(descriptor, "%f|%f|", &a, &b);
    if (read >= 1) lo = a;
    if (read >= 2) hi = b;
    const char* bar1 = std::strchr(descriptor, '|');
    // sscanf returns 2 even when the second bar is absent, so the start of the format text is
    // looked up separately.
    const char* bar2 = bar1 != nullptr ? std::strchr(bar1 + 1, '|') : nullptr;
    if (read == 2 && bar2 != nullptr) std::snprintf(format, sizeof format, "%s", bar2 + 1);
    // With "0|100|%.0f %%", a value of 0.25 becomes 25 and prints as "25 %".
    float shown = (hi - lo) * values[index] + lo;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    std::snprintf(displayText, sizeof displayText, format, static_cast<double>(shown));
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  } else if (index < values.size()) {
    std::snprintf(displayText, sizeof displayText, "%.2f", static_cast<double>(values[index]));
  }
  return displayText;
}

void FxPlugin::SetBeatInfo(float newBpm, float newBarPhase) {
  if (std::isfinite(newBpm) && newBpm > 0.0f && newBpm < 1000.0f) bpm = newBpm;
  if (std::isfinite(newBarPhase) && std::fabs(newBarPhase) < 1000000.0f) {
    float phase = newBarPhase - std::floor(newBarPhase);
    // -0.25 has wrapped to 0.75 by now, but a tiny negative such as -1e-9 rounds up to exactly 1.0
    // and is folded to 0 here.
    barPhase = (phase >= 0.0f && phase < 1.0f) ? phase : 0.0f;
  }
}

}  // namespace fx
