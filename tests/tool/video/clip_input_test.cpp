// Clips as cameras, phones, packagers and discs make them: what a file is,
// what ends early, streams, fields, rates, rotation and audio.
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

TEST_F(VideoRunTest, VariableFrameRateKeepsItsTimestamps) {
  const int w = 16, h = 8, frames = 6;
  MakeClip(P("in.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 14),
           "-vf setpts='(N+N*N)/24/TB' -fps_mode passthrough -c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("out.mov")), 0) << Stderr();
  EXPECT_NE(Stderr().find("variable frame rate"), std::string::npos) << Stderr();
  const auto in = VideoTimes(P("in.mkv")), out = VideoTimes(P("out.mov"));
  ASSERT_EQ(in.size(), static_cast<std::size_t>(frames));
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 0.0015) << i;
}

// MOV and MP4 keep the rotation as a tag; Matroska and image files, which
// cannot state it, get the pixels turned as FFmpeg's players turn them,
// exactly.
TEST_F(VideoRunTest, RotationIsCarriedOrApplied) {
  MakeClip(P("plain.mov"), 16, 8, "rgba", Random8(16 * 8 * 4 * 2, 20), "-c:v png");
  auto rotation = [&](const std::string& path) {
    Sh("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " + path + " >" +
       P("r.txt"));
    std::string r = Slurp(P("r.txt"));
    r.erase(std::remove(r.begin(), r.end(), '\n'), r.end());
    return r;
  };
  for (const char* angle : {"90", "180", "270"}) {
    SCOPED_TRACE(angle);
    ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -i " + P("plain.mov") + " -c copy -metadata:s:v:0 rotate=" +
                 angle + " " + P("in.mov")),
              0);
    ASSERT_NE(rotation(P("in.mov")), "");
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --codec png --force"), 0) << Stderr();
    EXPECT_EQ(rotation(P("out.mov")), rotation(P("in.mov")));
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mkv") + " --codec png --force"), 0) << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find("note: the rotation ("), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the note and the summary
    EXPECT_EQ(rotation(P("out.mkv")), "");
    // ffmpeg turns the tagged MOV as it decodes it.
    const auto turned = Decode<std::uint16_t>(P("out.mkv"), "rgba64le");
    EXPECT_EQ(turned, Decode<std::uint16_t>(P("out.mov"), "rgba64le"));
    EXPECT_EQ(turned.size(), 16u * 8 * 4 * 2);
    // Images cannot state it either: the frames are turned the same way.
    fs::remove_all(P("frames"));
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("frames/f.#.png")), 0) << Stderr();
    EXPECT_NE(Stderr().find(" is applied to the pixels: png files cannot carry it\n"), std::string::npos) << Stderr();
    const std::size_t frame = turned.size() / 2;
    for (std::size_t f = 0; f < 2; ++f) {
      const auto image = Decode<std::uint16_t>(P("frames/f." + std::to_string(f) + ".png"), "rgba64le");
      ASSERT_EQ(image.size(), frame);
      EXPECT_TRUE(std::equal(image.begin(), image.end(), turned.begin() + static_cast<std::ptrdiff_t>(f * frame),
                             turned.begin() + static_cast<std::ptrdiff_t>((f + 1) * frame)))
          << f;
    }
  }
}

TEST_F(VideoRunTest, AudioIsCopiedWhereTheContainerTakesIt) {
  MakeClipWithAudio(P("in.mp4"));
  ASSERT_EQ(Fendri(P("in.mp4") + " " + P("out.mov")), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("out.mov"), "a"), 1);
  EXPECT_EQ(Fendri(P("in.mp4") + " " + P("out.webm")), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("out.webm"), "a"), 0);
  EXPECT_NE(Stderr().find("note: the audio (aac) is dropped"), std::string::npos) << Stderr();
  EXPECT_EQ(Fendri(P("in.mp4") + " " + P("quiet.mov") + " --no-audio"), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("quiet.mov"), "a"), 0);
  EXPECT_EQ(CountStreams(P("quiet.mov"), "v"), 1);
}

