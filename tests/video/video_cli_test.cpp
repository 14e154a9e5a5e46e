// The video path's command line as FFmpeg's users expect it: usage errors
// found before a frame is read, stills from a clip, pipes, progress for
// programs, and the encoders' settings.
#include "tests/video/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

// A clip with a video stream and three audio streams (0: video, 1-3: audio).
TEST_F(VideoRunTest, AStreamTheFileLacksIsAUsageError) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=s=16x8:r=24:d=0.5 -f lavfi -i sine=d=0.5 "
               "-map 0 -map 1 -map 1 -map 1 -c:v ffv1 -c:a pcm_s16le " + P("four.mkv")),
            0);
  ASSERT_EQ(CountStreams(P("four.mkv"), "a"), 3);
  struct Case {
    const char* stream;
    const char* message;
  };
  const Case cases[] = {
      {"5", "--stream 5: the file has 4 streams (0-3)"},
      {"4", "--stream 4: the file has 4 streams (0-3)"},
      {"3", "--stream 3: the file's stream 3 is no video stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(Fendri(P("four.mkv") + " " + P("out.mov") + " --stream " + c.stream), 64) << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find("error: " + P("four.mkv") + ": " + c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the error and the pointer to --help
    EXPECT_FALSE(fs::exists(P("out.mov")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  EXPECT_EQ(Fendri(P("four.mkv") + " " + P("out.mov") + " --stream 0 --no-progress"), 0) << Stderr();
}

}  // namespace
}  // namespace fendri::tool
