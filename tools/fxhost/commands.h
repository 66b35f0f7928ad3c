// The sub-commands of fxhost. Each runs on the main thread, owns its Session and returns the
// process exit status (see Exit in args.h); errors are printed as one line on stderr.
#pragma once

#include <string>

#include "args.h"
#include "session.h"

namespace fxhost {

int Fail(const std::string& message);
// Tears the session down in host order, then fails with the message.
int Abort(Session* session, const std::string& message);
// Tears the session down; kExitStateLeak when the state check found leaks.
int Finish(Session* session);
int RunInfo(const Args& args);
int RunRender(const Args& args);
int RunStream(const Args& args);
int RunBench(const Args& args);

}  // namespace fxhost