// One run of frames keeps the audio under it, cut at packet precision and in
// step with the picture; a selection of several runs drops it with a note.
TEST_F(VideoRunTest, FramesCutTheAudioOfOneRun) {
  MakeClipWithAudio(P("in.mp4"));
  const double packet = 1024.0 / 44100;
  struct Case {
    const char* frames;
    const char* out;
    double seconds;  // of the picture
  };
  for (const Case& c : {Case{"10-20", "a.mov", 11 / 24.0}, Case{"10-20", "a.mkv", 11 / 24.0},
                        Case{"01:00:00:12-01:00:00:23", "tc.mov", 12 / 24.0},
                        Case{"40-47", "end.mov", 8 / 24.0}}) {  // up to the clip's last frame
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P("in.mp4") + " " + P(c.out) + " --no-progress --frames " + c.frames), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");
    ASSERT_EQ(CountStreams(P(c.out), "a"), 1);
    const auto [video_start, video_duration] = StartAndDuration(P(c.out), "v");
    const auto [audio_start, audio_duration] = StartAndDuration(P(c.out), "a");
    // Matroska holds no time before 0: there the audio's lead shifts both.
    EXPECT_NEAR(video_start, 0.0, std::string(c.out).ends_with(".mkv") ? packet : 1e-3);
    EXPECT_NEAR(video_duration, c.seconds, 1e-3);
    // Each end overlaps the picture's by less than one packet.
    EXPECT_NEAR(audio_start, video_start, packet);
    EXPECT_NEAR(audio_start + audio_duration, video_start + video_duration, packet);
  }
  ASSERT_EQ(Fendri(P("in.mp4") + " " + P("several.mov") + " --frames 5,7,10-20"), 0) << Stderr();
  EXPECT_EQ(CountStreams(P("several.mov"), "a"), 0);
  const std::string err = Stderr();
  EXPECT_NE(err.find("note: the audio is dropped: --frames 5,7,10-20 is not one run of frames\n"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the note and the summary
}

// A clip whose name has a #, as a take or a shot number often does, is that
// clip, as it is for images: a name is a pattern only when no file has it.
TEST_F(VideoRunTest, AClipNamedWithAHashIsThatClip) {
  MakeClip(P("take.mov"), 8, 4, "rgba", Random8(8 * 4 * 4 * 2, 31), "-c:v png");
  fs::rename(P("take.mov"), P("take#1"));  // known by its content, with no extension to go by
  EXPECT_EQ(Fendri(P("take#1") + " " + P("out.mkv") + " --no-progress"), 0) << Stderr();
  EXPECT_EQ(Probe(P("out.mkv"))["nb_read_frames"], "2");
}

// Each bad input stops the run with one line naming the problem, and leaves no
// output and no temporary file.
TEST_F(VideoRunTest, BadInputsFailCleanly) {
  const int w = 16, h = 8, frames = 12;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 18);
  MakeClip(P("fast.mov"), w, h, "rgba", rgba, "-c:v png -movflags +faststart");
  MakeClip(P("plain.mov"), w, h, "rgba", rgba, "-c:v png");
  MakeClip(P("whole.mkv"), w, h, "rgba", rgba, "-c:v ffv1");
  auto cut = [&](const std::string& from, const std::string& to, double keep) {
    const std::string bytes = Slurp(P(from));
    std::ofstream(P(to), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * keep));
  };
  cut("fast.mov", "trunc_fast.mov", 0.6);
  cut("plain.mov", "trunc_plain.mov", 0.6);
  cut("whole.mkv", "trunc.mkv", 0.6);
  std::ofstream(P("garbage.mov"), std::ios::binary) << std::string(4000, '\x5a') << "moov";
  std::ofstream(P("garbage"), std::ios::binary) << std::string(4000, '\x5a');
  {  // a codec this build cannot decode: PNG's tag in the sample table renamed
    std::string bytes = Slurp(P("plain.mov"));
    const std::size_t at = bytes.find("png ");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, "zq9x");
    std::ofstream(P("unknown.mov"), std::ios::binary) << bytes;
  }
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=s=16x8 -frames:v 0 -c:v ffv1 " + P("empty.mkv")), 0);
  struct Case {
    const char* input;
    const char* extra;
    const char* message;
  };
  const Case cases[] = {
      {"trunc_fast.mov", "", "packet"},
      {"trunc_plain.mov", "", "cannot read"},
      {"trunc.mkv", "", "ends early: about 6 frames from frame 6"},
      {"garbage.mov", "", "cannot read"},
      {"garbage", "", "no clip: FFmpeg's probe knows no format in it"},
      {"unknown.mov", "", "no decoder in this build for its video codec 'zq9x'"},  // the sample entry's name
      {"empty.mkv", "", "has no video frames"},
      {"plain.mov", " --frames 10-20", "asks for frame 20 but the clip has 12 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const int status = Fendri(P(c.input) + " " + P("out.mov") + c.extra + " --no-progress");
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 64);
    const std::string err = Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(P("out.mov")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// A file that neither library reads says so once, naming both.
TEST_F(VideoRunTest, AFileNeitherLibraryReadsIsNamedOnce) {
  std::ofstream(P("noise"), std::ios::binary) << std::string(4000, '\x5a');
  EXPECT_EQ(Fendri(P("noise") + " " + P("out.png")), 1);
  const std::string err = Stderr();
  EXPECT_NE(err.find("neither a clip nor an image: FFmpeg's probe knows no format in it, and OpenImageIO: "),
            std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(fs::exists(P("out.png")));
}

// Tables of small clips, run a few cases side by side: each lane works in a
// folder of its own.
class ClipTableTest : public VideoRunTest {
 protected:
  static constexpr const char* kFf = "ffmpeg -hide_banner -loglevel error -y ";
  struct Lane {
    fs::path dir;
    std::string P(const std::string& name) const { return (dir / name).string(); }
    int Fendri(const std::string& args) const {
      return Sh(std::string(FENDRI_TOOL) + " " + args + " 2>" + P("stderr.txt"));
    }
    std::string Stderr() const { return Slurp(P("stderr.txt")); }
    // ffprobe's key=value pairs of each stream (and packet) that `entries` asks for.
    std::vector<std::map<std::string, std::string>> Probe(const std::string& path, const std::string& entries) const {
      Sh("ffprobe -v error -show_entries " + entries + " -of compact " + path + " >" + P("probe.txt") + " 2>&1");
      std::vector<std::map<std::string, std::string>> sections;
      std::istringstream lines(Slurp(P("probe.txt")));
      for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> m;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '|');)
          if (const std::size_t eq = f.find('='); eq != std::string::npos) m[f.substr(0, eq)] = f.substr(eq + 1);
        if (line.starts_with("stream") || line.starts_with("packet")) sections.push_back(m);
      }
      return sections;
    }
  };
  // Runs `body` for every index below `count`, on a few lanes at once.
  void RunLanes(std::size_t count, const std::function<void(const Lane&, std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> lanes;
    for (int l = 0; l < 4; ++l) {
      Lane lane{dir_ / ("lane" + std::to_string(l))};
      fs::create_directories(lane.dir);
      lanes.emplace_back([&, lane] {
        for (std::size_t i; (i = next++) < count;) body(lane, i);
      });
    }
    for (std::thread& t : lanes) t.join();
  }
  static double Seconds(const std::string& v) { return v.empty() || v == "N/A" ? std::nan("") : std::stod(v); }
};

// Clips as cameras, packagers and discs make them, each made here with
// ffmpeg: every one that ffmpeg converts goes through with ffmpeg's own
// number of frames, its streams' starts kept relative to each other and its
// field order kept; a truncated one still fails.
TEST_F(ClipTableTest, EveryClipFfmpegReadsGoesThrough) {
  const std::string src = std::string(kFf) + "-f lavfi -i testsrc2=s=32x16:r=25 -frames:v ";
  // Shared parts: 12 frames of H.264 with a keyframe every 4, and half a second of AAC.
  ASSERT_EQ(Sh(src + "12 -g 4 -pix_fmt yuv420p -c:v libx264 " + P("v.mp4")), 0);
  ASSERT_EQ(Sh(kFf + std::string("-f lavfi -i sine=d=0.5 -c:a aac ") + P("a.m4a")), 0);
  ASSERT_EQ(Sh(src + "10 -pix_fmt yuv420p -c:v libx264 " + P("raw.h264")), 0);
  ASSERT_EQ(Sh(src + "1 -pix_fmt yuv420p -c:v libx264 " + P("still.mp4")), 0);
  std::ofstream(P("sub.srt")) << "1\n00:00:00,000 --> 00:00:00,200\nhello\n";
  // An AVI whose headers count more frames than its index holds.
  ASSERT_EQ(Sh(src + "10 -c:v mpeg4 " + P("long.avi")), 0);
  {
    std::string bytes = Slurp(P("long.avi"));
    auto put = [&](std::size_t at, std::uint32_t v) {
      ASSERT_LT(at + 4, bytes.size());
      for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>(v >> (8 * b));
    };
    put(bytes.find("avih") + 8 + 16, 40);  // dwTotalFrames
    put(bytes.find("strh") + 8 + 32, 40);  // the stream's dwLength
    std::ofstream(P("long.avi"), std::ios::binary) << bytes;
  }
  const std::string interlaced = "-pix_fmt yuv420p -c:v mpeg2video -flags +ilme+ildct -field_order tt ";
  // A one-frame still before the moving track, marked the default, and a
  // subtitle track.
  const std::string two = kFf + ("-i " + P("still.mp4") + " -i " + P("v.mp4") + " -i " + P("sub.srt") +
                                 " -map 0:v -map 1:v -map 2 -c copy -c:s mov_text -disposition:v:0 default "
                                 "-disposition:v:1 0 ");
  struct Case {
    const char* name;
    std::string make;       // a shell command that makes the clip, OUT for its path
    const char* extra;      // fendri's options
    const char* video;      // the video stream read (ffprobe's specifier)
    const char* message;    // in stderr
    bool fails = false;
  };
  const Case cases[] = {
      {"edit.mp4", kFf + ("-ss 0.2 -i " + P("v.mp4") + " -c copy OUT"), "", "v:0", ""},
      {"coarse.mkv", src + "10 -r 30000/1001 -pix_fmt yuv420p -c:v libx264 OUT", "", "v:0", ""},
      {"coarse.flv", src + "10 -r 30000/1001 -pix_fmt yuv420p -c:v libx264 OUT", "", "v:0", ""},
      {"offset.mp4", kFf + ("-itsoffset 0.067 -i " + P("v.mp4") + " -i " + P("a.m4a") + " -c copy OUT"), "", "v:0", ""},
      {"frag.mp4", kFf + ("-i " + P("v.mp4") + " -c copy -movflags frag_keyframe+empty_moov OUT"), "", "v:0", ""},
      {"clip.avi", "cp " + P("long.avi") + " OUT", "", "v:0", ""},
      {"fields.mkv", src + "6 " + interlaced + "OUT", "", "v:0", ""},
      {"fields.ts", src + "6 " + interlaced + "OUT", "", "v:0", ""},
      {"disc.vob", src + "6 -c:v mpeg2video -f vob OUT", "", "v:0", ""},
      {"stream.m2v", src + "6 -c:v mpeg2video OUT", "", "v:0", ""},
      {"raw.h264", "cp " + P("raw.h264") + " OUT", "", "v:0", ""},
      {"noname", "cp " + P("raw.h264") + " OUT", "", "v:0", ""},
      {"two.mp4", two + "OUT", "", "1", "of its 2 video streams, #1"},
      {"two.mp4", two + "OUT", " --stream 0", "0", "two.mp4: the streams #2 subtitle (mov_text) are dropped: the video and its audio alone go on"},
      {"cut.mkv", src + "12 -c:v ffv1 OUT.whole.mkv && head -c 3000 OUT.whole.mkv >OUT", "", "v:0",
       "the file ends early", true},
      {"cut.ts", src + "12 -pix_fmt yuv420p -c:v libx264 OUT.whole.ts && head -c $(($(stat -c%s OUT.whole.ts) / 2 + 77)) OUT.whole.ts >OUT", "", "v:0",
       "the file ends early", true},
  };
  RunLanes(std::size(cases), [&](const Lane& lane, std::size_t i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + c.extra);
    const std::string in = lane.P(c.name), out = lane.P("out.mov");
    std::string make = c.make;
    for (std::size_t at; (at = make.find("OUT")) != std::string::npos;) make.replace(at, 3, in);
    ASSERT_EQ(Sh(make), 0) << make;
    fs::remove(out);
    // A complete clip loses no frame, so --keep-going has none to count.
    const int status = lane.Fendri(in + " " + out + " --jobs 2" + c.extra + (c.fails ? "" : " --keep-going"));
    const std::string err = lane.Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    if (c.fails) {
      EXPECT_EQ(status, 1) << err;
      EXPECT_FALSE(fs::exists(out));
      return;
    }
    ASSERT_EQ(status, 0) << err;
    // ffmpeg's own transcode of the same video stream.
    const std::string ref = lane.P("ref.mkv");
    ASSERT_EQ(Sh(kFf + ("-i " + in + " -map 0:" + c.video + " -c:v ffv1 " + ref)), 0);
    const std::string streams = "stream=codec_type,start_time,field_order,nb_read_frames -count_frames";
    const auto ref_streams = lane.Probe(ref, streams);
    const auto in_streams = lane.Probe(in, "stream=index,codec_type,start_time,field_order");
    const auto out_streams = lane.Probe(out, streams);
    ASSERT_EQ(ref_streams.size(), 1u);
    auto first = [](const auto& list, const std::string& type) {
      const auto it = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.at("codec_type") == type; });
      return it == list.end() ? std::map<std::string, std::string>{} : *it;
    };
    const std::string index = c.video[0] == 'v' ? "" : c.video;
    auto in_video = index.empty() ? first(in_streams, "video") : std::map<std::string, std::string>{};
    for (const auto& m : in_streams)
      if (!index.empty() && m.at("index") == index) in_video = m;
    const auto out_video = first(out_streams, "video");
    EXPECT_EQ(out_video.at("nb_read_frames"), ref_streams[0].at("nb_read_frames"));
    // The earliest stream starts at 0, the other as far after it as before.
    const double in_audio = Seconds(first(in_streams, "audio")["start_time"]);
    const double out_audio = Seconds(first(out_streams, "audio")["start_time"]);
    const double out_start = Seconds(out_video.at("start_time"));
    EXPECT_EQ(std::isnan(out_audio), std::isnan(in_audio));
    if (std::isnan(in_audio)) {
      EXPECT_NEAR(out_start, 0.0, 1e-3);
    } else {
      EXPECT_NEAR(std::min(out_start, out_audio), 0.0, 1e-3);
      EXPECT_NEAR(out_start - out_audio, Seconds(in_video["start_time"]) - in_audio, 1e-3);
    }
    const std::string order = in_video["field_order"];
    if (order == "tt" || order == "bb" || order == "tb" || order == "bt") {
      EXPECT_EQ(out_video.at("field_order"), order);
    }
  });
}

