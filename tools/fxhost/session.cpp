// Session: open, per-frame host calls, teardown, and the command-line parameter values.
#include "session.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>

#include "tools/common/image.h"

namespace fxhost {
namespace {

bool ParseFloat(const std::string& text, float* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  float v = std::strtof(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace

bool ResolveValue(const ParamMeta& param, const std::string& text, float* value,
                  std::string* error) {
  if (param.type == host::type::Text || param.type == host::type::File ||
      param.type == host::type::Buffer) {
    *error = "parameter '" + param.name + "' is of type " + ParamTypeName(param.type) +
             ", which this host cannot set";
    return false;
  }
  if (param.type == host::type::Option) {
    std::string names;
    for (const ElementMeta& element : param.elements) {
      if (strcasecmp(element.name.c_str(), text.c_str()) == 0) {
        *value = element.value;
        return true;
      }
      names += (names.empty() ? "\"" : ", \"") + element.name + "\"";
    }
    float number = 0.0f;
    if (ParseFloat(text, &number)) {
      for (const ElementMeta& element : param.elements) {
        if (element.value == number) {
          *value = number;
          return true;
        }
      }
    }
    *error = "bad value '" + text + "' for option '" + param.name + "' (one of " + names + ")";
    return false;
  }
  float number = 0.0f;
  if (!ParseFloat(text, &number) || number < 0.0f || number > 1.0f) {
    *error = "bad value '" + text + "' for parameter '" + param.name + "' (a number from 0 to 1)";
    return false;
  }
  *value = number;
  return true;
}

bool Session::Open(const SessionOptions& options, std::string* error) {
  checkState_ = options.checkState;
  if (!context_.Create(error)) return false;
  if (!host_.Load(options.module, error) || !host_.Initialise(error)) return false;
  const PluginMeta& meta = host_.meta();
  if (meta.type != 0 || meta.maxInputs < 1) {
    *error = "module '" + meta.name + "' is not an effect with an input";
    return false;
  }
  std::vector<std::pair<uint32_t, float>> values;
  for (const auto& set : options.sets) {
    int index = host_.FindParam(set.first);
    if (index < 0) {
      *error = "unknown parameter '" + set.first + "' (see: fxhost info " + options.module + ")";
      return false;
    }
    float value = 0.0f;
    if (!ResolveValue(meta.params[index], set.second, &value, error)) return false;
    values.emplace_back(static_cast<uint32_t>(index), value);
  }
  if (!CreateGpuFrame(&frame_, options.width, options.height, options.pad, error)) return false;
  scratch_.resize(static_cast<size_t>(options.width) * options.height * 4);
  open_ = true;
  BindHostFramebuffer(frame_);
  if (checkState_ && !checker_.Check("the host's own set-up", frame_.fbo, frame_.width,
                                     frame_.height)) {
    *error = "the host's own GL state is not at its defaults";
    return false;
  }
  bool instantiated = host_.Instantiate(options.width, options.height, error);
  Check("FF_INSTANTIATE_GL");
  if (!instantiated) return false;
  for (const auto& value : values) {
    if (!SetParam(value.first, value.second, error)) return false;
  }
  return true;
}

bool Session::SetParam(uint32_t index, float value, std::string* error) {
  bool ok = host_.SetParameter(index, value);
  Check("FF_SET_PARAMETER");
  if (!ok) {
    *error = "module '" + host_.meta().name + "' rejected " + host_.meta().params[index].name +
             " = " + std::to_string(value);
  }
  return ok;
}

void Session::Check(const char* call) {
  if (checkState_) checker_.Check(call, frame_.fbo, frame_.width, frame_.height);
}

void Session::Upload(const uint8_t* straight) {
  ToGpuRows(straight, frame_.width, frame_.height, scratch_.data());
  UploadInput(frame_, scratch_.data());
}

bool Session::Process(std::string* error) {
  // 120 beats per minute at 60 frames a second, four beats to the bar.
  const double seconds = static_cast<double>(frameIndex_) / 60.0;
  const double bars = seconds * 2.0 / 4.0;
  host_.SetBeat(120.0f, static_cast<float>(bars - std::floor(bars)));
  Check("FF_SET_BEATINFO");
  if (host_.meta().acceptsTime) {
    host_.SetTime(seconds);
    Check("FF_SET_TIME");
  }
  BindHostFramebuffer(frame_);
  bool ok = host_.Process(InputRecord(frame_), frame_.fbo);
  Check("FF_PROCESS_OPENGL");
  if (!ok)
    *error = "module '" + host_.meta().name + "' failed frame " + std::to_string(frameIndex_);
  ++frameIndex_;
  return ok;
}

void Session::Download(uint8_t* straight) {
  ReadOutput(frame_, scratch_.data());
  FromGpuRows(scratch_.data(), frame_.width, frame_.height, straight);
}

bool Session::RenderFrame(const uint8_t* in, uint8_t* out, std::string* error) {
  Upload(in);
  if (!Process(error)) return false;
  Download(out);
  return true;
}

bool Session::Close() {
  bool ok = true;
  if (host_.instantiated()) {
    BindHostFramebuffer(frame_);
    ok = host_.Deinstantiate();
    Check("FF_DEINSTANTIATE_GL");
  }
  if (open_) DestroyGpuFrame(&frame_);
  open_ = false;
  host_.Unload();
  context_.Destroy();
  return ok;
}

}  // namespace fxhost
