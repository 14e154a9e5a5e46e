// What each image reader takes from a file: headers, parts, levels,
// channels, alpha conventions, depth, and damaged or unusual input.
#include "tests/tool/tool_fixture.h"

namespace fendri::tool {
namespace {

using namespace tool_testing;

// ---- the whole file goes through ------------------------------------------------
// Every attribute of `in` is in `out` with the same value, and the geometry,
// channels and formats are the same.
void ExpectSameHeader(const OIIO::ImageSpec& in, const OIIO::ImageSpec& out, const std::set<std::string>& differ = {},
                      bool rendered = true) {
  EXPECT_EQ(std::vector<int>({out.x, out.y, out.width, out.height, out.full_x, out.full_y, out.full_width, out.full_height}),
            std::vector<int>({in.x, in.y, in.width, in.height, in.full_x, in.full_y, in.full_width, in.full_height}));
  // An alpha channel is added where there was none.
  const bool added = rendered && in.alpha_channel < 0;
  EXPECT_EQ(out.nchannels, in.nchannels + (added ? 1 : 0));
  if (added) {
    EXPECT_EQ(out.alpha_channel, in.nchannels);
  }
  for (int c = 0; c < std::min(in.nchannels, out.nchannels); ++c) {
    EXPECT_EQ(out.channel_name(c), in.channel_name(c));
    EXPECT_EQ(out.channelformat(c), in.channelformat(c)) << in.channel_name(c);
  }
  for (const OIIO::ParamValue& p : in.extra_attribs) {
    const std::string name = p.name().string();
    if (differ.count(name)) continue;
    const OIIO::ParamValue* q = out.find_attribute(name);
    ASSERT_TRUE(q) << "lost " << name;
    EXPECT_EQ(out.metadata_val(*q), in.metadata_val(p)) << name;
  }
}

struct HeaderCase {
  const char* file;
  std::vector<std::string> channels;
  std::vector<TypeDesc> formats;
  std::vector<std::pair<std::string, std::string>> strings;  // string attributes
  std::vector<std::pair<std::string, float>> floats;
  std::vector<std::pair<std::string, int>> ints;
  bool cropped;
  const char* options;
  std::set<std::string> differ;  // attributes the options change
};

TEST_F(ToolRunTest, HeadersChannelsAndFormatsGoThroughFormatByFormat) {
  const TypeDesc h = TypeDesc::HALF, f = TypeDesc::FLOAT, u16 = TypeDesc::UINT16, u8 = TypeDesc::UINT8;
  const HeaderCase cases[] = {
      {"piz.exr", {"R", "G", "B", "A", "Z"}, {h, h, h, h, f},
       {{"compression", "piz"}, {"studio:shot", "sh010"}}, {{"PixelAspectRatio", 2.0f}}, {}, true, "", {}},
      {"dwaa.exr", {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B"}, {h, h, h, h, h, h, h},
       {{"compression", "dwaa"}}, {{"openexr:dwaCompressionLevel", 45.0f}}, {}, false, "", {}},
      {"zip.exr", {"R", "G", "B"}, {f, f, f}, {{"compression", "piz"}}, {}, {}, true, "--compression zip",
       {"compression"}},
      {"lzw.tif", {"R", "G", "B", "A"}, {u16, u16, u16, u16},
       {{"compression", "lzw"}, {"ImageDescription", "plate"}, {"ResolutionUnit", "in"}},
       {{"XResolution", 300.0f}, {"YResolution", 300.0f}}, {{"Exif:ColorSpace", 1}}, false, "", {"tiff:RowsPerStrip"}},
      {"ten.dpx", {"R", "G", "B", "A"}, {u16, u16, u16, u16}, {{"dpx:Transfer", "Logarithmic"}},
       {}, {{"oiio:BitsPerSample", 10}}, false, "", {}},
      {"sixteen.png", {"R", "G", "B", "A"}, {u16, u16, u16, u16}, {{"Comment", "kept"}},
       {{"XResolution", 150.0f}, {"YResolution", 150.0f}}, {}, false, "", {}},
      {"eight.png", {"R", "G", "B"}, {u8, u8, u8}, {{"Comment", "kept"}}, {}, {}, false, "", {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.file);
    const int w = 21, hgt = 6, nc = static_cast<int>(c.channels.size());
    OIIO::ImageSpec desc(w, hgt, nc, c.formats[0]);
    desc.channelnames = c.channels;
    if (std::any_of(c.formats.begin(), c.formats.end(), [&](TypeDesc t) { return t != c.formats[0]; }))
      desc.channelformats = c.formats;
    desc.alpha_channel = nc >= 4 ? 3 : -1;
    if (c.cropped) desc.x = 5, desc.y = 3, desc.full_width = 40, desc.full_height = 20;
    for (const auto& [k, v] : c.strings) desc.attribute(k, v);
    for (const auto& [k, v] : c.floats) desc.attribute(k, v);
    for (const auto& [k, v] : c.ints) desc.attribute(k, v);
    if (std::string(c.file).find(".exr") != std::string::npos) {
      const unsigned tc[2] = {0x01020304u, 0};
      desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, tc);
      const int fps[2] = {24, 1};
      desc.attribute("FramesPerSecond", OIIO::TypeRational, fps);
      const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
      desc.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), chroma);
    }
    std::vector<float> px(static_cast<std::size_t>(w) * hgt * nc);
    std::mt19937 rng(3);
    for (float& v : px) v = std::uniform_real_distribution<float>(0.05f, 1.0f)(rng);
    const std::string in = P(c.file), out = P(std::string("out_") + c.file);
    {
      auto o = OIIO::ImageOutput::create(in);
      ASSERT_TRUE(o && o->open(in, desc)) << OIIO::geterror();
      ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data())) << o->geterror();
      ASSERT_TRUE(o->close());
    }
    ASSERT_EQ(Fendri(in + " " + out + " " + c.options), 0) << Stderr();
    const OIIO::ImageSpec a = DescOf(in), b = DescOf(out);
    ExpectSameHeader(a, b, c.differ);
    if (*c.options) {
      EXPECT_EQ(b.get_string_attribute("compression"), "zip");
    }
    // Channels other than R, G, B, A come back as they went in.
    if (nc > 4) {
      auto read_native = [&](const std::string& path) {
        auto i = OIIO::ImageInput::open(path);
        std::vector<float> v(static_cast<std::size_t>(w) * hgt * (nc - 4));
        EXPECT_TRUE(i && i->read_image(0, 0, 4, nc, TypeDesc::FLOAT, v.data()));
        return v;
      };
      EXPECT_EQ(read_native(out), read_native(in));
    }
  }
}

TEST_F(ToolRunTest, EveryPartOfAnExrGoesThrough) {
  OIIO::ImageSpec beauty(8, 4, 4, TypeDesc::HALF), depth(8, 4, 1, TypeDesc::FLOAT);
  beauty.attribute("name", "beauty");
  beauty.alpha_channel = 3;
  depth.attribute("name", "depth");
  depth.channelnames = {"Z"};
  const OIIO::ImageSpec descs[2] = {beauty, depth};
  std::vector<float> rgba(8 * 4 * 4, 0.5f), z(8 * 4);
  for (std::size_t i = 0; i < z.size(); ++i) z[i] = 10.0f + static_cast<float>(i);
  {
    auto o = OIIO::ImageOutput::create(P("parts.exr"));
    ASSERT_TRUE(o->open(P("parts.exr"), 2, descs)) << o->geterror();
    ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, rgba.data()));
    ASSERT_TRUE(o->open(P("parts.exr"), depth, OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, z.data()));
    ASSERT_TRUE(o->close());
  }
  ASSERT_EQ(Fendri(P("parts.exr") + " " + P("out.exr")), 0) << Stderr();
  auto in = OIIO::ImageInput::open(P("out.exr"));
  ASSERT_TRUE(in);
  OIIO::ImageSpec second;
  ASSERT_TRUE(in->seek_subimage(1, 0, second));
  ExpectSameHeader(DescOf(P("parts.exr"), 1), second, {}, false);
  std::vector<float> got(z.size());
  ASSERT_TRUE(in->read_image(1, 0, 0, 1, TypeDesc::FLOAT, got.data()));
  EXPECT_EQ(got, z);
  ExpectSameHeader(DescOf(P("parts.exr"), 0), DescOf(P("out.exr"), 0));
}

// The loop count and the frame times of an animated WebP, from its chunks.
std::vector<int> WebPTimes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string d(std::istreambuf_iterator<char>(f), {});
  auto le = [&](std::size_t at, int bytes) {
    int v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(k)]);
    return v;
  };
  std::vector<int> times;
  for (std::size_t at = 12; at + 8 <= d.size(); at += 8 + static_cast<std::size_t>((le(at + 4, 4) + 1) & ~1)) {
    if (d.compare(at, 4, "ANIM") == 0) times.insert(times.begin(), le(at + 12, 2));
    if (d.compare(at, 4, "ANMF") == 0) times.push_back(le(at + 20, 3));
  }
  return times;
}

