/*
 * Looks up colour space names in one OpenColorIO config and builds conversions that change float
 * pixels in place. The config is loaded on first use and shared; a failed load is remembered and
 * reported by ResolveColourSpace, which the builders call before asking for a processor. A builder
 * returns null both when there is nothing to convert and when it fails, so only `error` tells the
 * two apart, and it must be empty before the call. OpenWorkingSpace joins these steps into the
 * decode and encode conversions of a run.
 */
#include "tools/fendri/colour/colour_spaces.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace fendri::tool {

// Declared outside the unnamed namespace: inside it the name would have internal linkage and not
// find its definition elsewhere.
extern const char kShippedColourConfig[];

namespace {

namespace OCIO = OCIO_NAMESPACE;

// Either `config` is set or `error` is. `source` is filled in before loading, so that a failure
// can still name the config.
struct LoadedConfig {
  OCIO::ConstConfigRcPtr config;
  std::string source;  // as messages name it
  std::string error;
};

// Loaded once per process; OpenColorIO's configs are safe to share.
const LoadedConfig& Config() {
  // The static's initialiser runs once, even with several threads calling, so a later change of
  // $OCIO has no effect.
  static const LoadedConfig loaded = [] {
    LoadedConfig c;
    const char* env = std::getenv("OCIO");
    try {
      // An empty $OCIO counts as unset.
      if (env && *env) {
        c.source = std::string("the OpenColorIO config $OCIO (") + env + ")";
        c.config = OCIO::Config::CreateFromFile(env);
      } else {
        c.source = "the shipped OpenColorIO config";
        std::istringstream text(kShippedColourConfig);
        c.config = OCIO::Config::CreateFromStream(text);
      }
    } catch (const OCIO::Exception& e) {
      // The throw comes before the assignment, so `config` stays null, which is what
      // ResolveColourSpace tests.
      c.error = c.source + " cannot be read: " + e.what();
    }
    return c;
  }();
  return loaded;
}

// One line of the config's spaces, for the message about a name it lacks.
std::string SpaceList(const OCIO::ConstConfigRcPtr& config) {
  // At most 40 names, to keep the message short: a config with 41 gives 40 and then ", ...".
  std::string list;
  const int n = config->getNumColorSpaces();
  for (int i = 0; i < n && i < 40; ++i) list += (i ? ", " : "") + std::string(config->getColorSpaceNameByIndex(i));
  return n > 40 ? list + ", ..." : list;
}

class OcioConversion final : public ColourConversion {
 public:
  explicit OcioConversion(OCIO::ConstCPUProcessorRcPtr cpu) : cpu_(std::move(cpu)) {}
  // The colour channels in place, read through the world's own strides;
  // alpha is left as it is.
  bool Apply(hostcore::HostWorld& world, std::string* error) const override {
    hostcore::WorldPixels& b = world.buffer();
    // Worlds of another depth, and empty ones, are left untouched and count as success.
    if (world.bitdepth() != 32 || b.width() <= 0 || b.height() <= 0) return true;
    unsigned char* p = b.PixelAt(0, 0);
    constexpr std::ptrdiff_t kChannel = sizeof(float);
    // Each pixel is four floats with alpha first, so red, green and blue start at bytes 4, 8 and
    // 12 and pixels lie 16 bytes apart. The null alpha pointer keeps OpenColorIO from touching
    // alpha. Rows step by rowbytes, which may include padding.
    return Run(OCIO::PlanarImageDesc(p + kChannel, p + 2 * kChannel, p + 3 * kChannel, nullptr, b.width(),
                                     b.height(), OCIO::BIT_DEPTH_F32, 4 * kChannel, b.rowbytes()),
               error);
  }
  // Here alpha comes last, and the pixels are described as an image one row high.
  bool ApplyPacked(float* rgba, std::int32_t pixels, std::string* error) const override {
    return pixels <= 0 || Run(OCIO::PackedImageDesc(rgba, pixels, 1, 4), error);
  }

 private:
  // Takes an rvalue so that the callers can pass a temporary description. OpenColorIO reports
  // failure by throwing, which ends here as false and a message.
  bool Run(OCIO::ImageDesc&& desc, std::string* error) const {
    try {
      cpu_->apply(desc);
      return true;
    } catch (const OCIO::Exception& e) {
      *error = std::string("OpenColorIO cannot convert the frame: ") + e.what();
      return false;
    }
  }