// Interlaced 4:2:0 holds each field's chroma in its own lines: a field of
// red lines over one of blue comes out red and blue, not purple.
TEST_F(ClipTableTest, InterlacedChromaStaysWithItsField) {
  const int w = 16, h = 8;
  std::string frame;
  for (int y = 0; y < h; ++y) frame += std::string(w, static_cast<char>(y % 2 ? 41 : 81));  // BT.601 blue, red
  for (int plane = 0; plane < 2; ++plane)
    for (int y = 0; y < h / 2; ++y)
      frame += std::string(w / 2, static_cast<char>(plane == 0 ? (y % 2 ? 240 : 90) : (y % 2 ? 110 : 240)));
  std::ofstream(P("fields.yuv"), std::ios::binary) << frame << frame;
  ASSERT_EQ(Sh(std::string(kFf) + "-f rawvideo -pix_fmt yuv420p -s 16x8 -r 25 -i " + P("fields.yuv") +
               " -c:v ffv1 -field_order tt " + P("fields.mkv")),
            0);
  for (const char* out : {"out.mkv", "out.mov"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Fendri(P("fields.mkv") + " " + P(out) + " --codec ffv1 --depth 8 --no-progress"), 0) << Stderr();
    EXPECT_EQ(Lane{dir_}.Probe(P(out), "stream=field_order")[0]["field_order"], "tt");
    const auto rgba = Decode<std::uint8_t>(P(out), "rgba");
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4 * 2);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      const bool blue = (i / 4 / w) % 2 == 1;
      EXPECT_GE(rgba[i + (blue ? 2 : 0)], 250) << i;
      EXPECT_LE(rgba[i + (blue ? 0 : 2)], 5) << i;
    }
  }
  ASSERT_EQ(Fendri(P("fields.mkv") + " " + P("out.webm")), 0) << Stderr();
  EXPECT_NE(Stderr().find("note: the field order (top field first) is dropped: webm files cannot carry it; "
                            "the frames keep their interleaved fields\n"),
            std::string::npos)
      << Stderr();
}

