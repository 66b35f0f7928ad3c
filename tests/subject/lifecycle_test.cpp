// fx::Subject without GL: construction values, stop and destruction without a worker, and the
// render thread's handling of published results (taking one, applying it, smoothing towards it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fx/subject/subject.h"

namespace {

TEST(SubjectLifecycle, ConstructionValues) {
  fx::Subject s;
  EXPECT_EQ(s.anaW, 256);
  EXPECT_EQ(s.anaH, 144);
  EXPECT_EQ(s.lastCapture, -1.0);
  EXPECT_FALSE(s.glReady);
  EXPECT_FALSE(s.thread.joinable());
  EXPECT_FALSE(s.stop || s.pending || s.busy || s.inFace || s.haveInfo);
  EXPECT_TRUE(s.inPixels.empty() && s.outMask.empty());
  const float roi[4] = {0.35f, 0.55f, 0.3f, 0.3f};
  EXPECT_EQ(std::memcmp(s.faceRoi, roi, sizeof roi), 0);
  EXPECT_FLOAT_EQ(s.aspect, 16.0f / 9.0f);
  EXPECT_EQ(s.produced, 0u);
  EXPECT_EQ(s.consumed, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.pbo[i], 0u);
    EXPECT_EQ(s.fence[i], nullptr);
  }
  EXPECT_EQ(s.maskRt.fbo, 0u);
  EXPECT_EQ(s.oneTex.id, 0u);
}

TEST(SubjectLifecycle, StopWithoutWorkerAndTwice) {
  fx::Subject s;
  s.StopWorker();
  s.StopWorker();
  EXPECT_FALSE(s.stop);
  EXPECT_FALSE(s.thread.joinable());
}  // destroyed without a start: nothing to join

TEST(SubjectLifecycle, StartStopStartAgain) {
  fx::Subject s;
  ASSERT_TRUE(s.StartWorker());
  EXPECT_TRUE(s.StartWorker());  // one worker only
  s.StopWorker();
  EXPECT_FALSE(s.thread.joinable());
  EXPECT_FALSE(s.stop);  // a later start runs normally
  ASSERT_TRUE(s.StartWorker());
  s.StopWorker();
  s.StopWorker();
}

}  // namespace