// Every frame of an animated WebP goes through the effect, into an animated
// WebP with its frame times and loop count, or into a numbered sequence
// (frame 0 first); any other single output is refused before a frame is
// read. Such a file used to be refused as "cannot decode this WebP file".
TEST_F(ToolRunTest, EveryFrameOfAnAnimatedWebPGoesThrough) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  const int w = 8, h = 4, frames = 3;
  std::vector<std::vector<Pixel8>> host(frames);
  for (int f = 0; f < frames; ++f) {
    std::vector<std::uint8_t> px = Noise(w * h * 4, static_cast<unsigned>(f + 20));
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = std::max<std::uint8_t>(px[i], 1);  // lossless keeps it
    Write(P("f." + std::to_string(f) + ".png"), w, h, 4, TypeDesc::UINT8, px);
    for (std::size_t i = 0; i < px.size(); i += 4) host[f].push_back({px[i + 3], px[i], px[i + 1], px[i + 2]});
  }
  // Shown 100, 300 and 200 ms, twice.
  ASSERT_EQ(std::system(("ffmpeg -v error -framerate 10 -start_number 0 -i " + P("f.%d.png") +
                         " -vf \"setpts='(N+2*gte(N\\,2))/(10*TB)'\" -fps_mode passthrough -c:v libwebp_anim "
                         "-lossless 1 -loop 2 " + P("anim.webp")).c_str()),
            0);
  ASSERT_EQ(WebPTimes(P("anim.webp")), (std::vector<int>{2, 100, 300, 200}));

  ASSERT_EQ(Fendri(P("anim.webp") + " " + P("out.webp")), 0) << Stderr();
  EXPECT_EQ(WebPTimes(P("out.webp")), WebPTimes(P("anim.webp")));
  ASSERT_EQ(Fendri(P("anim.webp") + " " + P("seq.####.png")), 0) << Stderr();
  EXPECT_EQ(StderrLines("the frame times are dropped").size(), 1u) << Stderr();
  // The animation written is read back by the tool: the effect twice.
  ASSERT_EQ(Fendri(P("out.webp") + " " + P("twice.#.png")), 0) << Stderr();
  const auto values = [&](const std::string& name) {
    const std::vector<std::uint8_t> px = Read<std::uint8_t>(P(name));
    return std::vector<std::uint16_t>(px.begin(), px.end());
  };
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    char name[16];
    std::snprintf(name, sizeof name, "seq.%04d.png", f);
    EXPECT_EQ(values(name), ResultAsPng(host[f]));
    EXPECT_EQ(values("twice." + std::to_string(f) + ".png"), ResultAsPng(host[f], 2));
  }
  EXPECT_FALSE(fs::exists(P("seq.0003.png")));

  const char* const refused[] = {" out.png", " out.webp --matte m.png --force"};
  for (const char* args : refused) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Fendri(P("anim.webp") + args), 64);
    EXPECT_EQ(StderrLines("is an animated WebP").size(), 1u) << Stderr();
  }
}

// Every part of a multi-part OpenEXR that holds colour goes through the
// effect, as the first does: the other eye of a stereo frame (part 4 of 10
// of a public one used to be copied as it was), colour with no alpha (which
// gets one) and luminance; parts of other data (depth, three vectors) are
// carried as they are and named in one line.
TEST_F(ToolRunTest, EveryPartOfAnExrThatHoldsColourGoesThroughTheEffect) {
  struct Part {
    const char* name;
    std::vector<std::string> channels;
    TypeDesc type;
    bool colour;
  };
  const Part parts[] = {
      {"rgba_right", {"R", "G", "B", "A"}, TypeDesc::HALF, true},
      {"depth_right", {"Z"}, TypeDesc::FLOAT, false},
      {"rgba_left", {"R", "G", "B", "A"}, TypeDesc::HALF, true},
      {"forward", {"forward.u", "forward.v", "forward.w"}, TypeDesc::FLOAT, false},
      {"plate", {"R", "G", "B"}, TypeDesc::FLOAT, true},
      {"luma", {"Y"}, TypeDesc::HALF, true},
  };
  const int w = 5, h = 3;
  std::mt19937 rng(17);
  std::vector<OIIO::ImageSpec> descs;
  std::vector<std::vector<float>> values;
  for (const Part& part : parts) {
    OIIO::ImageSpec d(w, h, static_cast<int>(part.channels.size()), part.type);
    d.channelnames = part.channels;
    d.alpha_channel = part.channels.back() == "A" ? d.nchannels - 1 : -1;
    d.attribute("name", part.name);
    d.attribute("view", std::string(part.name).find("left") != std::string::npos ? "left" : "right");
    descs.push_back(d);
    std::vector<float> v(static_cast<std::size_t>(w) * h * d.nchannels);
    for (float& x : v) x = std::uniform_real_distribution<float>(0, 1.5f)(rng);
    values.push_back(v);
  }
  const std::string in = P("stereo.exr");
  WriteImages(in, descs, values);
  ASSERT_EQ(Fendri(in + " " + P("out.exr")), 0) << Stderr();
  const std::vector<std::string> notes = StderrLines("left as");
  ASSERT_EQ(notes.size(), 1u) << Stderr();
  EXPECT_NE(notes[0].find("parts 1 (depth_right), 3 (forward) are left as they are"), std::string::npos) << notes[0];
  auto was = OIIO::ImageInput::open(in), now = OIIO::ImageInput::open(P("out.exr"));
  ASSERT_TRUE(was && now);
  for (std::size_t k = 0; k < std::size(parts); ++k) {
    const Part& part = parts[k];
    SCOPED_TRACE(part.name);
    OIIO::ImageSpec a, b;
    ASSERT_TRUE(was->seek_subimage(static_cast<int>(k), 0, a) && now->seek_subimage(static_cast<int>(k), 0, b));
    EXPECT_EQ(b.get_string_attribute("name"), part.name);
    std::vector<float> stored(static_cast<std::size_t>(w) * h * a.nchannels), got(static_cast<std::size_t>(w) * h * b.nchannels);
    ASSERT_TRUE(was->read_image(static_cast<int>(k), 0, 0, a.nchannels, TypeDesc::FLOAT, stored.data()));
    ASSERT_TRUE(now->read_image(static_cast<int>(k), 0, 0, b.nchannels, TypeDesc::FLOAT, got.data()));
    if (!part.colour) {
      EXPECT_EQ(b.channelnames, a.channelnames);
      EXPECT_EQ(got, stored);
      continue;
    }
    const bool grey = a.nchannels == 1;
    std::vector<std::string> names = grey ? std::vector<std::string>{"Y", "A"} : std::vector<std::string>{"R", "G", "B", "A"};
    ASSERT_EQ(b.channelnames, names);
    for (int i = 0; i < w * h; ++i) {
      const float* s = &stored[static_cast<std::size_t>(i) * a.nchannels];
      // The stored colour is the light, alpha full, as for the first part.
      std::vector<PixelFloat> px{{1.0f, s[0], grey ? s[0] : s[1], grey ? s[0] : s[2]}};
      Reference(px, kTagAe32);
      const std::vector<double> want = ToFile(px[0], true);
      const float* g = &got[static_cast<std::size_t>(i) * b.nchannels];
      for (int c = 0; c < b.nchannels; ++c) {
        const double expected = want[static_cast<std::size_t>(c == b.nchannels - 1 ? 3 : c)];
        EXPECT_NEAR(g[c], expected, part.type == TypeDesc::HALF ? 2e-3 * std::max(1.0, expected) : 1e-6)
            << "pixel " << i << ", channel " << names[static_cast<std::size_t>(c)];
      }
    }
  }
}