// A constant rate comes out exact whatever the container's ticks: MOV gets
// whole durations of one frame and the rate itself, Matroska and WebM the
// millisecond nearest to each frame's time. 24 sits 0.1% from 24000/1001,
// and each must stay itself.
TEST_F(ClipTableTest, ConstantRatesGetExactTimesInEveryContainer) {
  const AVRational rates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {60, 1}};
  const std::pair<const char*, const char*> inputs[] = {{"mov", "-pix_fmt yuv420p -c:v libx264"},
                                                        {"mp4", "-pix_fmt yuv420p -c:v libx264"},
                                                        {"mkv", "-c:v ffv1"},
                                                        {"webm", "-c:v libvpx -deadline realtime"}};
  RunLanes(std::size(rates) * std::size(inputs), [&](const Lane& lane, std::size_t i) {
    const AVRational rate = rates[i / std::size(inputs)];
    const auto& [in_ext, codec] = inputs[i % std::size(inputs)];
    const std::string r = std::to_string(rate.num) + "/" + std::to_string(rate.den);
    const std::string in = lane.P(std::string("in.") + in_ext);
    ASSERT_EQ(Sh(std::string(kFf) + "-f lavfi -i testsrc2=s=16x8:r=" + r + " -frames:v 5 " + codec + " " + in), 0);
    for (const char* out_ext : {"mov", "mkv", "webm"}) {
      SCOPED_TRACE(r + " " + in_ext + " -> " + out_ext);
      const std::string out = lane.P(std::string("out.") + out_ext);
      ASSERT_EQ(lane.Fendri(in + " " + out + " --force --no-progress --jobs 2"), 0) << lane.Stderr();
      const auto probed = lane.Probe(out, "stream=r_frame_rate,time_base:packet=pts,duration -select_streams v:0");
      std::map<std::string, std::string> stream;
      std::vector<std::pair<std::int64_t, std::int64_t>> packets;
      for (const auto& m : probed) {
        if (m.count("r_frame_rate")) stream = m;
        else packets.emplace_back(std::stoll(m.at("pts")), std::stoll(m.at("duration")));
      }
      ASSERT_EQ(packets.size(), 5u);
      EXPECT_EQ(stream["r_frame_rate"], r);
      AVRational tb{0, 1};
      ASSERT_EQ(std::sscanf(stream["time_base"].c_str(), "%d/%d", &tb.num, &tb.den), 2);
      std::sort(packets.begin(), packets.end());
      for (std::size_t k = 0; k < packets.size(); ++k) {
        // The frame's time k/rate and the packet's, in units of 1/(rate.num * tb.den) s.
        const std::int64_t exact = static_cast<std::int64_t>(k) * rate.den * tb.den;
        const std::int64_t got = (packets[k].first - packets[0].first) * tb.num * rate.num;
        if (std::string(out_ext) == "mov") {
          EXPECT_EQ(got, exact) << k;
          EXPECT_EQ(packets[k].second * tb.num * rate.num, static_cast<std::int64_t>(rate.den) * tb.den) << k;
        } else {  // within half a tick
          EXPECT_LE(2 * std::abs(got - exact), static_cast<std::int64_t>(tb.num) * rate.num) << k;
        }
      }
    }
  });
}

// Copied audio is the source's, packet for packet: the encoder's priming
// before 0 and the edit list that hides it included, so the samples decode
// the same (as ffmpeg -c:a copy has them).
TEST_F(ClipTableTest, AudioIsCopiedWithItsPriming) {
  MakeClipWithAudio(P("in.mp4"));
  ASSERT_EQ(Fendri(P("in.mp4") + " " + P("out.mov") + " --no-progress"), 0) << Stderr();
  const std::string packets = "stream=nb_read_packets -count_packets -select_streams a:0";
  EXPECT_EQ(Lane{dir_}.Probe(P("out.mov"), packets).at(0)["nb_read_packets"],
            Lane{dir_}.Probe(P("in.mp4"), packets).at(0)["nb_read_packets"]);
  auto samples = [&](const std::string& path) {
    fs::remove(P("audio.raw"));
    EXPECT_EQ(Sh(std::string(kFf) + "-i " + path + " -vn -f s16le " + P("audio.raw")), 0);
    return Slurp(P("audio.raw"));
  };
  const std::string in = samples(P("in.mp4"));
  EXPECT_GT(in.size(), 80000u);
  EXPECT_TRUE(in == samples(P("out.mov")));
}

}  // namespace
}  // namespace fendri::tool
