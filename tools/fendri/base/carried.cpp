/*
 * Works out which of a source's traits a sink cannot carry, and puts that and orientations into
 * words. DropNotes walks the traits in the order they were added, asks the sink about each and has
 * DropNote form the sentence.
 */
#include "tools/fendri/base/carried.h"

#include <algorithm>

namespace fendri::tool {

bool SourceDescription::Has(Trait trait) const {
  return std::any_of(carries.begin(), carries.end(), [&](const Carried& c) { return c.trait == trait; });
}

bool SinkDescription::Holds(Trait trait) const { return std::find(holds.begin(), holds.end(), trait) != holds.end(); }

std::string DropNote(const std::string& what, const std::string& why, bool plural) {
  return what + (plural ? " are" : " is") + " dropped: " + why;
}

std::vector<std::string> DropNotes(const SourceDescription& source, const SinkDescription& sink) {
  std::vector<std::string> notes;
  for (const Carried& c : source.carries)
    if (!sink.Holds(c.trait)) {
      std::string elsewhere;
      // The last entry for a trait wins; with none, the note goes without a hint.
      for (const auto& [trait, text] : sink.elsewhere)
        if (trait == c.trait) elsewhere = text;
      const bool plural = c.trait == Trait::kColourTags || c.trait == Trait::kWindows;
      notes.push_back(DropNote(c.what, sink.name + " cannot carry " + (plural ? "them" : "it") + elsewhere + c.after,
                               plural));
    }
  return notes;
}

std::string OrientationText(const Orientation& o) {
  // As a turn clockwise, then a mirror left to right where there is one.
  for (int turns = 0; turns < 4; ++turns) {
    // Each quarter turn t is tried as it is, then with a and c negated, its mirrored form. {1, 0,
    // 0, -1} fits nothing at 0 and 1 turns, then is the mirrored form at 2: a half turn plus a
    // left-to-right mirror is one mirror top to bottom. Values outside these eight give an empty
    // text.
    static constexpr Orientation kTurned[4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    const Orientation& t = kTurned[turns];
    const bool plain = o == t;
    if (!plain && !(o == Orientation{-t.a, t.b, -t.c, t.d})) continue;
    if (!plain && turns % 2 == 0) return turns ? "mirrored top to bottom" : "mirrored left to right";
    const std::string turn = std::to_string(90 * turns) + " degrees clockwise";
    return plain ? turn : turn + ", mirrored left to right";
  }
  return "";
}

std::string OrientedNote(const Orientation& o, const std::string& sink) {
  return "the rotation (" + OrientationText(o) + ") is applied to the pixels: " + sink + " cannot carry it";
}

}  // namespace fendri::tool
