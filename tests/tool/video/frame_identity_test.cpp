// Frames keep their identity from the clip to the output: numbers and
// timecodes past a damaged frame, one verdict on damage whatever the thread
// count, hidden frames left hidden, a whole file taken as whole, the last
// frame's length, HDR10 metadata, mirrored rotations and 8-bit values at
// 16 bits.
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

class FrameIdentityTest : public VideoRunTest {
 protected:
  // ffprobe's packets of the video stream in file order, key=value each.
  std::vector<std::map<std::string, std::string>> Packets(const std::string& path) {
    Sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos,size -of default=nw=1 " + path + " >" +
       P("packets.txt"));
    std::vector<std::map<std::string, std::string>> packets;
    std::istringstream in(Slurp(P("packets.txt")));
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      if (key == "pts") packets.emplace_back();
      if (!packets.empty()) packets.back()[key] = line.substr(eq + 1);
    }
    return packets;
  }
  // `path` with a few bytes in the middle of each of `damaged` (the video
  // packets, in file order) flipped, as `out`.
  void Damage(const std::string& path, const std::vector<int>& damaged, const std::string& out) {
    const auto packets = Packets(path);
    std::string bytes = Slurp(path);
    for (const int k : damaged) {
      ASSERT_LT(static_cast<std::size_t>(k), packets.size());
      const std::size_t pos = std::stoul(packets[k].at("pos")), size = std::stoul(packets[k].at("size"));
      for (std::size_t i = pos + size / 2; i < pos + size / 2 + 8 && i < pos + size; ++i) bytes[i] ^= 0x5a;
    }
    std::ofstream(out, std::ios::binary) << bytes;
  }
  // The frame numbers that the warnings (or the error) in stderr name as
  // damaged or undecodable, in order.
  std::vector<int> NamedFrames() const {
    std::vector<int> named;
    std::istringstream in(Stderr());
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(": frame ");
      if (at != std::string::npos && line.find("note:") == std::string::npos)
        named.push_back(std::stoi(line.substr(at + 8)));
    }
    return named;
  }
  static std::uint32_t Be32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  }
  static void PutBe32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
  }
  std::string SideData(const std::string& path) {
    Sh("ffprobe -v error -select_streams v:0 -show_entries "
       "stream_side_data=side_data_type,max_content,max_average,max_luminance,min_luminance,displaymatrix "
       "-of default=nw=1 " + path + " >" + P("side.txt"));
    return Slurp(P("side.txt"));
  }
};

// A damaged frame of an all-intra clip, skipped with --keep-going, leaves its
// number empty; every other frame keeps its number, pixels and timecode, as
// the whole clip gives them, and the clip output keeps the same times.
TEST_F(FrameIdentityTest, KeepGoingLeavesADamagedFrameItsNumber) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=24 -frames:v 24 -c:v libx264 "
               "-g 1 -pix_fmt yuv420p -timecode 01:00:00:00 " + P("whole.mkv")),
            0);
  Damage(P("whole.mkv"), {10}, P("bad.mkv"));
  ASSERT_EQ(Fendri(P("whole.mkv") + " " + P("whole/f.####.exr") + " --quiet"), 0) << Stderr();
  EXPECT_EQ(Fendri(P("bad.mkv") + " " + P("bad/f.####.exr") + " --keep-going"), 1) << Stderr();
  EXPECT_EQ(NamedFrames(), std::vector<int>{10}) << Stderr();
  EXPECT_EQ(Stderr().find("variable frame rate"), std::string::npos) << Stderr();
  for (int f = 0; f < 24; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "f.%04d.exr", f);
    SCOPED_TRACE(name);
    const std::string whole = P(std::string("whole/") + name), bad = P(std::string("bad/") + name);
    ASSERT_TRUE(fs::exists(whole));
    if (f == 10) {
      EXPECT_FALSE(fs::exists(bad));
      continue;
    }
    ASSERT_TRUE(fs::exists(bad));
    EXPECT_EQ(StoredTimecode(bad), StoredTimecode(whole));
    EXPECT_EQ(Decode<std::uint16_t>(bad, "rgba64le"), Decode<std::uint16_t>(whole, "rgba64le"));
  }
  EXPECT_FALSE(fs::exists(P("bad/f.0024.exr")));
  // Into a clip the gap stays in the times: the frames there keep theirs.
  EXPECT_EQ(Fendri(P("bad.mkv") + " " + P("bad.mov") + " --keep-going --quiet"), 1) << Stderr();
  ASSERT_EQ(Fendri(P("whole.mkv") + " " + P("whole.mov") + " --quiet"), 0) << Stderr();
  std::vector<double> whole = VideoTimes(P("whole.mov"));
  ASSERT_EQ(whole.size(), 24u);
  whole.erase(whole.begin() + 10);
  const std::vector<double> bad = VideoTimes(P("bad.mov"));
  ASSERT_EQ(bad.size(), whole.size());
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_NEAR(bad[i], whole[i], 1e-4) << i;
}