// Each level of a MIP map is rendered by the effect like the full resolution.
TEST_F(ToolRunTest, EveryLevelOfAMipMapGoesThroughTheEffect) {
  struct Case {
    const char* file;
    TypeDesc type;
    bool unassociated;
    const char* output;  // where the levels go, or a format that takes only the first
    bool levels;
  };
  const Case cases[] = {
      {"mip.exr", TypeDesc::HALF, false, "out.exr", true},
      {"mip.tif", TypeDesc::UINT16, true, "out.tif", true},
      {"mip.tif", TypeDesc::UINT16, true, "out.png", false},
  };
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.output);
    const std::string in = P(c.file), out = P(c.output);
    // Levels 16x8 down to 1x1, each with pixels of its own, as file values.
    std::vector<std::vector<float>> levels;
    {
      OIIO::ImageSpec d(16, 8, 4, c.type);
      d.tile_width = d.tile_height = 16;
      d.alpha_channel = 3;
      d.attribute("textureformat", "Plain Texture");
      if (c.unassociated) d.attribute("oiio:UnassociatedAlpha", 1);
      auto o = OIIO::ImageOutput::create(in);
      ASSERT_TRUE(o);
      const auto mode = o->supports("mipmap") ? OIIO::ImageOutput::AppendMIPLevel : OIIO::ImageOutput::AppendSubimage;
      for (int w = 16, h = 8; w >= 1; w /= 2, h = std::max(1, h / 2)) {
        d.width = d.full_width = w, d.height = d.full_height = h;
        std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
          const float a = std::uniform_real_distribution<float>(0.05f, 1.0f)(rng);
          for (int k = 0; k < 3; ++k)
            px[i + k] = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng) * (c.unassociated ? 1.0f : a);
          px[i + 3] = a;
        }
        ASSERT_TRUE(o->open(in, d, levels.empty() ? OIIO::ImageOutput::Create : mode)) << o->geterror();
        ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data())) << o->geterror();
        levels.push_back(px);
      }
      ASSERT_TRUE(o->close());
    }
    EXPECT_EQ(Fendri(in + " " + out), 0) << Stderr();
    EXPECT_EQ(StderrLines("MIP").size(), c.levels ? 0u : 1u) << Stderr();
    OIIO::ImageSpec config;  // the values as stored
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto open = [&](const std::string& path) {
      auto i = OIIO::ImageInput::create(path, false, &config);
      OIIO::ImageSpec first;
      return i && i->open(path, first, config) ? std::move(i) : nullptr;
    };
    auto file = open(out);
    ASSERT_TRUE(file);
    OIIO::ImageSpec s;
    std::size_t found = 0;
    while (file->seek_subimage(0, static_cast<int>(found), s)) ++found;
    ASSERT_EQ(found, c.levels ? levels.size() : 1u);
    for (std::size_t m = 0; m < found; ++m) {
      // The input's level as the file holds it, through the effect.
      ASSERT_TRUE(file->seek_subimage(0, static_cast<int>(m), s));
      const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
      ASSERT_EQ(n * 4, levels[m].size()) << "level " << m;
      std::vector<float> stored(n * 4), got(n * 4);
      {
        auto again = open(in);
        ASSERT_TRUE(again && again->read_image(0, static_cast<int>(m), 0, 4, TypeDesc::FLOAT, stored.data()));
      }
      ASSERT_TRUE(file->read_image(0, static_cast<int>(m), 0, 4, TypeDesc::FLOAT, got.data()));
      for (std::size_t i = 0; i < n; ++i) {
        const float* v = &stored[i * 4];
        if (c.type == TypeDesc::UINT16) {
          std::vector<Pixel16> px{{FileToHost16(static_cast<std::uint16_t>(std::lround(v[3] * 65535))),
                                   FileToHost16(static_cast<std::uint16_t>(std::lround(v[0] * 65535))),
                                   FileToHost16(static_cast<std::uint16_t>(std::lround(v[1] * 65535))),
                                   FileToHost16(static_cast<std::uint16_t>(std::lround(v[2] * 65535)))}};
          Reference(px, kTagAe16);
          const std::vector<double> want = ToFile(px[0], false);
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(std::lround(got[i * 4 + k] * 65535), std::lround(want[k])) << "level " << m << " pixel " << i;
        } else {
          std::vector<PixelFloat> px{{1.0f, v[0], v[1], v[2]}};  // associated: the stored light
          Reference(px, kTagAe32);
          const std::vector<double> want = ToFile(px[0], true);
          for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(got[i * 4 + k], want[k], 1e-3 * (1.0 + std::abs(want[k]))) << "level " << m << " pixel " << i;
        }
      }
    }
  }
}

TEST_F(ToolRunTest, ChannelsAreChosenByNameOrLayer) {
  OIIO::ImageSpec desc(3, 2, 6, TypeDesc::FLOAT);
  desc.channelnames = {"diffuse.R", "diffuse.G", "diffuse.B", "specular.R", "specular.G", "specular.B"};
  std::vector<float> px(3 * 2 * 6, 0.5f);
  for (std::size_t i = 0; i < 6; ++i) px[i * 6 + 3] = 0.25f;  // specular.R differs
  {
    auto o = OIIO::ImageOutput::create(P("layers.exr"));
    ASSERT_TRUE(o->open(P("layers.exr"), desc) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
  }
  EXPECT_EQ(Fendri(P("layers.exr") + " " + P("a.exr")), 1);
  const auto lines = StderrLines("layers.exr");
  ASSERT_EQ(lines.size(), 1u) << Stderr();
  for (const std::string& n : desc.channelnames) EXPECT_NE(lines[0].find(n), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("--channels"), std::string::npos);
  ASSERT_EQ(Fendri(P("layers.exr") + " " + P("b.exr") + " --channels specular"), 0) << Stderr();
  const OIIO::ImageSpec out = DescOf(P("b.exr"));
  EXPECT_EQ(out.channelnames, (std::vector<std::string>{"diffuse.R", "diffuse.G", "diffuse.B", "specular.R",
                                                          "specular.G", "specular.B", "specular.A"}));
  // specular.R is raised to full scale by the effect; diffuse is untouched.
  const auto got = Read<float>(P("b.exr"));
  ASSERT_EQ(got.size(), 3u * 2 * 7);
  EXPECT_EQ(got[0], 0.5f);  // diffuse.R
  EXPECT_EQ(got[6], 0.5f);  // specular.A: the largest of specular's colours
  EXPECT_EQ(got[4], 0.5f);  // specular.G raised to 1, held associated
  ASSERT_EQ(Fendri(P("layers.exr") + " " + P("c.exr") + " --channels diffuse.R,diffuse.G,diffuse.B"), 0) << Stderr();
}

// ---- alpha conventions ---------------------------------------------------------
// Files in each format made by FFmpeg, whose writers are not the tool's: each
// must be read as its format's convention says (all of these straight).
TEST_F(ToolRunTest, EachFormatsAlphaIsReadAsItsConventionSays) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const int w = 8, h = 8;  // OpenImageIO reads FFmpeg's DPX of this size, not of every size
  const auto px = StraightPixels(w * h, 21);
  std::ofstream(P("px.raw"), std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size());
  std::vector<std::uint8_t> le16;  // v * 257, little-endian
  for (std::uint8_t v : px) le16.insert(le16.end(), {v, v});
  std::ofstream(P("px16.raw"), std::ios::binary).write(reinterpret_cast<const char*>(le16.data()), le16.size());
  struct Case {
    const char* file;
    const char* ffmpeg;  // output options
    bool sixteen;        // the file holds 16 bits (v * 257)
    bool hidden = true;  // the encoder keeps colour under zero alpha (libwebp's makes it black)
  };
  const Case cases[] = {
      {"in.png", "", false},          {"in.tga", "", false},          {"in.bmp", "", false},
      {"in.sgi", "", false},          {"in.tif", "", false},          {"in.webp", "-c:v libwebp -lossless 1", false, false},
      {"in.ico", "-c:v bmp", false},  {"in.dpx", "-pix_fmt rgba64le", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string cmd = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt " +
                            std::string(c.sixteen ? "rgba64le" : "rgba") + " -s " + std::to_string(w) + "x" +
                            std::to_string(h) + " -i " + P(c.sixteen ? "px16.raw" : "px.raw") + " -frames:v 1 " +
                            c.ffmpeg + " " + P(c.file);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string out = P(std::string("out_") + c.file + ".png");
    ASSERT_EQ(Fendri(P(c.file) + " " + out), 0) << Stderr();
    std::vector<std::uint16_t> want;
    if (c.sixteen) {
      std::vector<Pixel16> host;
      for (int i = 0; i < w * h; ++i) {
        const std::uint16_t v[4] = {std::uint16_t(px[i * 4] * 257), std::uint16_t(px[i * 4 + 1] * 257),
                                    std::uint16_t(px[i * 4 + 2] * 257), std::uint16_t(px[i * 4 + 3] * 257)};
        host.push_back(ToHost<Pixel16>(v, 4));
      }
      want = ResultAsPng(host);
    } else {
      std::vector<Pixel8> host;
      for (int i = 0; i < w * h; ++i) {
        host.push_back(ToHost<Pixel8>(&px[i * 4], 4));
        if (!c.hidden && host.back().alpha == 0) host.back() = Pixel8{0, 0, 0, 0};
      }
      want = ResultAsPng(host);
    }
    EXPECT_EQ(Read<std::uint16_t>(out).size(), want.size());
    const auto got = c.sixteen ? Read<std::uint16_t>(out) : [&] {
      std::vector<std::uint16_t> v;
      for (std::uint8_t b : Read<std::uint8_t>(out)) v.push_back(b);
      return v;
    }();
    EXPECT_EQ(got, want);
  }
}

// --input-alpha for files that say it wrongly; associated colour is the light
// with alpha full.
TEST_F(ToolRunTest, InputAlphaOverridesTheConvention) {
  const int w = 8, h = 2, n = w * h;
  const auto px = StraightPixels(n, 22);
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, px);
  Write(P("assoc.tif"), w, h, 4, TypeDesc::UINT8, px, false);  // ExtraSamples: associated
  std::vector<float> f(px.begin(), px.end());
  for (float& v : f) v /= 255.0f;
  Write(P("in.exr"), w, h, 4, TypeDesc::FLOAT, f, false);
  struct Case {
    const char* input;
    const char* option;
    bool alpha_read;  // else full, the stored colour taken as light
  };
  const Case cases[] = {
      {"in.png", "", true},
      {"in.png", "--input-alpha straight", true},
      {"in.png", "--input-alpha associated", false},
      {"in.png", "--input-alpha ignore", false},
      {"assoc.tif", "", false},
      {"assoc.tif", "--input-alpha straight", true},
      {"in.exr", "", false},
      {"in.exr", "--input-alpha straight", true},
      {"in.exr", "--input-alpha ignore", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.option);
    const std::string out = P("out.png");
    fs::remove(out);
    ASSERT_EQ(Fendri(P(c.input) + " " + out + " --depth 8 " + c.option), 0) << Stderr();
    std::vector<Pixel8> host;
    for (int i = 0; i < n; ++i) host.push_back(ToHost<Pixel8>(&px[i * 4], c.alpha_read ? 4 : 3));
    const auto want = ResultAsPng(host);
    const auto got = Read<std::uint8_t>(out);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "value " << k;
  }
  EXPECT_EQ(Fendri(P("in.png") + " " + P("x.png") + " --input-alpha premultiplied"), 64);
}