  OCIO::ConstCPUProcessorRcPtr cpu_;
};

// The interchange spaces of OpenColorIO 2's roles, by which a config
// relates its spaces to CIE XYZ: ACES2065-1 by the RGB-to-XYZ matrix of its
// primaries (SMPTE ST 2065-1), and CIE XYZ D65 itself.
struct Interchange {
  const char* role;
  // Row by row: entry 3 * r + c is what channel c adds to X, Y or Z for r = 0, 1, 2.
  double to_xyz[9];
};
constexpr Interchange kInterchanges[] = {
    {"aces_interchange",
     {0.9525523959, 0.0, 0.0000936786, 0.3439664498, 0.7281660966, -0.0721325464, 0.0, 0.0, 1.0088251844}},
    {"cie_xyz_d65_interchange", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
};

// Whether `cpu` is a matrix on these values: it keeps black, adds and scales.
bool ActsAsMatrix(const OCIO::ConstCPUProcessorRcPtr& cpu, const float rgb[4][3]) {
  // `rgb` holds the converted red, green, blue and white. An offset shows up in black and a curve
  // in half grey: squaring would turn 0.5 into 0.25, and twice that is 0.5, not white's 1. Doubled
  // red catches a curve or clamp above 1.
  float black[3] = {0, 0, 0}, half[3] = {0.5f, 0.5f, 0.5f}, twice[3] = {2, 0, 0};
  cpu->applyRGB(black), cpu->applyRGB(half), cpu->applyRGB(twice);
  bool matrix = true;
  for (int c = 0; c < 3; ++c) {
    // The tolerance grows with white's own value; for a white of 1 it is 0.0002.
    const float scale = 1e-4f * (std::abs(rgb[3][c]) + 1);
    matrix = matrix && std::abs(black[c]) < scale && std::abs(rgb[0][c] + rgb[1][c] + rgb[2][c] - rgb[3][c]) < scale &&
             std::abs(2 * half[c] - rgb[3][c]) < scale && std::abs(twice[c] - 2 * rgb[0][c]) < 2 * scale;
  }
  return matrix;
}

// The CIE xy of the red, green, blue and white of `space`, where the config
// converts it by a matrix into one of its interchange spaces.
bool ChromaticitiesOf(const OCIO::ConstConfigRcPtr& config, const std::string& space, float xy[8]) {
  // The first role that gives a matrix wins. A role that is absent, throws or is not linear passes
  // the turn to the next.
  for (const Interchange& to : kInterchanges) {
    if (!config->hasRole(to.role)) continue;
    try {
      const OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(space.c_str(), to.role)->getDefaultCPUProcessor();
      float rgb[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
      // Converts the three primaries and white in place, so rgb[k] then holds colour k in the
      // interchange space.
      for (float* v : rgb) cpu->applyRGB(v);
      if (!ActsAsMatrix(cpu, rgb)) continue;
      for (int k = 0; k < 4; ++k) {
        double xyz[3], sum = 0;
        for (int r = 0; r < 3; ++r) {
          // For ACES2065-1 white (1, 1, 1) the rows add up to about X 0.95265, Y 1 and Z 1.00883.
          // The sum is 2.96147, which gives x 0.3217 and y 0.3377.
          xyz[r] = to.to_xyz[3 * r] * rgb[k][0] + to.to_xyz[3 * r + 1] * rgb[k][1] + to.to_xyz[3 * r + 2] * rgb[k][2];
          sum += xyz[r];
        }
        // x and y are shares of this sum, so a sum near zero has no chromaticity to give.
        if (std::abs(sum) < 1e-9) return false;
        xy[2 * k] = static_cast<float>(xyz[0] / sum), xy[2 * k + 1] = static_cast<float>(xyz[1] / sum);
      }
      return true;
    } catch (const OCIO::Exception&) {
    }
  }
  return false;
}

}  // namespace

// An unknown space gives an empty name and its message is dropped. A name that resolved also
// proves that the config loaded, so it can be used here without a check.
NamedSpace NameColourSpace(const std::string& space) {
  NamedSpace named;
  std::string error;
  named.name = ResolveColourSpace(space, &error);
  if (!named.name.empty())
    named.has_chromaticities = ChromaticitiesOf(Config().config, named.name, named.chromaticities);
  return named;
}

// Leaves `error` alone on success; callers rely on that when they test it after several calls. An
// exception during the lookup is reported like a missing name.
std::string ResolveColourSpace(const std::string& name, std::string* error) {
  const LoadedConfig& c = Config();
  if (!c.config) {
    *error = c.error;
    return "";
  }
  try {
    if (OCIO::ConstColorSpaceRcPtr space = c.config->getColorSpace(name.c_str())) return space->getName();
  } catch (const OCIO::Exception&) {
  }
  *error = "no colour space '" + name + "' in " + c.source + " (it has " + SpaceList(c.config) + ")";
  return "";
}

// Empty names are skipped, as the plan leaves those spaces open. The first missing one ends the
// check, so `error` speaks of that one.
bool CheckColourPlan(const ColourPlan& plan, std::string* error) {
  for (const std::string* name : {&plan.working, &plan.input, &plan.output})
    if (!name->empty() && ResolveColourSpace(*name, error).empty()) return false;
  return true;
}

std::unique_ptr<ColourConversion> MakeColourConversion(const std::string& from, const std::string& to,
                                                       std::string* error) {
  // `to` is looked up only once `from` is found, so the message about `from` is not overwritten.
  const std::string a = ResolveColourSpace(from, error), b = a.empty() ? "" : ResolveColourSpace(to, error);
  if (b.empty()) return nullptr;
  try {
    OCIO::ConstProcessorRcPtr processor = Config().config->getProcessor(a.c_str(), b.c_str());
    // Null with `error` untouched: the pixels can stay as they are.
    if (processor->isNoOp()) return nullptr;
    return std::make_unique<OcioConversion>(processor->getDefaultCPUProcessor());
  } catch (const OCIO::Exception& e) {
    *error = "OpenColorIO cannot convert " + a + " to " + b + ": " + e.what();
    return nullptr;
  }
}

// `srgb` is judged by the display's name starting with "sRGB". It is set before the transform is
// built, so it also holds when null comes back because nothing changes; it is not written when
// `from` is unknown.
std::unique_ptr<ColourConversion> MakeDisplayConversion(const std::string& from, bool* srgb, std::string* error) {
  const std::string a = ResolveColourSpace(from, error);
  if (a.empty()) return nullptr;
  const OCIO::ConstConfigRcPtr& config = Config().config;
  try {
    const char* display = config->getDefaultDisplay();
    *srgb = std::string(display).rfind("sRGB", 0) == 0;
    OCIO::DisplayViewTransformRcPtr shown = OCIO::DisplayViewTransform::Create();
    shown->setSrc(a.c_str());
    shown->setDisplay(display);
    shown->setView(config->getDefaultView(display));
    OCIO::ConstProcessorRcPtr processor = config->getProcessor(shown);
    if (processor->isNoOp()) return nullptr;
    return std::make_unique<OcioConversion>(processor->getDefaultCPUProcessor());
  } catch (const OCIO::Exception& e) {
    *error = "OpenColorIO cannot show " + a + " on a display: " + e.what();
    return nullptr;
  }
}

// Resolves working, input and output space in that order. An empty result skips the lookups after
// it, so the first error survives and the single test of `out` covers all three. `error` must be
// empty on entry, since the end of the function reads it as the result.
bool OpenWorkingSpace(const ColourPlan& plan, const ColourTags& stated, const std::string& input, bool clip_in,
                      const std::string& format, bool clip_out, WorkingSpace* space, std::vector<std::string>* notes,
                      std::string* error) {
  std::string note;
  const std::string working = ResolveColourSpace(plan.working, error);
  const std::string in =
      working.empty() ? "" : ResolveColourSpace(InputSpaceOf(plan, stated, clip_in, input, &note), error);
  // The note is used again for the output, and a moved-from string has no certain content, hence
  // the clear. Notes already pushed stay even if a later step fails.
  if (!note.empty()) notes->push_back(std::move(note)), note.clear();
  const std::string out =
      in.empty() ? "" : ResolveColourSpace(OutputSpaceOf(plan, in, format, clip_out, &note), error);
  if (!note.empty()) notes->push_back(std::move(note));
  if (out.empty()) return false;
  space->decode = MakeColourConversion(in, working, error);
  // A null decode may only mean that input and working space are the same, so `error` decides
  // whether to go on.
  space->encode = error->empty() ? MakeColourConversion(working, out, error) : nullptr;
  space->output = TagsOfColourSpace(out);
  // The space's name and chromaticities are looked up only where the tags state nothing about the
  // output.
  if (!space->output.stated()) space->named = NameColourSpace(out);
  return error->empty();
}

}  // namespace fendri::tool