// A long-GOP clip with reordered frames and three damaged spots: the same
// frames are named at one thread, two, eight and the default, run after run, and
// without --keep-going the first of them stops the run.
TEST_F(FrameIdentityTest, DamageGetsOneVerdictAtEveryThreadCount) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=24 -frames:v 200 -c:v libx264 "
               "-g 250 -bf 3 -pix_fmt yuv420p " + P("gop.mp4")),
            0);
  Damage(P("gop.mp4"), {60, 110, 150}, P("bad.mp4"));
  std::optional<std::vector<int>> verdict;
  for (const char* jobs : {" --jobs 1", " --jobs 2", " --jobs 8", ""}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(jobs) + " run " + std::to_string(run));
      fs::remove_all(P("seq"));
      const int status = Fendri(P("bad.mp4") + " " + P("seq/f.####.png") + " --keep-going" + jobs);
      const std::vector<int> named = NamedFrames();
      if (!verdict) {
        ASSERT_EQ(named.size(), 3u) << Stderr();
        verdict = named;
      }
      EXPECT_EQ(named, *verdict) << Stderr();
      EXPECT_EQ(status, static_cast<int>(verdict->size())) << Stderr();
    }
    fs::remove_all(P("seq"));
    EXPECT_EQ(Fendri(P("bad.mp4") + " " + P("seq/f.####.png") + jobs), 1) << Stderr();
    EXPECT_EQ(NamedFrames(), std::vector<int>{verdict->front()}) << Stderr();
  }
}

// A stream copy cut between key frames: the pictures before the cut are
// decoded as references and output nowhere; --frames counts from the first
// picture shown. Lossless RGB, so ffmpeg's pictures are the tool's input.
TEST_F(FrameIdentityTest, FramesBeforeTheStartAreHiddenInEverySink) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=32x16:r=24 -frames:v 48 "
               "-c:v libx264rgb -qp 0 -g 24 -bf 2 " + P("v.mp4") + " && ffmpeg -hide_banner -loglevel error -y "
               "-ss 0.6 -i " + P("v.mp4") + " -c copy " + P("cut.mp4")),
            0);
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -i " + P("cut.mp4") + " -frames:v 1 " + P("first.png")), 0);
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -i " + P("cut.mp4") + " -c:v ffv1 " + P("ref.mkv")), 0);
  const std::string shown = Probe(P("ref.mkv"))["nb_read_frames"];
  Sh("ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
     P("cut.mp4") + " >" + P("n.txt"));
  ASSERT_GT(std::stoi(Slurp(P("n.txt"))), std::stoi(shown));  // pictures only for reference are there
  for (const char* out : {"out.mkv", "out.mov"}) {
    ASSERT_EQ(Fendri(P("cut.mp4") + " " + P(out) + " --quiet"), 0) << Stderr();
    EXPECT_EQ(Probe(P(out))["nb_read_frames"], shown) << out;
  }
  ASSERT_EQ(Fendri(P("cut.mp4") + " " + P("seq/f.####.png") + " --quiet"), 0) << Stderr();
  EXPECT_EQ(std::distance(fs::directory_iterator(P("seq")), fs::directory_iterator()), std::stoi(shown));
  ASSERT_EQ(Fendri(P("cut.mp4") + " " + P("one/f.#.png") + " --quiet --frames 0"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("first.png") + " " + P("first_out.png") + " --quiet"), 0) << Stderr();
  const auto expected = Decode<std::uint8_t>(P("first_out.png"), "rgba");
  EXPECT_EQ(Decode<std::uint8_t>(P("one/f.0.png"), "rgba"), expected);
  EXPECT_EQ(Decode<std::uint8_t>(P("seq/f.0000.png"), "rgba"), expected);
}