// A straight pixel written by the tool and read back by the tool is the same
// pixel: the second run's result is the plug-in's on the first one's.
TEST_F(ToolRunTest, AStraightPixelWrittenAndReadBackByTheToolIsTheSame) {
  const int w = 16, h = 4, n = w * h;
  const auto px = StraightPixels(n, 23);
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, px);
  std::vector<std::uint16_t> px16;
  for (int i = 0; i < n * 4; ++i) px16.push_back(static_cast<std::uint16_t>(px[i] * 257 + i % 200));
  Write(P("in16.png"), w, h, 4, TypeDesc::UINT16, px16);
  struct Case {
    const char* format;
    bool sixteen;
  };
  const Case cases[] = {
      {"png", false},  {"tga", false}, {"bmp", false}, {"sgi", false},
      {"dpx", false},  {"tif", false}, {"ico", false}, {"png", true},
      {"tif", true},   {"dpx", true},  {"sgi", true}, {"webp", false},
      // GIF holds no alpha the tool can write: it takes colour alone, and is
      // refused here without --colour-only
      // (EveryFormatIntoItselfAndGifNeverEndTheProcess).
  };
  std::vector<Pixel8> host8;
  std::vector<Pixel16> host16;
  for (int i = 0; i < n; ++i) {
    host8.push_back(ToHost<Pixel8>(&px[i * 4], 4));
    host16.push_back(ToHost<Pixel16>(&px16[i * 4], 4));
  }
  for (const Case& c : cases) {
    const std::string name = std::string(c.format) + (c.sixteen ? "16" : "8");
    SCOPED_TRACE(name);
    const std::string mid = P("mid" + name + "." + c.format), back = P("back" + name + ".png");
    const int first = Fendri(P(c.sixteen ? "in16.png" : "in.png") + " " + mid);
    const int second = first == 0 ? Fendri(mid + " " + back) : first;
    std::vector<std::uint16_t> got;
    if (second == 0 && c.sixteen) got = Read<std::uint16_t>(back);
    if (second == 0 && !c.sixteen)
      for (std::uint8_t b : Read<std::uint8_t>(back)) got.push_back(b);
    const auto want = c.sixteen ? ResultAsPng(host16, 2) : ResultAsPng(host8, 2);
    ASSERT_EQ(second, 0) << Stderr();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "value " << k;
  }
  // What the tool says of a format without alpha names every one of these,
  // and only them (with OpenEXR, below).
  ASSERT_EQ(Fendri(P("in.png") + " " + P("o.jpg")), 64);
  const auto refusal = StderrLines("holds no alpha");
  ASSERT_EQ(refusal.size(), 1u) << Stderr();
  std::set<std::string> named, tested = {"exr"};
  for (std::size_t at = 0; (at = refusal[0].find("(.", at)) != std::string::npos; at += 2)
    named.insert(refusal[0].substr(at + 2, refusal[0].find(')', at) - at - 2));
  for (const Case& c : cases) tested.insert(c.format);
  EXPECT_EQ(named, tested) << refusal[0];
  // IFF is associated too, as its reader takes it: the stored colour never
  // exceeds alpha (straight colour stored there read back as other light),
  // and the result read back gives itself again.
  ASSERT_EQ(Fendri(P("in.png") + " " + P("a.iff")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("a.iff") + " " + P("b.iff")), 0) << Stderr();
  const auto a_iff = Read<std::uint8_t>(P("a.iff")), b_iff = Read<std::uint8_t>(P("b.iff"));
  ASSERT_EQ(a_iff.size(), static_cast<std::size_t>(n) * 4);
  for (std::size_t i = 0; i < a_iff.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c) ASSERT_LE(a_iff[i + c], a_iff[i + 3]) << "pixel " << i / 4;
  ASSERT_EQ(b_iff.size(), a_iff.size());
  for (std::size_t i = 0; i < a_iff.size(); ++i) ASSERT_NEAR(b_iff[i], a_iff[i], 1) << "value " << i;
  // OpenEXR: associated, so the result read back gives itself again; and a
  // glow under zero alpha keeps its light, alpha becoming its strength.
  const std::vector<float> exr = {0.5f, 0.25f, 0.1f, 0.0f, 0.2f, 0.4f, 0.1f, 0.5f,
                                  2.0f, 1.0f,  0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  Write(P("glow.exr"), 4, 1, 4, TypeDesc::FLOAT, exr, false);
  ASSERT_EQ(Fendri(P("glow.exr") + " " + P("glow_out.exr")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("glow_out.exr") + " " + P("glow_again.exr")), 0) << Stderr();
  const auto once = Read<float>(P("glow_out.exr")), twice = Read<float>(P("glow_again.exr"));
  ASSERT_EQ(once.size(), exr.size());
  ASSERT_EQ(twice.size(), exr.size());
  for (std::size_t i = 0; i < 4; ++i) {
    const float* s = &exr[i * 4];
    const float m = std::max({s[0], s[1], s[2]});
    for (int k = 0; k < 4; ++k) {
      const float want = k == 3 ? m : s[k];
      EXPECT_NEAR(once[i * 4 + k], want, 1e-6f * (1 + want)) << "pixel " << i << " channel " << k;
      EXPECT_NEAR(twice[i * 4 + k], once[i * 4 + k], 1e-6f * (1 + want)) << "pixel " << i << " channel " << k;
    }
  }
}

