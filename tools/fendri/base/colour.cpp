/*
 * Translates between H.273 tags, the config's colour space names and CIE xy values, and works out
 * what readers of an output will not know about its values. The lookups go through constant
 * tables, and a miss gives a neutral value (an empty name, null, unstated tags or "unknown")
 * instead of an error. ColourNotes combines StatesColour and ReadAsLinear into the notes.
 * InputSpaceOf and OutputSpaceOf choose the two ends of a conversion, the second starting from an
 * input space such as the first returns.
 */
#include "tools/fendri/base/colour.h"

#include <cmath>
#include <iterator>
#include <utility>

#include "tools/fendri/base/carried.h"

namespace fendri::tool {
namespace {

// Ties a config name to one pair of codes, searched top down in both directions. A pair must stay
// unique after CanonicalTransfer, or ColourSpaceOf never returns the later row.
struct Space {
  const char* name;
  int primaries, transfer;
};
// The shipped config's spaces that a tag names (resources/ocio/config.ocio).
constexpr Space kSpaces[] = {
    {"lin_rec709", h273::kBt709, h273::kLinear},     {"lin_rec2020", h273::kBt2020, h273::kLinear},
    {"lin_p3d65", h273::kP3D65, h273::kLinear},      {"srgb_rec709", h273::kBt709, h273::kSrgb},
    {"rec709", h273::kBt709, h273::kBt709},          {"rec2020", h273::kBt2020, h273::kBt2020Ten},
    {"g22_rec709", h273::kBt709, h273::kGamma22},    {"pq_rec2020", h273::kBt2020, h273::kPq},
    {"hlg_rec2020", h273::kBt2020, h273::kHlg},
};

// Transfers that are one curve under several names.
int CanonicalTransfer(int t) {
  // Applied to both sides of a comparison, so transfer 15 with BT.2020 primaries finds rec2020,
  // whose row says 14. Going back from that name gives 14, not 15.
  if (t == h273::kSmpte170m || t == h273::kBt2020Ten || t == h273::kBt2020Twelve) return h273::kBt709;
  return t;
}

struct Primaries {
  int code;
  float xy[8];
};
constexpr Primaries kPrimaries[] = {
    {h273::kBt709, {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
    {h273::kBt2020, {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f}},
    {h273::kP3D65, {0.680f, 0.320f, 0.265f, 0.690f, 0.150f, 0.060f, 0.3127f, 0.3290f}},
};

}  // namespace

std::string ColourSpaceOf(const ColourTags& tags) {
  // Linear values with no primaries stated are taken as the usual Rec.709
  // ones, as OpenEXR does without chromaticities.
  const int primaries = tags.primaries == h273::kUnstated && tags.linear() ? h273::kBt709 : tags.primaries;
  // An unstated transfer matches no row, and neither do unstated primaries with a transfer other
  // than linear; both end in the empty name.
  for (const Space& s : kSpaces)
    if (s.primaries == primaries && CanonicalTransfer(s.transfer) == CanonicalTransfer(tags.transfer)) return s.name;
  return "";
}

ColourTags TagsOfColourSpace(const std::string& name) {
  for (const Space& s : kSpaces)
    if (name == s.name) return {s.primaries, s.transfer};
  return {};
}

const float* Chromaticities(int primaries) {
  for (const Primaries& p : kPrimaries)
    if (p.code == primaries) return p.xy;
  return nullptr;
}

int PrimariesOf(const float xy[8]) {
  for (const Primaries& p : kPrimaries) {
    bool near = true;
    // Every coordinate has to be within the tolerance. The rows lie much further apart than that,
    // so at most one fits.
    for (int i = 0; i < 8; ++i) near = near && std::abs(p.xy[i] - xy[i]) < 0.001f;
    if (near) return p.code;
  }
  return h273::kUnstated;
}

// H.273's code points by FFmpeg's names; gaps are reserved points.
std::string TransferName(int transfer) {
  static const char* const kNames[] = {"",          "bt709",        "",          "",          "bt470m",
                                       "bt470bg",   "smpte170m",    "smpte240m", "linear",    "log100",
                                       "log316",    "iec61966-2-4", "bt1361e",   "iec61966-2-1", "bt2020-10",
                                       "bt2020-12", "smpte2084",    "smpte428",  "arib-std-b67"};
  // The range test comes first because it guards the index. A code within the range whose entry is
  // empty, such as 2, is unknown too.
  const bool known = transfer >= 0 && transfer < static_cast<int>(std::size(kNames)) && *kNames[transfer];
  return known ? kNames[transfer] : "unknown";
}

std::string PrimariesName(int primaries) {
  static const char* const kNames[] = {"",          "bt709",     "",          "",         "bt470m",   "bt470bg",
                                       "smpte170m", "smpte240m", "film",      "bt2020",   "smpte428", "smpte431",
                                       "smpte432"};
  // 22 lies past the table's last index, 12, so it is answered before the range test would call it
  // unknown.
  if (primaries == 22) return "ebu3213";
  const bool known = primaries >= 0 && primaries < static_cast<int>(std::size(kNames)) && *kNames[primaries];
  return known ? kNames[primaries] : "unknown";
}

std::string TagsText(const ColourTags& tags) {
  return "the colour tags (primaries " + PrimariesName(tags.primaries) + ", transfer " + TransferName(tags.transfer) +
         ")";
}

std::string NamedSpaceNote(const NamedSpace& named) {
  if (named.name.empty() || named.has_chromaticities) return "";
  return "the chromaticities of " + named.name +
         " are not stated: the OpenColorIO config relates it by no matrix to CIE XYZ (through its role "
         "cie_xyz_d65_interchange or aces_interchange)";
}

bool ReadAsLinear(const std::string& format) { return format == "openexr" || format == "hdr"; }

bool StatesColour(const std::string& format, const ColourTags& tags) {
  // With no transfer stated there is nothing to lose, so every format passes, even where the
  // primaries are known.
  if (!tags.stated()) return true;
  // Only pairs with a row in kSpaces pass: gamma 2.2 with BT.2020 primaries has none and fails.
  if (format == "openexr") return !ColourSpaceOf(tags).empty();
  const bool rec709 = tags.primaries == h273::kBt709 || tags.primaries == h273::kUnstated;
  if (format == "png") return true;  // in its own chunks or in cICP
  if (format == "dpx") return rec709 && (tags.linear() || CanonicalTransfer(tags.transfer) == h273::kBt709);
  if (format == "hdr") return tags.linear() && rec709;
  return false;
}

namespace {

// `encoded`: a working space put the values into the spaces asked for, so
// the note names no option that would.
std::string ValuesAsTheyAreNote(const ColourTags& tags, const std::string& sink, bool linear_sink, bool states,
                                bool encoded) {
  // A note is due only where values and readers disagree: linear values in a sink read as encoded,
  // or encoded values in a sink read as linear.
  if (!tags.stated()) return "";
  if (tags.linear()) {
    if (linear_sink) return "";
    return (encoded ? "the output's values are linear light" : "the input's linear values are written as they are") +
           std::string(", not encoded for display") +
           (states ? "; the file says they are linear" : "; " + sink + " cannot say so") +
           (encoded ? "" : " (--working-space linear encodes them)");
  }
  if (!linear_sink) return "";
  // Not empty where it is printed below: of the formats read as linear, only OpenEXR states
  // encoded values, and only those that have a name.
  const std::string space = ColourSpaceOf(tags);
  const int t = CanonicalTransfer(tags.transfer);
  const std::string curve = t == h273::kSrgb     ? "sRGB"
                            : t == h273::kBt709  ? "BT.709"
                            : t == h273::kPq     ? "PQ"
                            : t == h273::kHlg    ? "HLG"
                            : t == h273::kGamma22 ? "gamma 2.2"
                                                 : TransferName(tags.transfer);
  return (encoded ? "the output's values are " + curve + "-encoded code values in " + sink
                  : "the input's " + curve + "-encoded code values are written as they are into " + sink) +
         ", which are read as linear light" +
         (states ? "; the file says they are encoded (colorInteropID " + space + ")" : "") +
         (encoded ? "" : " (--working-space linear writes linear light)");
}

}  // namespace

std::vector<std::string> ColourNotes(const ColourTags& tags, const std::string& format, bool clip, bool encoded) {
  std::vector<std::string> notes;
  const std::string sink = format + " files";
  // A clip counts as able to state any tags. For an image the two notes are independent: sRGB
  // values going to hdr get both, the lost tags first and then the reading as linear light.
  const bool states = clip || StatesColour(format, tags);
  if (!states && tags.stated() && !tags.linear())
    notes.push_back(DropNote(TagsText(tags), sink + " cannot carry them (OpenEXR can)", true));
  if (std::string n = ValuesAsTheyAreNote(tags, sink, !clip && ReadAsLinear(format), states, encoded); !n.empty())
    notes.push_back(std::move(n));
  return notes;
}

}  // namespace fendri::tool

namespace fendri::tool {

std::string InputSpaceOf(const ColourPlan& plan, const ColourTags& stated, bool clip, const std::string& input,
                         std::string* note) {
  // Goes from the explicit choice to the tags to an assumption. Only the assumption writes `note`,
  // which otherwise keeps what the caller had in it.
  if (!plan.input.empty()) return plan.input;
  if (std::string space = ColourSpaceOf(stated); !space.empty()) return space;
  const std::string assumed = clip ? "rec709" : "srgb_rec709";
  *note = input + " states no encoding of its values that the working space knows (" + TagsText(stated) +
          "): taken as " + assumed + " (--input-space names another)";
  return assumed;
}

std::string OutputSpaceOf(const ColourPlan& plan, const std::string& input_space, const std::string& format,
                          bool clip, std::string* note) {
  if (!plan.output.empty()) return plan.output;
  if (!clip && ReadAsLinear(format)) return plan.working;
  // A name that kSpaces lacks has unstated tags, which do not count as linear, so it is returned
  // unchanged. An image going from lin_rec709 to png passes this line and becomes srgb_rec709,
  // with a note.
  if (!TagsOfColourSpace(input_space).linear()) return input_space;
  const std::string encoded = clip ? "rec709" : "srgb_rec709";
  *note = "the input is linear light, which " + format + " files do not hold: it is encoded as " + encoded +
          " (--output-space names another)";
  return encoded;
}

}  // namespace fendri::tool
