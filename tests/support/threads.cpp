/*
 * Counts this process's threads from the Linux /proc folder that has one entry per thread.
 */
#include "tests/support/threads.h"

#include <dirent.h>

namespace fxtest {

int CountThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(dir)) {
    // Skips "." and ".."; the other entries are thread ids.
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace fxtest
