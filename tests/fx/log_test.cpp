// The deferred host log under threads: what reaches the host's callback, in which order and on
// which thread. Threads are joined or met at barriers; nothing sleeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffgl/FFGLLog.h"
#include "fx/fx_log.h"

namespace {

struct Delivered {
  std::string line;
  std::thread::id thread;
};

std::mutex g_mx;
std::vector<Delivered> g_lines;

void Collect(const char* line) {
  std::lock_guard<std::mutex> lock(g_mx);
  g_lines.push_back({line, std::this_thread::get_id()});
}

std::vector<std::string> Take() {
  std::lock_guard<std::mutex> lock(g_mx);
  std::vector<std::string> out;
  for (const Delivered& d : g_lines) out.push_back(d.line);
  g_lines.clear();
  return out;
}

void OnThread(const std::function<void()>& f) {
  std::thread t(f);
  t.join();
}

// One-shot meeting point for two threads (std::barrier is C++20).
class Latch {
 public:
  void Arrive() {
    std::lock_guard<std::mutex> lock(mx);
    done = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mx);
    cv.wait(lock, [this] { return done; });
  }

 private:
  std::mutex mx;
  std::condition_variable cv;
  bool done = false;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFGLLog::SetCallback(Collect);
    fx::LogFlush();  // this thread is the host's; empty whatever earlier tests left queued
    Take();
  }
  void TearDown() override { FFGLLog::SetCallback(nullptr); }
};

TEST(LogFirstFlush, LinesBeforeTheFirstFlushWaitForIt) {
  // Runs first in this binary (no fixture): no thread has flushed yet.
  FFGLLog::SetCallback(Collect);
  fx::Log("early %d", 1);
  EXPECT_TRUE(Take().empty());
  fx::LogFlush();
  EXPECT_EQ(Take(), std::vector<std::string>{"early 1"});
  FFGLLog::SetCallback(nullptr);
}

TEST_F(LogTest, HostThreadDeliversAtOnceOtherThreadsAtTheNextFlush) {
  fx::Log("host %s", "now");
  EXPECT_EQ(Take(), std::vector<std::string>{"host now"});

  OnThread([] { fx::Log("worker %d", 7); });
  EXPECT_TRUE(Take().empty());
  fx::LogFlush();
  {
    std::lock_guard<std::mutex> lock(g_mx);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].line, "worker 7");
    EXPECT_EQ(g_lines[0].thread, std::this_thread::get_id());
  }
  Take();
}

TEST_F(LogTest, QueueKeepsTheFirst32LinesInOrder) {
  OnThread([] {
    for (int i = 0; i < 40; ++i) fx::Log("line %d", i);
  });
  fx::LogFlush();
  std::vector<std::string> got = Take();
  ASSERT_EQ(got.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], "line " + std::to_string(i));
  fx::LogFlush();
  EXPECT_TRUE(Take().empty());  // the 8 dropped lines never arrive
}

TEST_F(LogTest, HostThreadFollowsTheLatestFlush) {
  Latch aFlushed, bLogged;
  std::thread b([&] {
    aFlushed.Wait();
    fx::Log("from b");  // b is not the host's thread: queued
    bLogged.Arrive();
  });
  fx::LogFlush();
  aFlushed.Arrive();
  bLogged.Wait();
  b.join();
  EXPECT_TRUE(Take().empty());
  fx::Log("from a");
  EXPECT_EQ(Take(), std::vector<std::string>{"from a"});
  fx::LogFlush();
  EXPECT_EQ(Take(), std::vector<std::string>{"from b"});

  // Now a second thread flushes: it becomes the host's thread, and this one's lines wait.
  OnThread([] {
    fx::LogFlush();
    fx::Log("c is host");
  });
  EXPECT_EQ(Take(), std::vector<std::string>{"c is host"});
  fx::Log("a queued");
  EXPECT_TRUE(Take().empty());
  fx::LogFlush();
  EXPECT_EQ(Take(), std::vector<std::string>{"a queued"});
}

TEST_F(LogTest, LinesAreCutAt2047Characters) {
  const std::string exact(2047, 'x');
  const std::string longer(5000, 'y');
  fx::Log("%s", exact.c_str());
  fx::Log("%s", longer.c_str());
  OnThread([&] { fx::Log("%s", longer.c_str()); });
  fx::LogFlush();
  std::vector<std::string> got = Take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], exact);
  EXPECT_EQ(got[1], longer.substr(0, 2047));
  EXPECT_EQ(got[2], longer.substr(0, 2047));
}

TEST_F(LogTest, LinesNeverHoldLineBreaksOrControlCharacters) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"link failed: error: vertex shader lacks 'main'\n",
       "link failed: error: vertex shader lacks 'main'"},
      {"0:1(10): error: one\n0:2(3): error: two\r\n", "0:1(10): error: one 0:2(3): error: two"},
      {"tab\there, bell\a, escape\x1b, delete\x7f.", "tab here, bell , escape , delete ."},
      {"\n\n", ""},
      {"kept trailing space \n", "kept trailing space "},
  };
  for (const auto& c : cases) {
    fx::Log("%s", c.text);
    OnThread([&] { fx::Log("%s", c.text); });  // queued lines too
    fx::LogFlush();
    EXPECT_EQ(Take(), (std::vector<std::string>{c.line, c.line})) << c.text;
  }
}

TEST_F(LogTest, WithoutCallbackAFlushEmptiesTheQueue) {
  FFGLLog::SetCallback(nullptr);
  OnThread([] { fx::Log("lost"); });
  fx::LogFlush();
  FFGLLog::SetCallback(Collect);
  fx::LogFlush();
  EXPECT_TRUE(Take().empty());
}

TEST_F(LogTest, NoLineIsLostWhileWorkersRaceTheFlushes) {
  // Workers log while the host thread keeps flushing: every line must arrive exactly once, in
  // each worker's order, as long as no more than 32 wait at a time. Each worker logs one line
  // per round and the host flushes between rounds, so at most 2 lines are ever queued; within a
  // round the flush races the appends.
  constexpr int kRounds = 2000;
  std::mutex mx;
  std::condition_variable cv;
  int round = 0;
  int logged = 0;
  auto worker = [&](int id) {
    for (int r = 0; r < kRounds; ++r) {
      {
        std::unique_lock<std::mutex> lock(mx);
        cv.wait(lock, [&] { return round > r; });
      }
      fx::Log("w%d %d", id, r);
      std::lock_guard<std::mutex> lock(mx);
      ++logged;
      cv.notify_all();
    }
  };
  std::thread w0(worker, 0), w1(worker, 1);
  for (int r = 0; r < kRounds; ++r) {
    {
      std::lock_guard<std::mutex> lock(mx);
      round = r + 1;
      cv.notify_all();
    }
    fx::LogFlush();  // may run before, between or after the two appends of this round
    std::unique_lock<std::mutex> lock(mx);
    cv.wait(lock, [&] { return logged == 2 * (r + 1); });
  }
  w0.join();
  w1.join();
  fx::LogFlush();
  std::vector<std::string> got = Take();
  ASSERT_EQ(got.size(), 2u * kRounds);
  int next[2] = {0, 0};
  for (const std::string& line : got) {
    int id = -1, r = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "w%d %d", &id, &r), 2) << line;
    ASSERT_TRUE(id == 0 || id == 1);
    EXPECT_EQ(r, next[id]) << "worker " << id << " out of order";
    next[id] = r + 1;
  }
}

}  // namespace
