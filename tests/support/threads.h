// Test support: the number of threads of this process, to show that a piece of work started or
// joined the threads it should. Linux (/proc).
#pragma once

namespace fxtest {

// Threads of the process right now; -1 when /proc cannot be read.
int CountThreads();

}  // namespace fxtest