// ---- what the channels and the depth mean -------------------------------------
TEST_F(ToolRunTest, ThreeChannelsNamedReadNoAlphaAndReplaceTheLayersOwn) {
  const int w = 4, h = 1;
  const std::vector<float> rgba = {0.5f, 0.25f, 0.1f, 0.2f, 0.1f, 0.8f, 0.4f, 1.0f,
                                   0.0f, 0.0f,  0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f};
  Write(P("rgba.exr"), w, h, 4, TypeDesc::FLOAT, rgba, false);
  std::vector<float> rgb;
  for (int i = 0; i < w; ++i) rgb.insert(rgb.end(), rgba.begin() + i * 4, rgba.begin() + i * 4 + 3);
  Write(P("rgb.exr"), w, h, 3, TypeDesc::FLOAT, rgb, false);
  std::vector<std::uint8_t> rgba8;
  for (float v : rgba) rgba8.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
  Write(P("rgba.png"), w, h, 4, TypeDesc::UINT8, rgba8);
  {
    OIIO::ImageSpec d(w, h, 8, TypeDesc::FLOAT);
    d.channelnames = {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"};
    d.alpha_channel = 3;
    std::vector<float> v;
    for (int i = 0; i < w; ++i)
      for (int k : {0, 1, 2, 3, 0, 1, 2, 3}) v.push_back(rgba[i * 4 + k] * (v.size() % 8 >= 4 ? 0.5f : 1.0f));
    auto o = OIIO::ImageOutput::create(P("layers.exr"));
    ASSERT_TRUE(o && o->open(P("layers.exr"), d) && o->write_image(TypeDesc::FLOAT, v.data()) && o->close());
  }
  using Names = std::vector<std::string>;
  struct Case {
    const char* input;
    const char* channels;
    const char* output;
    Names names;  // of the output
    const char* alpha;  // the output channel with the new alpha
    bool alpha_read;
  };
  const Case cases[] = {
      {"rgba.exr", "R,G,B", "exr", {"R", "G", "B", "A"}, "A", false},
      {"rgba.png", "R,G,B,A", "png", {"R", "G", "B", "A"}, "A", true},
      {"rgba.png", "R,G,B", "png", {"R", "G", "B", "A"}, "A", false},
      {"rgba.exr", "R,G,B", "png", {"R", "G", "B", "A"}, "A", false},
      {"rgb.exr", "R,G,B", "exr", {"R", "G", "B", "A"}, "A", false},
      {"layers.exr", "diffuse.R,diffuse.G,diffuse.B", "exr",
       {}, "diffuse.A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " --channels " + c.channels + " -> " + c.output);
    const std::string out = P(std::string("out_") + c.channels + c.input + "." + c.output);
    ASSERT_EQ(Fendri(P(c.input) + " " + out + " --channels " + c.channels), 0) << Stderr();
    const OIIO::ImageSpec d = DescOf(out);
    const Names names = c.names.empty() ? DescOf(P(c.input)).channelnames : c.names;  // the input's own
    ASSERT_EQ(d.channelnames, names);
    auto index = [&](const std::string& name) {
      return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const int a = index(c.alpha);
    const auto got = Read<float>(out);
    const bool layered = std::string(c.input) == "layers.exr";
    for (int i = 0; i < w; ++i) {
      const float* s = &rgba[i * 4];
      const float k = layered ? 0.5f : 1.0f;
      const float m = std::max({s[0], s[1], s[2]}) * k;
      // The input's alpha read: a * m; otherwise m.
      const float tol = std::string(c.output) == "png" ? 2.0f / 255 : 1e-6f;
      EXPECT_NEAR(got[i * d.nchannels + a], c.alpha_read ? s[3] * m : m, tol) << "pixel " << i;
      if (layered) {  // the other layer as it was
        EXPECT_EQ(got[i * d.nchannels + index("A")], s[3]) << "pixel " << i;
        EXPECT_EQ(got[i * d.nchannels + index("R")], s[0]) << "pixel " << i;
      }
    }
  }
}

TEST_F(ToolRunTest, DepthHoldsWhereTheFormatCanStoreItElseIsRefused) {
  const int w = 8, h = 2, n = w * h;
  const auto px = StraightPixels(n, 24);
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, px);
  Write(P("in.tif"), w, h, 4, TypeDesc::UINT8, px);
  std::vector<std::uint16_t> px16(px.begin(), px.end());
  for (auto& v : px16) v = static_cast<std::uint16_t>(v * 257);
  Write(P("in16.png"), w, h, 4, TypeDesc::UINT16, px16);
  struct Case {
    const char* input;
    const char* output;
    int depth;
    int status;
    TypeDesc written;
  };
  const Case cases[] = {
      {"in.png", "png", 16, 0, TypeDesc::UINT16}, {"in16.png", "png", 8, 0, TypeDesc::UINT8},
      {"in.png", "png", 8, 0, TypeDesc::UINT8},   {"in.tif", "tif", 32, 0, TypeDesc::FLOAT},
      {"in.tif", "tif", 16, 0, TypeDesc::UINT16}, {"in.png", "exr", 16, 0, TypeDesc::HALF},
      {"in.png", "png", 32, 64, {}},              {"in.png", "tga", 16, 64, {}},
      {"in.png", "webp", 16, 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " --depth " + std::to_string(c.depth));
    const std::string out = P("out" + std::to_string(c.depth) + c.input + "." + c.output);
    ASSERT_EQ(Fendri(P(c.input) + " " + out + " --depth " + std::to_string(c.depth)), c.status) << Stderr();
    if (c.status) {
      EXPECT_FALSE(fs::exists(out));
      const auto lines = StderrLines("--depth " + std::to_string(c.depth));
      ASSERT_EQ(lines.size(), 1u) << Stderr();
      EXPECT_NE(lines[0].find("bits"), std::string::npos) << lines[0];
      continue;
    }
    EXPECT_EQ(DescOf(out).format, c.written);
    if (c.depth != 16 || std::string(c.output) != "png") continue;
    // The result at 16 bits, not 8-bit values widened: near the 8-bit
    // result, and not all of them multiples of 257.
    std::vector<Pixel8> host;
    for (int i = 0; i < n; ++i) host.push_back(ToHost<Pixel8>(&px[i * 4], 4));
    const auto eight = ResultAsPng(host), got = Read<std::uint16_t>(out);
    ASSERT_EQ(got.size(), eight.size());
    bool finer = false;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k] / 65535.0, eight[k] / 255.0, 2.5 / 255) << "value " << k;
      finer = finer || got[k] % 257 != 0;
    }
    EXPECT_TRUE(finer);
  }
}

// ---- damaged and unusual input ------------------------------------------------
TEST_F(ToolRunTest, ADecoderThatMissesDataFailsTheFrame) {
  const auto noise = Noise(64 * 64 * 3, 26);
  Write(P("whole.jpg"), 64, 64, 3, TypeDesc::UINT8, noise);
  Write(P("whole.png"), 64, 64, 3, TypeDesc::UINT8, noise);
  struct Case {
    const char* whole;
    const char* damaged;
    bool cut;  // else two bytes in the middle flipped
  };
  const Case cases[] = {{"whole.jpg", "cut.jpg", true}, {"whole.png", "cut.png", true}, {"whole.png", "flipped.png", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::ifstream in(P(c.whole), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (c.cut) {
      bytes.resize(bytes.size() / 2);
    } else {
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0xff);
      bytes[bytes.size() / 2 + 1] = static_cast<char>(bytes[bytes.size() / 2 + 1] ^ 0x55);
    }
    std::ofstream(P(c.damaged), std::ios::binary) << bytes;
    fs::remove_all(P("out"));
    // With the whole file beside it: only the damaged one fails, counted.
    EXPECT_EQ(Fendri(P(c.whole) + " " + P(c.damaged) + " " + P("out/") + " --colour-only --keep-going"), 1)
        << Stderr();
    ASSERT_EQ(StderrLines(c.damaged).size(), 1u) << Stderr();
    // The library's message of several lines is one line of the tool's, and
    // what libpng prints on its own ("libpng error: IDAT: CRC error") is not
    // a line beside it.
    std::istringstream lines(Stderr());
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("fendri: ", 0), 0u) << line;
    EXPECT_EQ(Names(P("out")), std::vector<std::string>{c.whole});
  }
}

