#include "tools/fendri/base/carried.h"

#include <algorithm>

namespace fendri::tool {

bool SourceDescription::Has(Trait trait) const {
  return std::any_of(carries.begin(), carries.end(), [&](const Carried& c) { return c.trait == trait; });
}

bool SinkDescription::Holds(Trait trait) const { return std::find(holds.begin(), holds.end(), trait) != holds.end(); }

std::vector<std::string> DropNotes(const SourceDescription& source, const SinkDescription& sink) {
  std::vector<std::string> notes;
  for (const Carried& c : source.carries)
    if (!sink.Holds(c.trait)) {
      std::string elsewhere;
      for (const auto& [trait, text] : sink.elsewhere)
        if (trait == c.trait) elsewhere = text;
      const bool plural = c.trait == Trait::kColourTags || c.trait == Trait::kWindows;
      notes.push_back(c.what + (plural ? " are" : " is") + " dropped: " + sink.name + " cannot carry " +
                      (plural ? "them" : "it") + elsewhere + c.after);
    }
  return notes;
}

std::string TurnedNote(int turns, const std::string& sink) {
  return "the rotation (" + std::to_string(90 * turns) + " degrees clockwise) is applied to the pixels: " + sink +
         " cannot carry it";
}

}  // namespace fendri::tool