// A structure that claims more than the file holds is a truncation only when
// a sample the tables list is missing.
TEST_F(FrameIdentityTest, OverclaimingBoxIsTruncationOnlyWhenSamplesAreMissing) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=30 -f lavfi -i sine=d=1 "
               "-frames:v 30 -c:v libx264 -c:a aac -pix_fmt yuv420p -movflags +faststart " + P("whole.mp4")),
            0);
  std::string bytes = Slurp(P("whole.mp4"));
  // The boxes in order; the media data comes last.
  std::size_t mdat = 0;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += Be32(bytes, at)) {
    ASSERT_GE(Be32(bytes, at), 8u);
    if (bytes.compare(at + 4, 4, "mdat") == 0) mdat = at;
  }
  ASSERT_EQ(mdat + Be32(bytes, mdat), bytes.size());
  PutBe32(bytes, mdat, Be32(bytes, mdat) + 8);
  std::ofstream(P("over.mp4"), std::ios::binary) << bytes;
  // Cut short, the last samples are missing too.
  std::ofstream(P("short.mp4"), std::ios::binary) << bytes.substr(0, bytes.size() - 600);
  struct Case {
    const char* name;
    const char* extra;
    int status;
  };
  for (const Case& c : {Case{"over.mp4", "", 0}, Case{"over.mp4", " --keep-going", 0}, Case{"short.mp4", "", 1}}) {
    SCOPED_TRACE(std::string(c.name) + c.extra);
    fs::remove(P("out.mov"));
    EXPECT_EQ(Fendri(P(c.name) + " " + P("out.mov") + c.extra), c.status) << Stderr();
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(P("out.mov")));
      continue;
    }
    EXPECT_EQ(Stderr().find("ends early"), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("30 frames, 0 failed"), std::string::npos) << Stderr();
    EXPECT_EQ(Probe(P("out.mov"))["nb_read_frames"], "30");
    Sh("ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
       P("out.mov") + " >" + P("a.txt"));
    Sh("ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets -of csv=p=0 " +
       P("whole.mp4") + " >" + P("b.txt"));
    EXPECT_EQ(Slurp(P("a.txt")), Slurp(P("b.txt")));
  }
}

// Sources with coarse time bases (1 ms in Matroska and FLV) whose video
// starts after the audio: into MOV, the last frame lasts a frame at the
// source's rate, and the video keeps its start against the audio.
TEST_F(FrameIdentityTest, LastFrameLastsWhatTheRateSays) {
  for (const char* name : {"in.mkv", "in.flv"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=64x48:r=24 -f lavfi -i sine=d=2 -t 1 "
                 "-pix_fmt yuv420p -c:v libx264 -c:a aac " + P(name)),
              0);
    const auto in_video = StartAndDuration(P(name), "v"), in_audio = StartAndDuration(P(name), "a");
    ASSERT_GT(in_video.first - in_audio.first, 0.01);
    ASSERT_EQ(Fendri(P(name) + " " + P("out.mov") + " --force --quiet"), 0) << Stderr();
    Sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,duration_time -of csv=p=0 " +
       P("out.mov") + " >" + P("d.txt"));
    std::istringstream lines(Slurp(P("d.txt")));
    double last_pts = -1, last_duration = 0;
    for (std::string line; std::getline(lines, line);) {
      double pts = 0, duration = 0;
      if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) == 2 && pts > last_pts)
        last_pts = pts, last_duration = duration;
    }
    EXPECT_NEAR(last_duration, 1.0 / 24, 0.0015);
    const auto out_video = StartAndDuration(P("out.mov"), "v"), out_audio = StartAndDuration(P("out.mov"), "a");
    EXPECT_NEAR(out_video.first - out_audio.first, in_video.first - in_audio.first, 0.0015);
    EXPECT_NEAR(out_video.second, 1.0, 0.0015);
  }
}