TEST_F(ToolRunTest, CmykTiffIsRefusedNotTakenAsLight) {
  OIIO::ImageSpec d(4, 4, 4, TypeDesc::UINT8);
  d.attribute("tiff:ColorSpace", "CMYK");
  std::vector<std::uint8_t> ink(64, 100);
  {
    auto o = OIIO::ImageOutput::create(P("cmyk.tif"));
    ASSERT_TRUE(o && o->open(P("cmyk.tif"), d) && o->write_image(TypeDesc::UINT8, ink.data()) && o->close());
  }
  ASSERT_EQ(DescOf(P("cmyk.tif")).get_int_attribute("tiff:PhotometricInterpretation"), 5);
  EXPECT_EQ(Fendri(P("cmyk.tif") + " " + P("out.tif")), 1);
  const auto lines = StderrLines("cmyk.tif");
  ASSERT_EQ(lines.size(), 1u) << Stderr();
  EXPECT_NE(lines[0].find("CMYK"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(P("out.tif")));
}

TEST_F(ToolRunTest, WhatAFileSaysIsPrintedEscapedAndShort) {
  // Channel names with terminal escapes, far too long, in a file that needs
  // them listed.
  OIIO::ImageSpec d(2, 2, 6, TypeDesc::FLOAT);
  d.channelnames.clear();
  for (int c = 0; c < 6; ++c) d.channelnames.push_back(std::to_string(c) + "\x1b]0;owned\x07" + std::string(200, 'x'));
  std::vector<float> px(24, 0.5f);
  {
    auto o = OIIO::ImageOutput::create(P("odd.exr"));
    ASSERT_TRUE(o && o->open(P("odd.exr"), d) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
  }
  EXPECT_EQ(Fendri(P("odd.exr") + " " + P("out.exr")), 1);
  const std::string err = Stderr();
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(err.find('\x07'), std::string::npos);
  const auto lines = StderrLines("odd.exr");
  ASSERT_EQ(lines.size(), 1u) << err.substr(0, 500);
  EXPECT_LT(lines[0].size(), 1000u);
  EXPECT_NE(lines[0].find("\\x1b"), std::string::npos) << lines[0];
}

// Damaged headers that would have the library allocate what they claim are
// refused before it reads them.
TEST_F(ToolRunTest, AHeaderClaimingMoreThanTheFileHoldsIsRefusedAtOnce) {
  std::vector<float> px(2 * 2 * 4, 0.5f);
  Write(P("small.exr"), 2, 2, 4, TypeDesc::HALF, px, false);
  std::ifstream in(P("small.exr"), std::ios::binary);
  const std::string exr(std::istreambuf_iterator<char>(in), {});
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // A string attribute that claims 2 GB, put first.
  std::ofstream(P("attribute.exr"), std::ios::binary)
      << exr.substr(0, 8) + std::string("comments\0string\0", 16) + le32(0x7ff00000u) + "xxxx" + exr.substr(8);
  // A data window of 2^30 lines.
  std::string tall = exr;
  const std::string key("dataWindow\0box2i\0", 17);
  const std::size_t at = tall.find(key);
  ASSERT_NE(at, std::string::npos);
  tall.replace(at + key.size() + 4 + 12, 4, le32(0x3fffffffu));
  std::ofstream(P("tall.exr"), std::ios::binary) << tall;
  // A PNG whose text chunk claims 1.1 GB after a sound header.
  WriteClaimingPng(P("chunk.png"), 1, 1, 8);
  {
    std::ifstream p(P("chunk.png"), std::ios::binary);
    const std::string png(std::istreambuf_iterator<char>(p), {});
    std::ofstream(P("chunk.png"), std::ios::binary) << png.substr(0, 33) + std::string("\x44\x00\x00\x00zTXt", 8) + std::string(4, '\0');
  }
  const std::pair<const char*, const char*> cases[] = {
      {"attribute.exr", "damaged header"}, {"tall.exr", "the largest image is 30000x30000"}, {"chunk.png", "damaged header"}};
  for (const auto& [file, said] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Fendri(P(file) + " " + P("out.exr") + " --max-memory 256M"), 1);
    const auto lines = StderrLines(file);
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(P("out.exr")));
  }
}

// The message about such a header says the true sizes: what the damaged
// structure claims, where its data starts and what the file holds after
// that ("IDAT claims 43 bytes, more than the file's 48" said less than the
// file held).
TEST_F(ToolRunTest, ADamagedHeaderIsNamedWithItsTrueSizes) {
  WriteClaimingPng(P("whole.png"), 1, 1, 8);  // its IDAT's 8 bytes start at byte 41
  std::ifstream p(P("whole.png"), std::ios::binary);
  const std::string png(std::istreambuf_iterator<char>(p), {});
  std::ofstream(P("cut.png"), std::ios::binary) << png.substr(0, 48);
  std::vector<float> px(2 * 2 * 4, 0.5f);
  Write(P("small.exr"), 2, 2, 4, TypeDesc::HALF, px, false);
  std::ifstream e(P("small.exr"), std::ios::binary);
  const std::string exr(std::istreambuf_iterator<char>(e), {});
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // Attributes whose values start at byte 28, after a name, a type and a size.
  const std::string attribute = exr.substr(0, 8) + std::string("comments\0string\0", 16);
  std::ofstream(P("long.exr"), std::ios::binary) << attribute + le32(exr.size()) + "xxxx" + exr.substr(8);
  std::ofstream(P("negative.exr"), std::ios::binary) << attribute + le32(0xfffffff0u) + "xxxx" + exr.substr(8);
  const std::size_t exr_size = exr.size() + 24;
  const std::pair<const char*, std::string> cases[] = {
      {"cut.png", "damaged header: the PNG chunk IDAT claims 8 bytes and a 4-byte checksum from byte 41, where the "
                  "48-byte file holds 7"},
      {"long.exr", "damaged header: the OpenEXR attribute comments claims " + std::to_string(exr.size()) +
                       " bytes from byte 28, where the " + std::to_string(exr_size) + "-byte file holds " +
                       std::to_string(exr_size - 28)},
      {"negative.exr", "damaged header: the OpenEXR attribute comments at byte 28 claims a size of -16 bytes"},
  };
  for (const auto& [file, said] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Fendri(P(file) + " " + P("out.exr")), 1);
    const auto lines = StderrLines(file);
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];
  }
}

