// The run's colour vocabulary: tags and the shipped config's spaces name
// each other both ways, and a working space picks each end's encoding.
#include "tools/fendri/base/colour.h"

#include <gtest/gtest.h>

namespace fendri::tool {
namespace {

// Walks one table in both directions, from tags to a space name and from that name back through
// TagsOfColourSpace, then checks the primaries lookup and the text form of tags.
TEST(ColourTest, TagsAndSpacesNameEachOther) {
  struct Case {
    ColourTags tags;
    const char* space;  // empty: none
  };
  // Several tag pairs may share a name: linear transfer with unstated primaries counts as
  // lin_rec709, and BT.709 primaries give rec709 with either the BT.709 or the SMPTE 170M
  // transfer. SMPTE 170M primaries, or PQ on BT.709 primaries, have no name here.
  const Case cases[] = {
      {{h273::kBt709, h273::kLinear}, "lin_rec709"},     {{h273::kUnstated, h273::kLinear}, "lin_rec709"},
      {{h273::kBt2020, h273::kLinear}, "lin_rec2020"},   {{h273::kBt709, h273::kSrgb}, "srgb_rec709"},
      {{h273::kBt709, h273::kBt709}, "rec709"},          {{h273::kBt709, h273::kSmpte170m}, "rec709"},
      {{h273::kBt2020, h273::kBt2020Ten}, "rec2020"},    {{h273::kBt2020, h273::kPq}, "pq_rec2020"},
      {{h273::kBt2020, h273::kHlg}, "hlg_rec2020"},      {{h273::kBt709, h273::kGamma22}, "g22_rec709"},
      {{h273::kBt709, h273::kPq}, ""},                   {{h273::kUnstated, h273::kUnstated}, ""},
      {{h273::kSmpte170m, h273::kSmpte170m}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TagsText(c.tags));
    EXPECT_EQ(ColourSpaceOf(c.tags), c.space);
    // The way back compares names, not tags, because two rows that share a name cannot both get
    // their own tags back from it. Rows without a space have no name to look up.
    if (*c.space) {
      EXPECT_EQ(ColourSpaceOf(TagsOfColourSpace(c.space)), c.space);
    }
  }
  // A space name with no matching tags yields tags that count as unstated.
  EXPECT_FALSE(TagsOfColourSpace("ACEScg").stated());
  // P3 D65 is checked only here, since no row of the table above uses it.
  for (int primaries : {h273::kBt709, h273::kBt2020, h273::kP3D65})
    EXPECT_EQ(PrimariesOf(Chromaticities(primaries)), primaries);
  EXPECT_EQ(TagsText({h273::kBt2020, h273::kHlg}), "the colour tags (primaries bt2020, transfer arib-std-b67)");
  // Codes outside the known values, negative ones included, must still print as text.
  EXPECT_EQ(TagsText({99, -1}), "the colour tags (primaries unknown, transfer unknown)");
}

// Which encoding each end of a run takes in the working space, and the note
// where it is not what the input states.
TEST(ColourTest, AWorkingSpacePicksEachEnd) {
  // Only the working space is set; the second and third fields, given further down, name the input
  // and output space outright.
  const ColourPlan linear{"linear", "", ""};
  std::string note;
  EXPECT_EQ(InputSpaceOf(linear, {h273::kBt709, h273::kSrgb}, false, "a.png", &note), "srgb_rec709");
  EXPECT_EQ(note, "");
  // With no tags at all the result is an assumption, so the note must name the file and the option
  // that overrides it.
  EXPECT_EQ(InputSpaceOf(linear, {}, true, "a.mp4", &note), "rec709");
  EXPECT_NE(note.find("a.mp4 states no encoding"), std::string::npos) << note;
  EXPECT_NE(note.find("--input-space"), std::string::npos) << note;
  // A named input space wins even over tags that state BT.709.
  EXPECT_EQ(InputSpaceOf({"linear", "bt1886_rec709", ""}, {h273::kBt709, h273::kBt709}, true, "a.mp4", &note),
            "bt1886_rec709");
  struct Case {
    const char* input;
    const char* format;
    bool clip;
    const char* output;
    bool noted;
  };
  // Linear input is encoded for the target and noted: rec709 for mov, srgb_rec709 for png. Input
  // that is already encoded keeps its space there without a note, while openexr takes the working
  // space either way.
  const Case cases[] = {
      {"rec709", "openexr", false, "linear", false},     {"rec709", "mov", true, "rec709", false},
      {"pq_rec2020", "png", false, "pq_rec2020", false}, {"lin_rec709", "mov", true, "rec709", true},
      {"lin_rec709", "png", false, "srgb_rec709", true}, {"lin_rec709", "openexr", false, "linear", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.format);
    // The string is shared with the checks above, so it is emptied for its emptiness to speak for
    // this row alone.
    note.clear();
    EXPECT_EQ(OutputSpaceOf(linear, c.input, c.format, c.clip, &note), c.output);
    EXPECT_EQ(!note.empty(), c.noted) << note;
  }
  // The same input and format gave "linear" in the first row; a named output space overrides that.
  EXPECT_EQ(OutputSpaceOf({"linear", "", "srgb_rec709"}, "rec709", "openexr", false, &note), "srgb_rec709");
}

// One note for what readers of an output will not know, and none where
// they take the values for what they are; values a working space encoded
// as the output space asks are not "as they are", and no option is named.
TEST(ColourTest, NotesSayWhatReadersWouldMistake) {
  struct Case {
    ColourTags tags;
    const char* format;
    bool clip;
    std::vector<const char*> notes;  // a part of each
    bool encoded = false;
  };
  // The same tags can need a note in one format and none in another: linear BT.709 passes silently
  // into openexr, but is noted for png, tiff and mov.
  const Case cases[] = {
      {{h273::kBt709, h273::kBt709},
       "openexr",
       false,
       {"BT.709-encoded code values are written as they are into openexr files, which are read as linear light; "
        "the file says they are encoded (colorInteropID rec709)"}},
      {{h273::kBt709, h273::kSrgb}, "openexr", false, {"sRGB-encoded code values"}},
      {{h273::kBt709, h273::kSrgb}, "png", false, {}},
      {{h273::kBt709, h273::kBt709}, "png", false, {}},  // in cICP
      {{h273::kBt709, h273::kBt709}, "jpeg", false, {"are dropped: jpeg files cannot carry them"}},
      {{h273::kBt709, h273::kBt709}, "tiff", false, {"are dropped: tiff files cannot carry them"}},
      {{h273::kBt709, h273::kLinear}, "png", false, {"the file says they are linear"}},
      {{h273::kBt709, h273::kLinear}, "tiff", false, {"tiff files cannot say so"}},
      {{h273::kBt709, h273::kLinear}, "openexr", false, {}},
      {{h273::kBt709, h273::kLinear}, "mov", true, {"not encoded for display; the file says they are linear"}},
      {{h273::kBt2020, h273::kPq}, "mov", true, {}},
      {{}, "openexr", false, {}},
      {{h273::kBt709, h273::kLinear},
       "png",
       false,
       {"the output's values are linear light, not encoded for display; the file says they are linear"},
       true},
      {{h273::kBt709, h273::kLinear}, "mov", true, {"the output's values are linear light"}, true},
      {{h273::kBt709, h273::kSrgb},
       "openexr",
       false,
       {"the output's values are sRGB-encoded code values in openexr files, which are read as linear light; the "
        "file says they are encoded (colorInteropID srgb_rec709)"},
       true},
      {{h273::kBt709, h273::kBt709}, "tiff", false, {"are dropped: tiff files cannot carry them"}, true},
      {{h273::kBt709, h273::kBt709}, "mov", true, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TagsText(c.tags) + " -> " + c.format);
    const std::vector<std::string> notes = ColourNotes(c.tags, c.format, c.clip, c.encoded);
    // This must stop the test on a mismatch, because the loop below indexes the expected list by
    // the size of the actual one.
    ASSERT_EQ(notes.size(), c.notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_NE(notes[i].find(c.notes[i]), std::string::npos) << notes[i];
      if (c.encoded) {
        EXPECT_EQ(notes[i].find("as they are"), std::string::npos) << notes[i];
        EXPECT_EQ(notes[i].find("--working-space"), std::string::npos) << notes[i];
      }
    }
  }
}

}  // namespace
}  // namespace fendri::tool
