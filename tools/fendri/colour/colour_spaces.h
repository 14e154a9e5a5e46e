// The colour spaces of an OpenColorIO config, and conversions between them
// for the float host worlds of a working space: $OCIO's config when it is
// set (a studio's own, ACES for one), else the shipped one (fendri.ocio,
// compiled in), whose spaces the tool's colour vocabulary names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/fendri/base/colour.h"

namespace fendri::tool {

// The config's own name for `name` (a space, an alias or a role such as
// "scene_linear"), or empty with `error` naming the config and its spaces.
std::string ResolveColourSpace(const std::string& name, std::string* error);

// `space` as an OpenEXR output states it: the config's name for it, with
// its chromaticities where the config relates it to CIE XYZ by a matrix.
NamedSpace NameColourSpace(const std::string& space);

// Whether the config has every space `plan` names; else `error` says which.
bool CheckColourPlan(const ColourPlan& plan, std::string* error);

// A conversion between two spaces of the config; null where they are one,
// or with `error` set.
std::unique_ptr<ColourConversion> MakeColourConversion(const std::string& from, const std::string& to,
                                                       std::string* error);

// The conversion of `from` into the config's default display and view, as
// a preview is shown (null where it changes nothing, or with `error` set);
// `srgb`: that display is sRGB.
std::unique_ptr<ColourConversion> MakeDisplayConversion(const std::string& from, bool* srgb, std::string* error);

// The working space of `plan` for `input` (a clip: `clip_in`), which
// states `stated`, and an output of `format` (a clip: `clip_out`): its two
// conversions and the output's encoding. `notes` gets what was assumed;
// false with `error` for a space the config lacks.
bool OpenWorkingSpace(const ColourPlan& plan, const ColourTags& stated, const std::string& input, bool clip_in,
                      const std::string& format, bool clip_out, WorkingSpace* space, std::vector<std::string>* notes,
                      std::string* error);

}  // namespace fendri::tool
