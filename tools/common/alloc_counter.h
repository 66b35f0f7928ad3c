// Counting of global allocations, for tests that prove a piece of work allocates nothing. Linking
// the alloc_counter object library replaces global operator new and delete (plain, array and
// nothrow forms) in that binary, so each such test is a binary of its own. Any thread may
// allocate; the counts are exact on every thread.
#pragma once

namespace fxhost {

// Allocations by every thread of the process so far.
long AllocationCount();

// Allocations by the calling thread while its counting is on (off at thread start). Driver threads
// that allocate on their own schedule stay out of a count taken this way.
void CountThreadAllocations(bool on);
long ThreadAllocationCount();
void ResetThreadAllocationCount();

}  // namespace fxhost
