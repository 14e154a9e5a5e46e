#include "tools/fendri/colour/colour_spaces.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cstdlib>
#include <sstream>

namespace fendri::tool {

extern const char kShippedColourConfig[];

namespace {

namespace OCIO = OCIO_NAMESPACE;

struct LoadedConfig {
  OCIO::ConstConfigRcPtr config;
  std::string source;  // as messages name it
  std::string error;
};

// Loaded once per process; OpenColorIO's configs are safe to share.
const LoadedConfig& Config() {
  static const LoadedConfig loaded = [] {
    LoadedConfig c;
    const char* env = std::getenv("OCIO");
    try {
      if (env && *env) {
        c.source = std::string("the OpenColorIO config $OCIO (") + env + ")";
        c.config = OCIO::Config::CreateFromFile(env);
      } else {
        c.source = "the shipped OpenColorIO config";
        std::istringstream text(kShippedColourConfig);
        c.config = OCIO::Config::CreateFromStream(text);
      }
    } catch (const OCIO::Exception& e) {
      c.error = c.source + " cannot be read: " + e.what();
    }
    return c;
  }();
  return loaded;
}

// One line of the config's spaces, for the message about a name it lacks.
std::string SpaceList(const OCIO::ConstConfigRcPtr& config) {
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
    if (world.bitdepth() != 32 || b.width() <= 0 || b.height() <= 0) return true;
    unsigned char* p = b.PixelAt(0, 0);
    constexpr std::ptrdiff_t kChannel = sizeof(float);
    return Run(OCIO::PlanarImageDesc(p + kChannel, p + 2 * kChannel, p + 3 * kChannel, nullptr, b.width(),
                                     b.height(), OCIO::BIT_DEPTH_F32, 4 * kChannel, b.rowbytes()),
               error);
  }
  bool ApplyPacked(float* rgba, std::int32_t pixels, std::string* error) const override {
    return pixels <= 0 || Run(OCIO::PackedImageDesc(rgba, pixels, 1, 4), error);
  }

 private:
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

}  // namespace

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

bool CheckColourPlan(const ColourPlan& plan, std::string* error) {
  for (const std::string* name : {&plan.working, &plan.input, &plan.output})
    if (!name->empty() && ResolveColourSpace(*name, error).empty()) return false;
  return true;
}

std::unique_ptr<ColourConversion> MakeColourConversion(const std::string& from, const std::string& to,
                                                       std::string* error) {
  const std::string a = ResolveColourSpace(from, error), b = a.empty() ? "" : ResolveColourSpace(to, error);
  if (b.empty()) return nullptr;
  try {
    OCIO::ConstProcessorRcPtr processor = Config().config->getProcessor(a.c_str(), b.c_str());
    if (processor->isNoOp()) return nullptr;
    return std::make_unique<OcioConversion>(processor->getDefaultCPUProcessor());
  } catch (const OCIO::Exception& e) {
    *error = "OpenColorIO cannot convert " + a + " to " + b + ": " + e.what();
    return nullptr;
  }
}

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

bool OpenWorkingSpace(const ColourPlan& plan, const ColourTags& stated, const std::string& input, bool clip_in,
                      const std::string& format, bool clip_out, WorkingSpace* space, std::vector<std::string>* notes,
                      std::string* error) {
  std::string note;
  const std::string working = ResolveColourSpace(plan.working, error);
  const std::string in =
      working.empty() ? "" : ResolveColourSpace(InputSpaceOf(plan, stated, clip_in, input, &note), error);
  if (!note.empty()) notes->push_back(std::move(note)), note.clear();
  const std::string out =
      in.empty() ? "" : ResolveColourSpace(OutputSpaceOf(plan, in, format, clip_out, &note), error);
  if (!note.empty()) notes->push_back(std::move(note));
  if (out.empty()) return false;
  space->decode = MakeColourConversion(in, working, error);
  space->encode = error->empty() ? MakeColourConversion(working, out, error) : nullptr;
  space->output = TagsOfColourSpace(out);
  return error->empty();
}

}  // namespace fendri::tool
