// Module pinning: a worker thread may still be running code of this module when the host unloads
// the plug-in; an extra reference that is never released keeps the code mapped until the process
// ends. Hosts may start instances on several render threads at once: the pin is made once, under
// the thread-safe initialisation of a function-local static.
#include "fx/subject/subject.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fxp {

namespace {

void Pin() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&PinModule)), &module);
#else
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&PinModule), &where) == 0 || where.dli_fname == nullptr ||
      where.dli_fname[0] == '\0')
    return;
  // The handle is deliberately dropped: the reference it holds is never given back.
  dlopen(where.dli_fname, RTLD_LAZY | RTLD_NODELETE);
#endif
}

}  // namespace

void PinModule() {
  // Callers that come while the first one pins wait for it; a failure is not retried.
  static const bool pinned = (Pin(), true);
  (void)pinned;
}

}  // namespace fxp