// HDR10's mastering display and content light level go into MOV and
// Matroska as they came; image files, which cannot carry them, say so once.
TEST_F(FrameIdentityTest, Hdr10MetadataIsKeptOrNoted) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=32x16:r=24 -frames:v 2 -c:v ffv1 "
               "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc " +
               P("plain.mov")),
            0);
  // The sample entry gains 'mdcv' (BT.2020 primaries, D65, 0.005 to 1000
  // cd/m2) and 'clli' (MaxCLL 1100, MaxFALL 180); the media data follows
  // the movie box nowhere, so no offset moves.
  std::string b = Slurp(P("plain.mov"));
  std::string extra(32 + 12, '\0');
  PutBe32(extra, 0, 32);
  extra.replace(4, 4, "mdcv");
  const std::uint16_t primaries[8] = {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450};  // G, B, R, white
  for (int i = 0; i < 8; i += 2)
    PutBe32(extra, 8 + 2 * i, static_cast<std::uint32_t>(primaries[i]) << 16 | primaries[i + 1]);
  PutBe32(extra, 24, 10000000);
  PutBe32(extra, 28, 50);
  PutBe32(extra, 32, 12);
  extra.replace(36, 4, "clli");
  PutBe32(extra, 40, 1100u << 16 | 180u);
  std::vector<std::size_t> chain;
  std::size_t start = 0, end = b.size();
  for (const char* box : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    std::size_t at = start;
    while (at + 8 <= end && b.compare(at + 4, 4, box) != 0) at += Be32(b, at);
    ASSERT_LE(at + 8, end) << box;
    chain.push_back(at);
    start = at + 8, end = at + Be32(b, at);
  }
  ASSERT_LT(b.find("mdat"), chain[0]);
  const std::size_t entry = chain.back() + 16;
  chain.push_back(entry);
  const std::size_t insert = entry + Be32(b, entry);
  for (std::size_t at : chain) PutBe32(b, at, Be32(b, at) + static_cast<std::uint32_t>(extra.size()));
  b.insert(insert, extra);
  std::ofstream(P("hdr.mov"), std::ios::binary) << b;
  const std::string source = SideData(P("hdr.mov"));
  ASSERT_NE(source.find("max_content=1100\nmax_average=180"), std::string::npos) << source;
  for (const char* out : {"out.mov", "out.mkv", "out.webm"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Fendri(P("hdr.mov") + " " + P(out)), 0) << Stderr();
    EXPECT_EQ(Stderr().find("HDR10"), std::string::npos) << Stderr();
    const std::string kept = SideData(P(out));
    EXPECT_NE(kept.find("max_content=1100\nmax_average=180"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Mastering display metadata"), std::string::npos) << kept;
  }
  ASSERT_EQ(Fendri(P("hdr.mov") + " " + P("seq/f.#.exr")), 0) << Stderr();
  const std::string err = Stderr();
  EXPECT_NE(err.find("note: the HDR10 metadata (mastering display 0.005-1000 cd/m2, MaxCLL 1100, MaxFALL 180) is "
                     "dropped: openexr files cannot carry it (MOV and Matroska can)\n"),
            std::string::npos)
      << err;
}

// A display matrix that mirrors as well as turns: MOV keeps it as it is;
// Matroska and images get the pixels shown as the matrix says, turn and
// mirror both: the source pixel (x, y) at (a x + c y, b x + d y), moved back
// into the picture.
TEST_F(FrameIdentityTest, MirroredRotationIsAppliedWhole) {
  const int w = 16, h = 8;
  MakeClip(P("plain.mov"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4, 31), "-c:v png");
  ASSERT_EQ(Fendri(P("plain.mov") + " " + P("plain.mkv") + " --codec png --quiet"), 0) << Stderr();
  const auto upright = Decode<std::uint16_t>(P("plain.mkv"), "rgba64le");
  ASSERT_EQ(upright.size(), static_cast<std::size_t>(w) * h * 4);
  struct Case {
    int a, b, c, d;
    const char* text;
  };
  const std::string bytes = Slurp(P("plain.mov"));
  const std::size_t tkhd = bytes.find("tkhd");
  ASSERT_NE(tkhd, std::string::npos);
  ASSERT_EQ(bytes[tkhd + 4], 0);  // version 0: the matrix lies 40 bytes into the box's content
  for (const Case& c : {Case{-1, 0, 0, 1, "mirrored left to right"}, Case{1, 0, 0, -1, "mirrored top to bottom"},
                        Case{0, 1, 1, 0, "90 degrees clockwise, mirrored left to right"},
                        Case{0, -1, -1, 0, "270 degrees clockwise, mirrored left to right"}}) {
    SCOPED_TRACE(c.text);
    std::string m = bytes;
    const int coefficients[4] = {c.a, c.b, c.c, c.d};
    const std::size_t at[4] = {0, 4, 12, 16};
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t v = static_cast<std::uint32_t>(coefficients[i] * 65536);
      for (int k = 0; k < 4; ++k) m[tkhd + 4 + 40 + at[i] + k] = static_cast<char>(v >> (24 - 8 * k));
    }
    std::ofstream(P("in.mov"), std::ios::binary) << m;
    const int ow = c.a ? w : h;
    std::vector<std::uint16_t> shown(upright.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sx = c.a * x + c.c * y + (c.a < 0 ? w - 1 : 0) + (c.c < 0 ? h - 1 : 0);
        const int sy = c.b * x + c.d * y + (c.b < 0 ? w - 1 : 0) + (c.d < 0 ? h - 1 : 0);
        const std::size_t to = (static_cast<std::size_t>(sy) * ow + sx) * 4;
        const std::size_t from = (static_cast<std::size_t>(y) * w + x) * 4;
        for (int k = 0; k < 4; ++k) shown[to + k] = upright[from + k];
      }
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --codec png --force --quiet"), 0) << Stderr();
    EXPECT_EQ(SideData(P("out.mov")), SideData(P("in.mov")));
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mkv") + " --codec png --force"), 0) << Stderr();
    const std::string note =
        std::string("note: the rotation (") + c.text + ") is applied to the pixels: matroska files";
    EXPECT_NE(Stderr().find(note), std::string::npos) << Stderr();
    EXPECT_EQ(Probe(P("out.mkv"))["width"], std::to_string(ow));
    EXPECT_EQ(Decode<std::uint16_t>(P("out.mkv"), "rgba64le"), shown);
    fs::remove_all(P("frames"));
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("frames/f.#.png") + " --quiet"), 0) << Stderr();
    EXPECT_EQ(Decode<std::uint16_t>(P("frames/f.0.png"), "rgba64le"), shown);
  }
}

