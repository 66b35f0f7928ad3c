// The module's registration with the FFGL layer, built at load time from fx::kEffect.
#include "ffgl/FFGLPluginInfo.h"
#include "fx/fx_effect_def.h"
#include "fx/fx_log.h"
#include "fx/fx_plugin.h"

namespace {

const char kAbout[] = "Zybrantoluxe by the Zybrantoluxe developers";

// The FFGL layer's lines take the deferred log like every other line of the module.
void LayerLog(const char* line) { fx::Log("%s", line); }

const CFFGLPluginInfo s_info(PluginFactory<fx::FxPlugin>, fx::kEffect.id, fx::kEffect.name,
                             2, 1,  // FFGL API 2.1
                             1, 0,  // plug-in version 1.0
                             FF_EFFECT, fx::kEffect.description, kAbout, 0, nullptr, nullptr,
                             nullptr, LayerLog);

}  // namespace
