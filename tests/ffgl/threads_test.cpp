// A host's UI thread beside its render thread, through plugMain only: display text, values and
// element queries from the UI thread while the render thread instantiates, sets values, draws and
// de-instantiates the same instances; two threads asking their first questions at once, two
// sending the same refused call at once, and two render threads with contexts of their own making
// and dropping instances at once.
// Meant for the sanitizers (ThreadSanitizer for races, AddressSanitizer for use after free); the
// checks here are what a host can see.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ffgl/host_driver.h"
#include "tests/support/gl_context.h"
#include "tests/support/gl_state.h"

namespace {

using hosttest::P;
using hosttest::U;
namespace code = host::code;

TEST(Threads, FirstQuestionsFromTwoThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    hosttest::Module module;
    std::string error;
    ASSERT_TRUE(module.Load(FX_MODULE_PATH, &error)) << error;
    std::atomic<int> ready{0};
    uint32_t counts[2] = {0, 0};
    auto ask = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      counts[i] = module.Call(i == 0 ? code::NumParams : code::InitialiseV2);
      if (i == 0) counts[i] += module.CallPtr(code::ParamName, U(7)) != nullptr ? 100 : 0;
    };
    std::thread a(ask, 0), b(ask, 1);
    a.join();
    b.join();
    EXPECT_EQ(counts[0], 108u);
    EXPECT_EQ(counts[1], 0u);
    module.Unload();
  }
}

// Two threads sending the same careless call (a number where a struct pointer belongs) at once:
// both are refused, and the refusal is logged once, not by each. Lines from threads other than the
// render thread reach the host with its next GL call: an instance made afterwards delivers them.
TEST(Threads, RefusedCallsFromTwoThreadsAreLoggedOnce) {
  std::string error;
  ASSERT_TRUE(fxtest::MakeGlCurrent(&error)) << error;
  for (int round = 0; round < 20; ++round) {
    hosttest::Module module;
    ASSERT_TRUE(module.Load(FX_MODULE_PATH, &error)) << error;
    hosttest::Log().clear();
    std::atomic<int> ready{0};
    uint32_t results[2] = {0, 0};
    auto send = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      results[i] = module.Call(code::Range, U(1));
    };
    std::thread a(send, 0), b(send, 1);
    a.join();
    b.join();
    EXPECT_EQ(results[0], host::kFail);
    EXPECT_EQ(results[1], host::kFail);
    void* inst = module.Instantiate(8, 8);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
    const std::vector<std::string>& log = hosttest::Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("refused") != l.npos; }),
              1)
        << round;
    module.Unload();
  }
}

TEST(Threads, UiThreadBesideTheRenderThread) {
  std::string error;
  ASSERT_TRUE(fxtest::MakeGlCurrent(&error)) << error;
  hosttest::Module module;
  ASSERT_TRUE(module.Load(FX_MODULE_PATH, &error)) << error;
  const int w = 24, h = 16;
  hosttest::Frames frames(w, h, hosttest::Pattern(w, h));

  std::atomic<void*> current{nullptr};
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread ui([&] {
    uint32_t i = 0;
    while (!done.load()) {
      void* id = current.load();  // may be de-instantiated at any moment
      ++i;
      const char* text = static_cast<const char*>(module.CallPtr(code::ParamDisplay, U(i % 9), id));
      if (reinterpret_cast<uintptr_t>(text) != host::kFailPtr && text != nullptr) {
        EXPECT_LT(std::strlen(text), 128u);
        answered.fetch_add(1);
      }
      host::SetParam set{i % 8, hosttest::FloatArg(static_cast<float>(i % 100) / 99.0f)};
      module.Call(code::SetParam, P(&set), id);
      module.Call(code::GetParam, U(i % 8), id);
      host::Pair pair{4, i % 3};
      module.Call(code::ElementValue, P(&pair), id);
      host::Beat beat{100.0f + static_cast<float>(i % 50), 0.25f};
      module.Call(code::BeatInfo, P(&beat), id);
    }
  });

  for (int cycle = 0; cycle < 30; ++cycle) {
    void* inst = module.Instantiate(w, h);
    ASSERT_NE(inst, nullptr);
    current.store(inst);
    for (int frame = 0; frame < 4; ++frame) {
      ASSERT_TRUE(module.SetParam(inst, 0, static_cast<float>(frame) / 4.0f));
      glBindFramebuffer(GL_FRAMEBUFFER, frames.fbo);
      ASSERT_EQ(module.Call(code::ProcessGL, P(&frames.process), inst), 0u);
    }
    // De-instantiated while the UI thread may still be inside a call on it.
    ASSERT_EQ(module.Call(code::DeinstantiateGL, U(0), inst), 0u);
    EXPECT_EQ(module.Call(code::GetParam, U(0), inst), host::kFail);
  }
  done.store(true);
  ui.join();
  EXPECT_GT(answered.load(), 0);
  module.Unload();
}

// Two render threads, each with a context of its own, make, draw and drop instances at the same
// time, so both build and release the programs their instances share on their context at once.
// Every frame is the thread's first picture, and no program outlives the instances.
TEST(Threads, TwoRenderThreadsMakeAndDropInstancesAtOnce) {
  std::string error;
  hosttest::Module module;
  ASSERT_TRUE(module.Load(FX_MODULE_PATH, &error)) << error;
  std::mutex setup;  // one context creation at a time
  std::atomic<int> ready{0};
  int wrong[2] = {-1, -1};
  auto render = [&](int t) {
    fxhost::EglContext context;
    std::string made;
    bool ok = false;
    {
      std::lock_guard<std::mutex> lock(setup);
      ok = context.Create(&made);
    }
    ready.fetch_add(1);
    if (!ok) return;
    while (ready.load() < 2) {
    }
    const int w = 24, h = 16;
    int bad = 0;
    {
      hosttest::Frames frames(w, h, hosttest::Pattern(w, h));
      std::vector<uint8_t> first;
      for (int round = 0; round < 20; ++round) {
        void* inst[2] = {module.Instantiate(w, h), module.Instantiate(w, h)};
        for (void* i : inst) {
          glBindFramebuffer(GL_FRAMEBUFFER, frames.fbo);
          glViewport(0, 0, w, h);
          bad += i == nullptr || module.Call(code::ProcessGL, P(&frames.process), i) != 0;
          if (first.empty()) first = frames.Output();
          bad += frames.Output() != first;
        }
        for (void* i : inst) bad += i != nullptr && module.Call(code::DeinstantiateGL, U(0), i) != 0;
      }
      bad += fxtest::CountLiveObjects().programs != 0;
    }
    wrong[t] = bad;
    context.Destroy();
  };
  std::thread a(render, 0), b(render, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
  module.Unload();
}

}  // namespace
