// A host that loads and unloads the module again and again (rescanning its plug-in folders):
// load, instantiate, render, de-instantiate, de-initialise, dlclose. Each cycle leaves no GL
// object, file descriptor, thread or mapping behind, and the module is unmapped after dlclose,
// except that a module whose analysis worker has run pins itself and stays mapped by design:
// then it must at least not grow. Mappings are counted where they are backed by a file (the
// module, libraries it could pull in): the GL driver keeps anonymous memory of its own for every
// shader it ever compiled, module or not, and a thread left running is counted as a thread.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ffgl/host_driver.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"
#include "tests/support/threads.h"

namespace {

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

struct Process {
  int fds = 0, threads = 0, fileMappings = 0, moduleMappings = 0;
};

Process Snapshot(const std::string& module) {
  Process p;
  p.fds = CountEntries("/proc/self/fd");
  p.threads = fxtest::CountThreads();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // "address perms offset dev inode path": a path follows a non-zero inode.
    char inode[32] = {};
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %31s", inode) == 1 &&
        std::strcmp(inode, "0") != 0)
      ++p.fileMappings;
    if (line.find(module) != std::string::npos) ++p.moduleMappings;
  }
  return p;
}

class LoadUnload : public fxtest::GlTest {};

TEST_F(LoadUnload, CyclesLeaveNothingBehind) {
  struct Row {
    const char* path;
    bool mayPin;  // its analysis worker may start, which keeps the module mapped
  };
  const Row rows[] = {{FX_MODULE_PATH, false}, {FX_KEY_MODULE_PATH, true}};
  const int w = 32, h = 18;
  hosttest::Frames frames(w, h, hosttest::Pattern(w, h));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string file = std::string(row.path).substr(std::string(row.path).rfind('/'));
    Process warm;
    const fxtest::LiveObjects objects = fxtest::CountLiveObjects();
    constexpr int kCycles = 40, kWarmUp = 3;  // the driver's first shader compiles map memory
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      SCOPED_TRACE(testing::Message() << "cycle " << cycle);
      const int threadsBefore = fxtest::CountThreads();
      hosttest::Module module;
      std::string error;
      ASSERT_TRUE(module.Load(row.path, &error)) << error;
      ASSERT_EQ(module.Call(host::code::InitialiseV2), 0u);
      void* inst = module.Instantiate(w, h);
      ASSERT_NE(inst, nullptr);
      for (int frame = 0; frame < 3; ++frame) {
        glBindFramebuffer(GL_FRAMEBUFFER, frames.fbo);
        ASSERT_EQ(module.Call(host::code::ProcessGL, hosttest::P(&frames.process), inst), 0u);
      }
      ASSERT_EQ(module.Call(host::code::DeinstantiateGL, hosttest::U(0), inst), 0u);
      module.Unload();
      // De-instantiation does not wait for an analysis worker: it ends on its own soon after.
      for (int i = 0; i < 10000 && fxtest::CountThreads() > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }

      EXPECT_EQ(fxtest::CountLiveObjects(), objects);
      const Process now = Snapshot(file);
      if (!row.mayPin) {
        EXPECT_EQ(now.moduleMappings, 0) << "still mapped after dlclose";
      }
      if (cycle == kWarmUp) warm = now;
      if (cycle > kWarmUp) {
        EXPECT_EQ(now.fds, warm.fds);
        EXPECT_EQ(now.threads, warm.threads);
        EXPECT_EQ(now.fileMappings, warm.fileMappings);
        EXPECT_EQ(now.moduleMappings, warm.moduleMappings);
      }
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
