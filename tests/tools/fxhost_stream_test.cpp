// fxhost stream: raw RGBA frames through a pipe come out as `render` makes them one by one; the
// end of the input, also in the middle of a frame, ends the stream cleanly.
#include <gtest/gtest.h>

#include "png_fixtures.h"
#include "tool_runner.h"

namespace fxtest {
namespace {

// The tests feed raw frames to the tool through a scratch file as stdin, collect its stdout in
// another file, and check the exit status, the message on stderr and the output bytes. Frames come
// from fixed seeds and both commands share the look options, so a stream and a separate render of
// one frame start from the same data and must agree byte for byte.
constexpr int kW = 29, kH = 17, kFrames = 3;
const std::vector<std::string> kLook = {"--set", "Tint=Film Green", "--set", "Curve=0.3"};

std::vector<Picture> Frames() {
  std::vector<Picture> frames;
  // Seeds 100, 101 and 102 give different pictures, so a repeated or reordered frame in the output
  // would not match.
  for (int i = 0; i < kFrames; ++i) frames.push_back(RandomPicture(kW, kH, 100 + i, Alpha::kMixed));
  return frames;
}

std::string Concat(const std::vector<Picture>& frames) {
  std::string bytes;
  for (const Picture& f : frames) bytes.append(f.rgba.begin(), f.rgba.end());
  return bytes;
}

std::vector<std::string> StreamArgs() {
  std::vector<std::string> args = {"stream", Paths().module, "--size",
                                   std::to_string(kW) + "x" + std::to_string(kH)};
  args.insert(args.end(), kLook.begin(), kLook.end());
  return args;
}

TEST(Stream, FramesMatchSingleRenders) {
  ScratchDir dir;
  std::vector<Picture> frames = Frames();
  WriteFile(dir.File("in.raw"), Concat(frames));
  RunResult r = RunTool(StreamArgs(), dir.File("in.raw"), dir.File("out.raw"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stream: 3 frames"), std::string::npos) << r.err;
  std::string out = ReadFile(dir.File("out.raw"));
  // 29 × 17 × 4 = 1972 bytes a frame, so three frames make 5916.
  const size_t frameBytes = static_cast<size_t>(kW) * kH * 4;
  ASSERT_EQ(out.size(), frameBytes * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    ASSERT_TRUE(WritePicture(dir.File("f.png"), frames[i]));
    std::vector<std::string> args = {"render", Paths().module, dir.File("f.png"),
                                     dir.File("g.png")};
    args.insert(args.end(), kLook.begin(), kLook.end());
    RunResult single = RunTool(args);
    ASSERT_EQ(single.status, 0) << single.err;
    Picture rendered;
    ASSERT_TRUE(ReadPicture(dir.File("g.png"), &rendered));
    std::string streamed = out.substr(frameBytes * i, frameBytes);
    // char may be signed: byte 200 would read as -56 and differ from the uint8_t 200 without the
    // cast.
    EXPECT_TRUE(std::equal(streamed.begin(), streamed.end(), rendered.rgba.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    // Equal results would also come from a tool that copies its input in both commands, so the
    // look must have changed the frame.
    EXPECT_NE(std::string(frames[i].rgba.begin(), frames[i].rgba.end()), streamed);
  }
}

TEST(Stream, PartialLastFrameIsDroppedWithAMessage) {
  ScratchDir dir;
  // 100 bytes are less than the 1972 of a frame, so the input ends inside the fourth one, which
  // the message calls frame 3, counting from 0.
  WriteFile(dir.File("in.raw"), Concat(Frames()) + std::string(100, '\x7f'));
  RunResult r = RunTool(StreamArgs(), dir.File("in.raw"), dir.File("out.raw"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("input ended inside frame 3 (100 of"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), static_cast<size_t>(kW) * kH * 4 * kFrames);
}

TEST(Stream, EmptyInputGivesNoFrames) {
  ScratchDir dir;
  // An empty stdin name makes RunTool read from /dev/null, so the input ends before the first
  // byte.
  RunResult r = RunTool(StreamArgs(), "", dir.File("out.raw"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stream: 0 frames"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir.File("out.raw")).size(), 0u);
}

TEST(Stream, ClosedOutputIsAnError) {
  ScratchDir dir;
  WriteFile(dir.File("in.raw"), Concat(Frames()));
  // /dev/full opens normally but fails writes for lack of space, so the run gets past opening its
  // output and fails at writing.
  RunResult r = RunTool(StreamArgs(), dir.File("in.raw"), "/dev/full");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("fxhost: error: cannot write frame 0"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fxtest
