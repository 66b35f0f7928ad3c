// A loadable module that pins itself on request, as a plug-in does before its first worker starts
// (pin_module_test.cpp loads and unloads it).
#include "fx/subject/subject.h"

#if defined(_WIN32)
extern "C" __declspec(dllexport) void PinProbe() { fxp::PinModule(); }
#else
extern "C" __attribute__((visibility("default"))) void PinProbe() { fxp::PinModule(); }
#endif