// A file the image library reads is an image unless FFmpeg finds a video
// stream in it: FFmpeg's weak probe takes a Radiance .hdr for subtitles, and
// its FITS reader, which takes no colour FITS, for a clip; both were refused.
TEST_F(ToolRunTest, AFileTheImageLibraryReadsIsAnImageUnlessFfmpegFindsVideoInIt) {
  std::mt19937 rng(9);
  std::vector<float> px(6 * 4 * 3);
  for (float& v : px) v = std::uniform_real_distribution<float>(0, 1.5f)(rng);
  for (const char* ext : {"hdr", "fits"}) {
    SCOPED_TRACE(ext);
    const std::string in = P(std::string("in.") + ext);
    Write(in, 6, 4, 3, TypeDesc::FLOAT, px);
    Write(P("same.exr"), 6, 4, 3, TypeDesc::FLOAT, Read<float>(in));  // its values as the library reads them
    ASSERT_EQ(Fendri(in + " " + P("out.exr") + " --force"), 0) << Stderr();
    ASSERT_EQ(Fendri(P("same.exr") + " " + P("want.exr") + " --force"), 0) << Stderr();
    EXPECT_TRUE(SameImages(P("out.exr"), P("want.exr")));
  }
  EXPECT_EQ(Fendri(P("in.hdr") + " " + P("out.mov")), 1);
  EXPECT_NE(Stderr().find("no clip: FFmpeg finds no video stream in it"), std::string::npos) << Stderr();
  // A lenient ICO (its planes field says 2, which FFmpeg's reader refuses) is
  // the image it holds.
  Write(P("in.ico"), 6, 4, 4, TypeDesc::UINT8, Noise(6 * 4 * 4, 4));
  std::ifstream f(P("in.ico"), std::ios::binary);
  std::string ico(std::istreambuf_iterator<char>(f), {});
  ico[10] = 2;
  std::ofstream(P("lenient.ico"), std::ios::binary) << ico;
  ASSERT_EQ(Fendri(P("lenient.ico") + " " + P("lenient.png")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.ico") + " " + P("want.png")), 0) << Stderr();
  EXPECT_TRUE(SameImages(P("lenient.png"), P("want.png")));
}

// A two-view OpenEXR: each view an image of its own, its new alpha beside
// it, and another view's channel never the alpha of this one.
TEST_F(ToolRunTest, EachViewIsAnImageOfItsOwn) {
  struct Case {
    std::vector<std::string> in;   // channels, one value each
    std::vector<float> values;
    std::vector<std::string> out;  // as OpenImageIO lists them
    std::vector<float> want;
  };
  const Case cases[] = {
      {{"Y", "right.Y"}, {0.25f, 0.75f}, {"Y", "A", "right.Y", "right.A"}, {0.25f, 0.25f, 0.75f, 0.75f}},
      {{"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"},
       {0.5f, 0.25f, 0.1f, 0.0f, 0.2f, 0.4f, 0.1f, 1.0f},
       {"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"},
       {0.5f, 0.25f, 0.1f, 0.5f, 0.2f, 0.4f, 0.1f, 0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    const int nc = static_cast<int>(c.in.size());
    OIIO::ImageSpec d(4, 2, nc, TypeDesc::HALF);
    d.channelnames = c.in;
    const OIIO::ustring views[2] = {OIIO::ustring("left"), OIIO::ustring("right")};
    d.attribute("multiView", TypeDesc(TypeDesc::STRING, 2), views);
    std::vector<float> px;
    for (int i = 0; i < 8; ++i) px.insert(px.end(), c.values.begin(), c.values.end());
    {
      auto o = OIIO::ImageOutput::create(P("views.exr"));
      ASSERT_TRUE(o && o->open(P("views.exr"), d) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
    }
    ASSERT_EQ(Fendri(P("views.exr") + " " + P("out.exr") + " --force"), 0) << Stderr();
    const OIIO::ImageSpec out = DescOf(P("out.exr"));
    ASSERT_EQ(out.channelnames, c.out);
    const auto got = Read<float>(P("out.exr"));
    ASSERT_EQ(got.size(), 8 * c.out.size());
    for (int i = 0; i < 8; ++i)
      for (std::size_t k = 0; k < c.out.size(); ++k)
        EXPECT_NEAR(got[i * c.out.size() + k], c.want[k], 1e-3f) << "pixel " << i << " " << c.out[k];
    EXPECT_EQ(StderrLines("view").size(), 0u) << Stderr();
  }
}

// ---- 10-bit DPX with alpha ------------------------------------------------------
// The R, G, B, A values of a 10-bit RGBA DPX, decoded here from its bytes:
// three values to a 32-bit word, the first in the high bits (filled, method
// A), each row starting a word.
std::vector<std::uint16_t> DpxTenBitValues(const std::string& path, int* w, int* h) {
  std::ifstream f(path, std::ios::binary);
  const std::string b(std::istreambuf_iterator<char>(f), {});
  if (b.size() < 816) return {};
  const bool big = b.compare(0, 4, "SDPX") == 0;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(big ? k : 3 - k)]);
    return v;
  };
  *w = static_cast<int>(u32(772)), *h = static_cast<int>(u32(776));
  EXPECT_EQ(static_cast<unsigned char>(b[800]), 51u);  // RGBA
  EXPECT_EQ(static_cast<unsigned char>(b[803]), 10u);
  const std::size_t words = (static_cast<std::size_t>(*w) * 4 + 2) / 3, data = u32(808);
  std::vector<std::uint16_t> v;
  for (int y = 0; y < *h; ++y) {
    std::vector<std::uint16_t> row;
    for (std::size_t k = 0; k < words; ++k) {
      const std::size_t at = data + (static_cast<std::size_t>(y) * words + k) * 4;
      if (at + 4 > b.size()) return {};
      const std::uint32_t word = u32(at);
      for (int shift : {22, 12, 2}) row.push_back(static_cast<std::uint16_t>(word >> shift & 0x3ff));
    }
    v.insert(v.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(*w) * 4);
  }
  return v;
}

// 10-bit values as 16-bit ones, as OpenImageIO widens them.
std::uint16_t Widen10(std::uint16_t v) { return static_cast<std::uint16_t>(v << 6 | v >> 4); }

// The effect's result on 10-bit straight RGBA values, as a 16-bit file holds it.
std::vector<std::uint16_t> ResultOfTenBit(const std::vector<std::uint16_t>& v10) {
  std::vector<Pixel16> host(v10.size() / 4);
  for (std::size_t i = 0; i < host.size(); ++i) {
    const std::uint16_t* s = &v10[i * 4];
    host[i] = {FileToHost16(Widen10(s[3])), FileToHost16(Widen10(s[0])), FileToHost16(Widen10(s[1])),
               FileToHost16(Widen10(s[2]))};
  }
  return ResultAsPng(host);
}

// OpenImageIO 2.4 reads the alpha of the last pixel of every row of a 10-bit
// RGBA DPX from the wrong bits when the row's last word holds that alpha
// alone (widths 1, 4, 7...); its writer is right. Every pixel at every
// width: read into a 16-bit TIFF, and written back as 10-bit DPX.
TEST_F(ToolRunTest, TenBitDpxWithAlphaIsRightAtEveryWidth) {
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 1000}, h = 3;
  std::mt19937 rng(31);
  std::vector<std::vector<std::uint16_t>> inputs;
  for (std::size_t k = 0; k < std::size(widths); ++k) {  // a sequence, one width a frame
    const int w = widths[k];
    std::vector<std::uint16_t> v10(static_cast<std::size_t>(w) * h * 4), v16;
    for (std::uint16_t& v : v10) v = static_cast<std::uint16_t>(rng() % 1024);
    for (std::uint16_t v : v10) v16.push_back(Widen10(v));
    const std::string in = P("in." + std::to_string(k + 1) + ".dpx");
    auto o = OIIO::ImageOutput::create(in);
    OIIO::ImageSpec d(w, h, 4, TypeDesc::UINT16);
    d.alpha_channel = 3;
    d.attribute("oiio:BitsPerSample", 10);
    ASSERT_TRUE(o && o->open(in, d) && o->write_image(TypeDesc::UINT16, v16.data()) && o->close());
    int fw = 0, fh = 0;
    ASSERT_EQ(DpxTenBitValues(in, &fw, &fh), v10) << "the library's writer, width " << w;
    inputs.push_back(v10);
  }
  ASSERT_EQ(Fendri(P("in.#.dpx") + " " + P("out.#.tif")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.#.dpx") + " " + P("out.#.dpx")), 0) << Stderr();
  for (std::size_t k = 0; k < std::size(widths); ++k) {
    SCOPED_TRACE("width " + std::to_string(widths[k]));
    const std::vector<std::uint16_t> want = ResultOfTenBit(inputs[k]);
    EXPECT_EQ(Read<std::uint16_t>(P("out." + std::to_string(k + 1) + ".tif")), want);
    std::vector<std::uint16_t> want10;
    for (std::uint16_t v : want) want10.push_back(static_cast<std::uint16_t>(v >> 6));  // its top 10 bits
    int w = 0, hh = 0;
    EXPECT_EQ(DpxTenBitValues(P("out." + std::to_string(k + 1) + ".dpx"), &w, &hh), want10);
  }
  // A file of oiiotool's own, read by the tool.
  const std::string made = P("oiiotool.dpx");
  ASSERT_EQ(std::system((std::string(FENDRI_OIIOTOOL) +
                         " --pattern fill:topleft=0.9,0.1,0.4,0.8:topright=0.2,0.7,0.3,0.1:bottomleft=0.5,0.5,0.9,0.6:"
                         "bottomright=0.1,0.3,0.2,1 7x3 4 -d uint10 -o " + made).c_str()), 0);
  int mw = 0, mh = 0;
  const std::vector<std::uint16_t> v10 = DpxTenBitValues(made, &mw, &mh);
  ASSERT_EQ(v10.size(), 7u * 3 * 4);
  ASSERT_EQ(Fendri(made + " " + P("made.tif")), 0) << Stderr();
  EXPECT_EQ(Read<std::uint16_t>(P("made.tif")), ResultOfTenBit(v10));
}

// ---- TIFF strip tables ----------------------------------------------------------
// A 2x2 grey TIFF of two strips, a row each, in either byte order, classic or
// BigTIFF, written byte by byte; `patch` changes the second strip's offset
// or byte count in its tables afterwards.
struct StripPatch {
  const char* name;
  int tag;  // 273 StripOffsets, 279 StripByteCounts; 0: none
  std::uint32_t value;
};
std::string TwoStripTiff(bool big_endian, bool bigtiff, const StripPatch& patch) {
  std::string b;
  auto put = [&](std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b += static_cast<char>(v >> (8 * (big_endian ? bytes - 1 - k : k)));
  };
  const int word = bigtiff ? 8 : 4;
  b += big_endian ? "MM" : "II";
  put(bigtiff ? 43 : 42, 2);
  if (bigtiff) put(8, 2), put(0, 2);
  const std::uint64_t pixels = b.size() + static_cast<std::size_t>(word);
  put(pixels + 4, word);  // the directory, after the pixels
  b += std::string("\x10\xc0\x60\x30", 4);
  // Offsets and byte counts: two SHORTs in classic, two LONGs in BigTIFF,
  // each pair in the entry itself.
  const int pair_type = bigtiff ? 4 : 3, half = word / 2;
  const std::uint64_t strips[2][2] = {{pixels, pixels + 2}, {2, 2}};
  struct E {
    int tag, type;
    std::uint64_t a, b;
    int count;
  };
  const E entries[] = {{256, 3, 2, 0, 1}, {257, 3, 2, 0, 1}, {258, 3, 8, 0, 1}, {259, 3, 1, 0, 1},
                       {262, 3, 1, 0, 1}, {273, pair_type, strips[0][0], strips[0][1], 2},
                       {277, 3, 1, 0, 1}, {278, 3, 1, 0, 1}, {279, pair_type, strips[1][0], strips[1][1], 2}};
  put(std::size(entries), bigtiff ? 8 : 2);
  for (const E& e : entries) {
    put(static_cast<std::uint64_t>(e.tag), 2);
    put(static_cast<std::uint64_t>(e.type), 2);
    put(static_cast<std::uint64_t>(e.count), word);
    const std::uint64_t second = e.tag == patch.tag ? patch.value : e.b;
    if (e.count == 2) put(e.a, half), put(second, half);
    else put(e.a, 2), put(0, word - 2);
  }
  put(0, word);  // no next directory
  return b;
}

// A byte count of 0 or a strip past the end of the file had libtiff read
// outside its buffers: refused in one line before it decodes.
TEST_F(ToolRunTest, ATiffWhoseStripsAreNotInTheFileIsRefused) {
  const StripPatch patches[] = {{"whole", 0, 0}, {"empty strip", 279, 0}, {"strip past the end", 273, 5000},
                                {"strip running past the end", 279, 3000}};
  std::vector<std::pair<std::string, const StripPatch*>> files;
  std::string inputs;
  for (bool big_endian : {false, true})
    for (bool bigtiff : {false, true})
      for (const StripPatch& patch : patches) {
        const std::string name = std::string(big_endian ? "mm" : "ii") + (bigtiff ? "_big_" : "_") +
                                 std::to_string(&patch - patches) + ".tif";
        std::ofstream(P(name), std::ios::binary) << TwoStripTiff(big_endian, bigtiff, patch);
        files.emplace_back(name, &patch);
        inputs += " " + P(name);
      }
  // One run: each damaged file fails alone, the whole ones go through.
  EXPECT_EQ(Fendri(inputs + " " + P("out/") + " --keep-going"), 12) << Stderr();
  std::vector<Pixel8> host;
  for (std::uint8_t v : {0x10, 0xc0, 0x60, 0x30}) host.push_back({255, v, v, v});
  const std::vector<std::uint16_t> rgba = ResultAsPng(host);
  std::vector<std::uint8_t> want;  // grey and the new alpha
  for (std::size_t i = 0; i < rgba.size(); i += 4) want.insert(want.end(), {std::uint8_t(rgba[i]), std::uint8_t(rgba[i + 3])});
  for (const auto& [name, patch] : files) {
    SCOPED_TRACE(name + ": " + patch->name);
    const std::string out = P("out/" + name);
    const auto lines = StderrLines(name);
    if (patch->tag == 0) {
      EXPECT_TRUE(lines.empty()) << Stderr();
      int nc = 0;
      EXPECT_EQ(Read<std::uint8_t>(out, &nc), want);
      EXPECT_EQ(nc, 2);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_NE(lines[0].find("damaged TIFF: strip or tile 1"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---- multi-page TIFF ------------------------------------------------------------
// Every page of a multi-page TIFF goes through the effect into a page of the
// output of its own, at its own size, depth and alpha convention; into a
// format without pages, one note per run says what is left out.
TEST_F(ToolRunTest, EveryPageOfATiffGoesThroughTheEffect) {
  struct PageCase {
    int w, h, nc;
    TypeDesc type;
    bool straight;  // else associated, as TIFF's ExtraSamples says
  };
  const PageCase pages[] = {{8, 6, 4, TypeDesc::UINT8, true},
                            {5, 3, 3, TypeDesc::UINT16, true},
                            {4, 4, 4, TypeDesc::FLOAT, false},
                            {3, 7, 4, TypeDesc::UINT16, true},
                            {3, 2, 5, TypeDesc::UINT8, true}};  // R, G, B, A and another
  std::mt19937 rng(41);
  std::vector<OIIO::ImageSpec> headers;  // each page's
  std::vector<std::vector<float>> values;  // each page's, as floats of its own type's values
  for (const PageCase& c : pages) {
    OIIO::ImageSpec d(c.w, c.h, c.nc, c.type);
    if (c.nc >= 4) d.alpha_channel = 3;
    if (c.straight) d.attribute("oiio:UnassociatedAlpha", 1);
    headers.push_back(d);
    std::vector<float> v(static_cast<std::size_t>(c.w) * c.h * c.nc);
    const double top = c.type == TypeDesc::UINT8 ? 255 : c.type == TypeDesc::UINT16 ? 65535 : 0;
    for (float& x : v)
      x = top > 0 ? static_cast<float>(rng() % static_cast<unsigned>(top + 1)) / static_cast<float>(top)
                  : std::uniform_real_distribution<float>(0, 1.5f)(rng);
    values.push_back(v);
  }
  const std::string in = P("pages.1.tif");
  WriteImages(in, headers, values);
  ASSERT_EQ(Fendri(in + " " + P("out.tif")), 0) << Stderr();
  EXPECT_EQ(StderrLines("page 5's channels channel4 are dropped").size(), 1u) << Stderr();
  OIIO::ImageSpec config, d;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto back = OIIO::ImageInput::create(P("out.tif"), false, &config);
  ASSERT_TRUE(back && back->open(P("out.tif"), d, config));
  for (std::size_t k = 0; k < std::size(pages); ++k) {
    const PageCase& c = pages[k];
    SCOPED_TRACE("page " + std::to_string(k));
    ASSERT_TRUE(back->seek_subimage(static_cast<int>(k), 0, d));
    ASSERT_EQ(std::vector<int>({d.width, d.height, d.nchannels}), std::vector<int>({c.w, c.h, 4}));
    EXPECT_EQ(d.format, c.type);
    std::vector<float> got(static_cast<std::size_t>(c.w) * c.h * 4);
    ASSERT_TRUE(back->read_image(static_cast<int>(k), 0, 0, 4, TypeDesc::FLOAT, got.data()));
    for (std::size_t i = 0; i < got.size() / 4; ++i) {
      const float* s = &values[k][i * static_cast<std::size_t>(c.nc)];
      std::vector<double> want;
      if (c.type == TypeDesc::UINT8) {
        std::uint8_t b[4];
        for (int ch = 0; ch < std::min(c.nc, 4); ++ch) b[ch] = static_cast<std::uint8_t>(std::lround(s[ch] * 255));
        std::vector<Pixel8> px{ToHost<Pixel8>(b, std::min(c.nc, 4))};
        Reference(px, kTagArgb);
        want = {px[0].red / 255.0, px[0].green / 255.0, px[0].blue / 255.0, px[0].alpha / 255.0};
      } else if (c.type == TypeDesc::UINT16) {
        std::uint16_t u[4];
        for (int ch = 0; ch < c.nc; ++ch) u[ch] = static_cast<std::uint16_t>(std::lround(s[ch] * 65535));
        std::vector<Pixel16> px{ToHost<Pixel16>(u, c.nc)};
        Reference(px, kTagAe16);
        for (double v : ToFile(px[0], false)) want.push_back(v / 65535);
      } else {
        std::vector<PixelFloat> px{{1.0f, s[0], s[1], s[2]}};  // associated: the stored light
        Reference(px, kTagAe32);
        want = ToFile(px[0], true);
      }
      for (int ch = 0; ch < 4; ++ch)
        ASSERT_NEAR(got[i * 4 + static_cast<std::size_t>(ch)], want[static_cast<std::size_t>(ch)], 1e-6)
            << "pixel " << i << ", channel " << ch;
    }
  }
  EXPECT_FALSE(back->seek_subimage(static_cast<int>(std::size(pages)), 0, d));
  // --depth holds for every page; colour alone is colour alone on every page.
  ASSERT_EQ(Fendri(in + " " + P("deep.tif") + " --depth 16 --colour-only"), 0) << Stderr();
  for (std::size_t k = 0; k < std::size(pages); ++k) {
    const OIIO::ImageSpec o = DescOf(P("deep.tif"), static_cast<int>(k));
    EXPECT_EQ(std::vector<int>({o.width, o.nchannels, int(o.format.basetype)}),
              std::vector<int>({pages[k].w, 3, int(TypeDesc::UINT16)})) << "page " << k;
  }
  // A page of ink separations fails the frame, in one line that names it.
  {
    OIIO::ImageSpec two[2] = {headers[0], OIIO::ImageSpec(4, 4, 4, TypeDesc::UINT8)};
    two[1].attribute("tiff:ColorSpace", "CMYK");
    const std::vector<std::uint8_t> ink(64, 100);
    auto o = OIIO::ImageOutput::create(P("ink.tif"));
    ASSERT_TRUE(o && o->open(P("ink.tif"), 2, two) && o->write_image(TypeDesc::FLOAT, values[0].data()) &&
                o->open(P("ink.tif"), two[1], OIIO::ImageOutput::AppendSubimage) &&
                o->write_image(TypeDesc::UINT8, ink.data()) && o->close());
  }
  EXPECT_EQ(Fendri(P("ink.tif") + " " + P("ink_out.tif")), 1);
  const auto ink_lines = StderrLines("ink.tif");
  ASSERT_EQ(ink_lines.size(), 1u) << Stderr();
  EXPECT_NE(ink_lines[0].find("page 2: this page holds ink separations (CMYK)"), std::string::npos) << ink_lines[0];
  EXPECT_FALSE(fs::exists(P("ink_out.tif")));
  // Two files into PNG: their first pages, and one note.
  fs::copy_file(in, P("pages.2.tif"));
  ASSERT_EQ(Fendri(P("pages.#.tif") + " " + P("out.#.png")), 0) << Stderr();
  EXPECT_EQ(StderrLines("further page").size(), 1u) << Stderr();
  EXPECT_EQ(DescOf(P("out.2.png")).width, pages[0].w);
}

}  // namespace
}  // namespace fendri::tool
