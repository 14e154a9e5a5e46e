// What a source carries besides its pixels, in one vocabulary for images and
// clips, and what a sink can carry of it. DropNotes is the one place where
// the two are held against each other: each thing lost gets one note, in one
// form, before the first frame is written.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/fendri/base/orientation.h"

namespace fendri::tool {

enum class Trait {
  kFrameRate,
  kTimecode,
  kPixelAspect,
  kColourTags,
  kFieldOrder,
  kRotation,
  kHdrMetadata,  // mastering display colour volume, content light level
  kAudio,
  kCompression,
  kWindows,  // data and display windows
};

struct Carried {
  Trait trait;
  std::string what;   // as a note names it: "the pixel aspect 4:3"
  std::string after;  // what still holds despite the loss, if anything: "; each frame keeps its fields"
};

struct SourceDescription {
  std::vector<Carried> carries;
  void Add(Trait trait, std::string what, std::string after = "") {
    carries.push_back({trait, std::move(what), std::move(after)});
  }
  bool Has(Trait trait) const;
};

struct SinkDescription {
  std::string name;          // "png files", "webm files"
  std::vector<Trait> holds;  // what it carries
  // Where a thing it cannot carry could go: " (OpenEXR and DPX can)".
  std::vector<std::pair<Trait, std::string>> elsewhere;
  bool Holds(Trait trait) const;
};

// "WHAT is dropped: WHY" ("are" for `plural`): the one form of a note on a
// thing a run does not carry through.
std::string DropNote(const std::string& what, const std::string& why, bool plural = false);

// "the pixel aspect 4:3 is dropped: png files cannot carry it (OpenEXR and
// DPX can)", one line for each thing `source` carries that `sink` does not.
std::vector<std::string> DropNotes(const SourceDescription& source, const SinkDescription& sink);

// "90 degrees clockwise", "mirrored top to bottom", "270 degrees clockwise,
// mirrored left to right".
std::string OrientationText(const Orientation& o);
// "the rotation (90 degrees clockwise) is applied to the pixels: SINK cannot
// carry it".
std::string OrientedNote(const Orientation& o, const std::string& sink);

}  // namespace fendri::tool
