// plugMain and SetLogCallback: the module's two entry points. Every function code of the FFGL 2.x
// interface is answered here; no C++ exception crosses plugMain (it becomes FF_FAIL). Instance
// ids are checked against the instances this module made, so a null, stale or foreign id fails
// instead of being dereferenced; struct and text pointers below 64 KiB (numbers a careless host
// passed) are refused, and FF_SET_TIME does not read its argument at all.
//
// Threads: hosts call instantiate, process and de-instantiate on their render thread, and may
// ask for display text or set values from a UI thread at the same time. Each call on an instance
// holds it alive until the call returns (de-instantiation waits for calls in flight and turns new
// ones away), and every call except the GL ones runs under the instance's hostValuesMx, which the
// plug-in holds in its frame only to copy the values it draws with.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ffgl/FFGL.h"
#include "ffgl/FFGLLog.h"
#include "ffgl/FFGLPlugin.h"
#include "ffgl/FFGLPluginInfo.h"

namespace {

// The GL-free instance that answers parameter queries. It lives until the module is unloaded,
// also past FF_DEINITIALISE, so that every name pointer handed out stays valid for the module's
// life; a later FF_INITIALISE_V2 uses it again. Made once under s_prototypeMx (two threads may
// ask their first question at once); its records never change after construction.
std::mutex s_prototypeMx;
std::unique_ptr<CFFGLPlugin> s_prototype;
std::atomic<bool> s_initialised{false};

// Instances made by FF_INSTANTIATE_GL and not yet deleted, with the calls each has in flight.
struct Slot {
  CFFGLPlugin* plugin;
  int calls;     // calls running on it now
  bool closing;  // de-instantiation has begun: no new call reaches it
};
std::mutex s_instancesMx;
std::condition_variable s_callsDone;  // signalled when a closing instance's last call ends
std::vector<Slot> s_instances;        // guarded by s_instancesMx

Slot* FindSlot(const void* plugin) {
  for (Slot& slot : s_instances) {
    if (slot.plugin == plugin) return &slot;
  }
  return nullptr;
}

// Keeps a live instance from being deleted for as long as it exists (one call). Empty when the
// id is null, stale, foreign or being de-instantiated.
class Held {
 public:
  explicit Held(void* id) {
    if (id == nullptr) return;
    std::lock_guard<std::mutex> lock(s_instancesMx);
    Slot* slot = FindSlot(id);
    if (slot == nullptr || slot->closing) return;
    ++slot->calls;
    plugin = slot->plugin;
  }
  ~Held() {
    if (plugin == nullptr) return;
    std::lock_guard<std::mutex> lock(s_instancesMx);
    Slot* slot = FindSlot(plugin);
    if (--slot->calls == 0 && slot->closing) s_callsDone.notify_all();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  CFFGLPlugin* plugin = nullptr;
};

FFMixed Uint(FFUInt32 v) {
  FFMixed m;
  m.PointerValue = nullptr;  // zero the upper half
  m.UIntValue = v;
  return m;
}

FFMixed Ptr(const void* p) {
  FFMixed m;
  m.PointerValue = const_cast<void*>(p);
  return m;
}

// FF_FAIL widened to pointer width, as hosts test a failed pointer result.
FFMixed PtrFail() {
  FFMixed m;
  m.PointerValue = reinterpret_cast<void*>(static_cast<uintptr_t>(FF_FAIL));
  return m;
}

FFMixed FloatBits(float f) {
  FFUInt32 bits;
  std::memcpy(&bits, &f, sizeof bits);
  return Uint(bits);
}

float BitsFloat(FFUInt32 bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Pointers a careless host may pass are numbers: a parameter index, a float's bits. Nothing is
// mapped in the first 64 KiB on the systems hosts run on, so a struct or text pointer below that
// is refused (FF_FAIL) instead of read; the first refusal of each function code is logged.
// Larger numbers cannot be told from pointers: calls that need not read their argument do not.
constexpr uintptr_t kLowestPointer = 0x10000;
constexpr FFUInt32 kLoggedCodes = 64;
std::atomic<uint64_t> s_refusedCodes{0};  // bit c: a refusal of code c was logged

void LogRefused(FFUInt32 code, const void* p) {
  const uint64_t bit = code < kLoggedCodes ? uint64_t{1} << code : 0;
  if (bit != 0 && (s_refusedCodes.fetch_or(bit) & bit) != 0) return;
  const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
  char line[96];
  std::snprintf(line, sizeof line, "call %u refused: argument 0x%llx is not a pointer",
                static_cast<unsigned>(code),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  if (info != nullptr && info->GetLog() != nullptr) {
    info->GetLog()(line);
  } else {
    FFGLLog::LogToHost(line);
  }
}

// p as a T*, or null when it is null or below kLowestPointer (then logged).
template <class T>
T* Checked(FFUInt32 code, T* p) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  if (v == 0) return nullptr;
  if (v < kLowestPointer) {
    LogRefused(code, p);
    return nullptr;
  }
  return p;
}

// The call's argument as a pointer to T, checked as above.
template <class T>
T* Arg(FFUInt32 code, FFMixed in) {
  return Checked(code, static_cast<T*>(in.PointerValue));
}

CFFGLPlugin* Prototype() {
  std::lock_guard<std::mutex> lock(s_prototypeMx);
  if (!s_prototype) {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
    if (info == nullptr || info->GetFactory() == nullptr) return nullptr;
    CFFGLPlugin* made = nullptr;
    if (info->GetFactory()(&made) != FF_SUCCESS || made == nullptr) {
      delete made;
      return nullptr;
    }
    s_prototype.reset(made);
  }
  return s_prototype.get();
}

FFResult Initialise() {
  const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
  if (info == nullptr) return FF_FAIL;
  if (info->GetInitialise() != nullptr && info->GetInitialise()() != FF_SUCCESS) return FF_FAIL;
  if (Prototype() == nullptr) return FF_FAIL;
  s_initialised.store(true);
  return FF_SUCCESS;
}

FFResult Deinitialise() {
  if (!s_initialised.exchange(false)) return FF_SUCCESS;
  const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
  if (info != nullptr && info->GetDeinitialise() != nullptr) return info->GetDeinitialise()();
  return FF_SUCCESS;
}

FFMixed Instantiate(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return PtrFail();
  CFFGLPlugin* proto = Prototype();
  const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
  if (proto == nullptr || info == nullptr) return PtrFail();
  CFFGLPlugin* made = nullptr;
  if (info->GetFactory()(&made) != FF_SUCCESS || made == nullptr) {
    delete made;
    return PtrFail();
  }
  std::unique_ptr<CFFGLPlugin> instance(made);
  // Defaults go through the same setter the host uses, so pushing them back changes nothing.
  for (FFUInt32 i = 0; i < proto->GetNumParams(); ++i) {
    const CFFGLPluginManager::ParamInfo* p = proto->FindParamInfo(i);
    if (p == nullptr) continue;
    FFResult r = (p->type == FF_TYPE_TEXT || p->type == FF_TYPE_FILE)
                     ? instance->SetTextParameter(i, "")
                     : instance->SetFloatParameter(i, p->defaultValue);
    if (r != FF_SUCCESS) return PtrFail();
  }
  if (instance->InitGL(viewport) != FF_SUCCESS) {
    instance->DeInitGL();
    return PtrFail();
  }
  {
    std::lock_guard<std::mutex> lock(s_instancesMx);
    s_instances.push_back(Slot{instance.get(), 0, false});
  }
  return Ptr(instance.release());
}

// Waits only for the calls already running on the instance (each as long as that one call).
FFResult Deinstantiate(void* id) {
  std::unique_ptr<CFFGLPlugin> owned;
  {
    std::unique_lock<std::mutex> lock(s_instancesMx);
    Slot* slot = id != nullptr ? FindSlot(id) : nullptr;
    if (slot == nullptr || slot->closing) return FF_FAIL;
    slot->closing = true;
    owned.reset(slot->plugin);
    s_callsDone.wait(lock, [&] { return FindSlot(owned.get())->calls == 0; });
    s_instances.erase(s_instances.begin() + (FindSlot(owned.get()) - s_instances.data()));
  }
  if (owned->connected) {
    owned->connected = false;
    owned->Disconnect();
  }
  owned->DeInitGL();
  return FF_SUCCESS;
}

FFUInt32 Caps(CFFGLPlugin* proto, FFUInt32 cap) {
  switch (cap) {
    case FF_CAP_SET_TIME:
      return FF_TRUE;
    case FF_CAP_MINIMUM_INPUT_FRAMES:
      return proto->GetMinInputs();
    case FF_CAP_MAXIMUM_INPUT_FRAMES:
      return proto->GetMaxInputs();
    case FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION:
      return proto->SupportsTopLeftTextureOrientation() ? FF_TRUE : FF_FALSE;
    default:
      return FF_FALSE;
  }
}

// Copies at most maxToWrite bytes of text and no NUL: the host terminates the string.
FFResult CopyToHost(FFUInt32 code, const GetStringStruct* request, const std::string& text) {
  if (request == nullptr) return FF_FAIL;
  char* address = Checked(code, static_cast<char*>(request->stringBuffer.address));
  if (address == nullptr || request->stringBuffer.maxToWrite == 0) return FF_FAIL;
  size_t n = std::min<size_t>(text.size(), request->stringBuffer.maxToWrite);
  if (n > 0) std::memcpy(address, text.data(), n);
  return FF_SUCCESS;
}

// Codes that need no instance. `handled` is false for codes that are instance calls.
FFMixed Global(FFUInt32 code, FFMixed in, bool& handled) {
  handled = true;
  const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
  switch (code) {
    case FF_GET_INFO:
      return info != nullptr ? Ptr(info->GetPluginInfo()) : PtrFail();
    case FF_GET_EXTENDED_INFO:
      return info != nullptr ? Ptr(info->GetPluginExtendedInfo()) : PtrFail();
    case FF_INITIALISE_V2:
      return Uint(Initialise());
    case FF_DEINITIALISE:
      return Uint(Deinitialise());
    case FF_INSTANTIATE_GL:
      return Instantiate(Arg<const FFGLViewportStruct>(code, in));
    default:
      break;
  }

  CFFGLPlugin* proto = nullptr;
  switch (code) {
    case FF_GET_NUM_PARAMETERS:
    case FF_GET_PARAMETER_NAME:
    case FF_GET_PARAMETER_DEFAULT:
    case FF_GET_PLUGIN_CAPS:
    case FF_GET_PARAMETER_TYPE:
    case FF_GET_PARAMETER_USAGE:
    case FF_GET_PLUGIN_SHORT_NAME:
    case FF_GET_RANGE:
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_FILE_PARAMETER_EXTENSION:
    case FF_GET_NUM_ELEMENT_SEPARATORS:
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
    case FF_GET_PARAM_GROUP:
      proto = Prototype();
      if (proto == nullptr) {
        return code == FF_GET_PARAMETER_NAME || code == FF_GET_PLUGIN_SHORT_NAME ||
                       code == FF_GET_FILE_PARAMETER_EXTENSION
                   ? Ptr(nullptr)
                   : Uint(FF_FAIL);
      }
      break;
    default:
      break;
  }

  switch (code) {
    case FF_GET_NUM_PARAMETERS:
      return Uint(proto->GetNumParams());
    case FF_GET_PARAMETER_NAME: {
      const CFFGLPluginManager::ParamInfo* p = proto->FindParamInfo(in.UIntValue);
      return Ptr(p != nullptr ? p->name.c_str() : nullptr);
    }
    case FF_GET_PARAMETER_DEFAULT: {
      const CFFGLPluginManager::ParamInfo* p = proto->FindParamInfo(in.UIntValue);
      if (p == nullptr) return Uint(FF_FAIL);
      if (p->type == FF_TYPE_TEXT || p->type == FF_TYPE_FILE) return Ptr("");
      return FloatBits(p->defaultValue);
    }
    case FF_GET_PLUGIN_CAPS:
      return Uint(Caps(proto, in.UIntValue));
    case FF_GET_PARAMETER_TYPE: {
      const CFFGLPluginManager::ParamInfo* p = proto->FindParamInfo(in.UIntValue);
      return Uint(p != nullptr ? p->type : FF_FAIL);
    }
    case FF_GET_PARAMETER_USAGE:
      return Uint(proto->FindParamInfo(in.UIntValue) != nullptr ? FF_USAGE_STANDARD : FF_FAIL);
    case FF_GET_PLUGIN_SHORT_NAME:
      return Ptr(proto->GetShortName());
    case FF_GET_RANGE: {
      auto* request = Arg<GetRangeStruct>(code, in);
      if (request == nullptr) return Uint(FF_FAIL);
      const CFFGLPluginManager::ParamInfo* p = proto->FindParamInfo(request->parameterNumber);
      if (p == nullptr) return Uint(FF_FAIL);
      request->range = p->range;
      return Uint(FF_SUCCESS);
    }
    case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS:
    case FF_GET_NUM_ELEMENT_SEPARATORS:
      return Uint(0);
    case FF_GET_FILE_PARAMETER_EXTENSION:
      return Ptr(nullptr);
    case FF_GET_SEPARATOR_ELEMENT_INDEX:
      return Uint(FF_FAIL);
    case FF_GET_PARAM_GROUP: {
      auto* request = Arg<GetStringStruct>(code, in);
      if (request == nullptr) return Uint(FF_FAIL);
      const CFFGLPluginManager::ParamInfo* p = proto->FindParamInfo(request->parameterNumber);
      if (p == nullptr) return Uint(FF_FAIL);
      return Uint(CopyToHost(code, request, p->group));
    }
    case FF_GET_THUMBNAIL: {
      auto* request = Arg<GetThumbnailStruct>(code, in);
      if (request != nullptr) {
        request->width = 0;
        request->height = 0;
      }
      return Uint(FF_FAIL);
    }
    default:
      break;
  }
  handled = false;
  return Uint(FF_FAIL);
}

bool IsElementQuery(FFUInt32 code) {
  return code == FF_GET_NUM_PARAMETER_ELEMENTS || code == FF_GET_PARAMETER_ELEMENT_NAME ||
         code == FF_GET_PARAMETER_ELEMENT_VALUE || code == FF_GET_PARAMETER_VISIBILITY;
}

// Element queries, answered from an instance's records or, for a null id, the prototype's.
FFMixed Elements(FFUInt32 code, FFMixed in, const CFFGLPlugin* r) {
  switch (code) {
    case FF_GET_NUM_PARAMETER_ELEMENTS: {
      if (r == nullptr || r->FindParamInfo(in.UIntValue) == nullptr) return Uint(FF_FAIL);
      return Uint(r->GetNumParamElements(in.UIntValue));
    }
    case FF_GET_PARAMETER_ELEMENT_NAME:
    case FF_GET_PARAMETER_ELEMENT_VALUE: {
      auto* pair = Arg<const FFParamPairStruct>(code, in);
      const CFFGLPluginManager::ParamInfo* p =
          (r != nullptr && pair != nullptr) ? r->FindParamInfo(pair->ParameterNumber) : nullptr;
      bool ok = p != nullptr && pair->Number < p->elements.size();
      if (code == FF_GET_PARAMETER_ELEMENT_NAME)
        return Ptr(ok ? p->elements[pair->Number].name.c_str() : nullptr);
      return ok ? FloatBits(p->elements[pair->Number].value) : Uint(FF_FAIL);
    }
    case FF_GET_PARAMETER_VISIBILITY: {
      const CFFGLPluginManager::ParamInfo* p =
          r != nullptr ? r->FindParamInfo(in.UIntValue) : nullptr;
      if (p == nullptr) return Uint(FF_FAIL);
      return Uint(p->visible ? FF_TRUE : FF_FALSE);
    }
    default:
      return Uint(FF_FAIL);
  }
}

// The render thread's frame: not under hostValuesMx, which the plug-in takes itself for the
// moment it copies the values.
FFMixed Process(FFMixed in, CFFGLPlugin* plugin) {
  auto* data = Arg<ProcessOpenGLStruct>(FF_PROCESS_OPENGL, in);
  if (data == nullptr) return Uint(FF_FAIL);
  if (data->numInputTextures > 0) {
    FFGLTextureStruct** inputs = Checked(FF_PROCESS_OPENGL, data->inputTextures);
    if (inputs == nullptr || Checked(FF_PROCESS_OPENGL, inputs[0]) == nullptr) {
      return Uint(FF_FAIL);
    }
  }
  {
    std::lock_guard<std::mutex> lock(plugin->hostValuesMx);
    if (!plugin->connected) {
      plugin->connected = true;
      plugin->Connect();
    }
  }
  return Uint(plugin->ProcessOpenGL(data));
}

// Instance calls other than the GL ones; the caller holds the instance and its hostValuesMx.
FFMixed Instance(FFUInt32 code, FFMixed in, CFFGLPlugin* plugin) {
  switch (code) {
    case FF_GET_PARAMETER_DISPLAY: {
      // The host reads the text after the call, when another thread may have de-instantiated
      // the instance or asked it for other text: it gets a copy in a buffer of its own thread,
      // valid until that thread's next display call.
      thread_local char text[128];
      const char* shown = plugin->GetParameterDisplay(in.UIntValue);
      std::snprintf(text, sizeof text, "%s", shown != nullptr ? shown : "");
      return Ptr(text);
    }
    case FF_SET_PARAMETER: {
      auto* set = Arg<const SetParameterStruct>(code, in);
      if (set == nullptr) return Uint(FF_FAIL);
      const CFFGLPluginManager::ParamInfo* p = plugin->FindParamInfo(set->ParameterNumber);
      if (p == nullptr) return Uint(FF_FAIL);
      if (p->type == FF_TYPE_TEXT || p->type == FF_TYPE_FILE) {
        const char* text = static_cast<const char*>(set->NewParameterValue.PointerValue);
        if (text != nullptr && Checked(code, text) == nullptr) return Uint(FF_FAIL);
        return Uint(plugin->SetTextParameter(set->ParameterNumber, text));
      }
      return Uint(plugin->SetFloatParameter(set->ParameterNumber,
                                            BitsFloat(set->NewParameterValue.UIntValue)));
    }
    case FF_GET_PARAMETER: {
      const CFFGLPluginManager::ParamInfo* p = plugin->FindParamInfo(in.UIntValue);
      if (p == nullptr) return Uint(FF_FAIL);
      if (p->type == FF_TYPE_TEXT || p->type == FF_TYPE_FILE)
        return Ptr(plugin->GetTextParameter(in.UIntValue));
      return FloatBits(plugin->GetFloatParameter(in.UIntValue));
    }
    case FF_GET_INPUT_STATUS:
      return Uint(plugin->GetInputStatus(in.UIntValue));
    case FF_SET_TIME:
      // The module keeps time by its own clock and never reads the host's (its unit differs
      // between hosts), so a number passed for the pointer is not read either.
      return Uint(Arg<const double>(code, in) != nullptr ? FF_SUCCESS : FF_FAIL);
    case FF_CONNECT:
      plugin->connected = true;
      return Uint(plugin->Connect());
    case FF_DISCONNECT:
      plugin->connected = false;
      return Uint(plugin->Disconnect());
    case FF_RESIZE:
      return Uint(plugin->Resize(Arg<const FFGLViewportStruct>(code, in)));
    case FF_SET_PARAMETER_ELEMENT_VALUE: {
      auto* set = Arg<const SetParameterElementValueStruct>(code, in);
      if (set == nullptr) return Uint(FF_FAIL);
      CFFGLPluginManager::ParamInfo* p = plugin->FindParamInfo(set->ParameterNumber);
      float v = BitsFloat(set->NewParameterValue.UIntValue);
      if (p == nullptr || set->ElementNumber >= p->elements.size() || !std::isfinite(v))
        return Uint(FF_FAIL);
      p->elements[set->ElementNumber].value = v;
      return Uint(FF_SUCCESS);
    }
    case FF_SET_BEATINFO: {
      auto* beat = Arg<const SetBeatinfoStruct>(code, in);
      if (beat == nullptr) return Uint(FF_FAIL);
      plugin->SetBeatInfo(beat->bpm, beat->barPhase);
      return Uint(FF_SUCCESS);
    }
    case FF_SET_HOSTINFO: {
      auto* host = Arg<const SetHostinfoStruct>(code, in);
      if (host == nullptr) return Uint(FF_FAIL);
      if ((host->name != nullptr && Checked(code, host->name) == nullptr) ||
          (host->version != nullptr && Checked(code, host->version) == nullptr)) {
        return Uint(FF_FAIL);
      }
      plugin->SetHostInfo(host->name, host->version);
      return Uint(FF_SUCCESS);
    }
    case FF_SET_SAMPLERATE:
      plugin->SetSampleRate(in.UIntValue);
      return Uint(FF_SUCCESS);
    case FF_GET_PARAMETER_EVENTS: {
      auto* request = Arg<GetParamEventsStruct>(code, in);
      if (request == nullptr) return Uint(FF_FAIL);
      request->numEvents = 0;  // parameters never change on their own
      return Uint(FF_SUCCESS);
    }
    case FF_ENABLE_PLUGIN_CAP:
      return Uint(FF_FAIL);  // top-left orientation is not supported, nothing else can be enabled
    case FF_GET_PARAM_DISPLAY_NAME: {
      auto* request = Arg<GetStringStruct>(code, in);
      if (request == nullptr) return Uint(FF_FAIL);
      const CFFGLPluginManager::ParamInfo* p = plugin->FindParamInfo(request->parameterNumber);
      if (p == nullptr) return Uint(FF_FAIL);
      return Uint(CopyToHost(code, request, p->displayName));
    }
    default:
      return Uint(FF_FAIL);  // retired and unknown codes
  }
}

FFMixed Dispatch(FFUInt32 code, FFMixed in, void* id) {
  bool handled = false;
  FFMixed r = Global(code, in, handled);
  if (handled) return r;
  if (IsElementQuery(code) && id == nullptr) return Elements(code, in, Prototype());
  if (code == FF_DEINSTANTIATE_GL) return Uint(Deinstantiate(id));

  Held held(id);
  if (held.plugin == nullptr) {
    if (code == FF_GET_PARAMETER_ELEMENT_NAME) return Ptr(nullptr);
    return code == FF_GET_PARAMETER_DISPLAY ? PtrFail() : Uint(FF_FAIL);
  }
  if (code == FF_PROCESS_OPENGL) return Process(in, held.plugin);
  std::lock_guard<std::mutex> lock(held.plugin->hostValuesMx);
  if (IsElementQuery(code)) return Elements(code, in, held.plugin);
  return Instance(code, in, held.plugin);
}

}  // namespace

FF_EXPORT FFMixed FF_CALL plugMain(FFUInt32 functionCode, FFMixed inputValue, void* instanceID) {
  try {
    return Dispatch(functionCode, inputValue, instanceID);
  } catch (...) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = FF_FAIL;
    return m;
  }
}

FF_EXPORT void FF_CALL SetLogCallback(FFGLLogCallback callback) {
  FFGLLog::SetCallback(callback);
}
