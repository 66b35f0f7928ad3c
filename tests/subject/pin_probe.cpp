// A loadable module that pins itself on request, as a plug-in does before its first worker starts.
#include "fx/subject/subject.h"

extern "C" __attribute__((visibility("default"))) void PinProbe() { fxp::PinModule(); }
