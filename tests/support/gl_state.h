// Test support: the host-side GL state snapshot and contract check (tools/common/gl_state.h) under
// the tests' names.
#pragma once

#include "tools/common/gl_state.h"

namespace fxtest {

using fxhost::ContractDifferences;
using fxhost::ContractViolations;
using fxhost::CountLiveObjects;
using fxhost::GlState;
using fxhost::LiveObjects;
using fxhost::SnapshotGlState;

}  // namespace fxtest
