// The effect's identity for OpenFX hosts, from the one identity header.
#pragma once

#include "fendri_identity_derived.h"

namespace fendri::ofx {

inline constexpr char kIdentifier[] = FENDRI_IDENTIFIER;
inline constexpr char kLabel[] = FENDRI_NAME;
inline constexpr char kGrouping[] = FENDRI_CATEGORY;
inline constexpr char kDescription[] = FENDRI_DESCRIPTION;
// Major, minor, bugfix: Describe writes them to indices 0 to 2 of kOfxPropVersion in this order.
inline constexpr int kVersion[3] = {FENDRI_VERSION_MAJOR, FENDRI_VERSION_MINOR,
                                    FENDRI_VERSION_BUGFIX};

inline constexpr char kVersionLabel[] = FENDRI_VERSION_STRING;

// Accepts '!' to '~' and refuses an empty string. Bytes above 127 fail whether char is signed or
// not: negative values fail the first test, large ones the second.
constexpr bool IsPlainIdentifier(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s <= ' ' || *s > '~') return false;
  return true;
}
static_assert(IsPlainIdentifier(kIdentifier), "hosts want ASCII without whitespace");

}  // namespace fendri::ofx