// 8-bit clips at --depth 16 take their values as 8-bit images do: white is
// full scale, and an 8-bit RGB clip's frame comes out as the same frame as
// an 8-bit PNG does.
TEST_F(FrameIdentityTest, EightBitClipsAtSixteenBitsAreScaledAsImages) {
  const int w = 16, h = 8;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4, 41);
  MakeClip(P("rgb.mov"), w, h, "rgba", rgba, "-c:v png");
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -i " + P("rgb.mov") + " " + P("frame.png")), 0);
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=white:s=16x8:r=24 -frames:v 1 "
               "-pix_fmt yuv420p -c:v libx264 " + P("white.mp4")),
            0);
  // Read back as floats by OpenImageIO: 16-bit PNG and float OpenEXR.
  auto pixels = [](const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << path;
    std::vector<float> v;
    OIIO::ImageSpec header;
    if (!in || !in->seek_subimage(0, 0, header)) return v;
    v.resize(static_cast<std::size_t>(header.image_pixels()) * header.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, v.data()));
    return v;
  };
  for (const char* depth : {"16", "32"}) {
    SCOPED_TRACE(depth);
    const std::string ext = std::string(depth) == "16" ? "png" : "exr";
    fs::remove_all(P("out"));
    ASSERT_EQ(Fendri(P("white.mp4") + " " + P("out/white.#." + ext) + " --quiet --depth " + depth), 0) << Stderr();
    const auto white = pixels(P("out/white.0." + ext));
    ASSERT_EQ(white.size(), 16u * 8 * 4);
    for (float v : white) ASSERT_EQ(v, 1.0f);
    ASSERT_EQ(Fendri(P("rgb.mov") + " " + P("out/clip.#." + ext) + " --quiet --depth " + depth), 0) << Stderr();
    ASSERT_EQ(Fendri(P("frame.png") + " " + P("out/image." + ext) + " --quiet --depth " + depth), 0) << Stderr();
    EXPECT_EQ(pixels(P("out/clip.0." + ext)), pixels(P("out/image." + ext)));
  }
}

}  // namespace
}  // namespace fendri::tool
