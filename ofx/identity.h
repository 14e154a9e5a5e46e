// The effect's identity for OpenFX hosts, from the one identity header.
#pragma once

#include <array>

#include "resources/fendri_identity.h"

namespace fendri::ofx {

inline constexpr char kIdentifier[] = FENDRI_IDENTIFIER;
inline constexpr char kLabel[] = FENDRI_NAME;
inline constexpr char kGrouping[] = FENDRI_CATEGORY;
inline constexpr char kDescription[] = FENDRI_DESCRIPTION;
inline constexpr int kVersion[3] = {FENDRI_VERSION_MAJOR, FENDRI_VERSION_MINOR,
                                    FENDRI_VERSION_BUGFIX};

// "major.minor.bugfix", written out at compile time from the three numbers.
inline constexpr auto kVersionLabel = [] {
  std::array<char, 16> label{};
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) label[at++] = '.';
    char digits[4] = {};
    int n = 0;
    for (int v = kVersion[part]; n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) label[at++] = digits[--n];
  }
  return label;
}();

constexpr bool IsPlainIdentifier(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s <= ' ' || *s > '~') return false;
  return true;
}
static_assert(IsPlainIdentifier(kIdentifier), "hosts want ASCII without whitespace");
static_assert(kVersion[0] >= 0 && kVersion[0] < 1000 && kVersion[1] >= 0 && kVersion[1] < 1000 &&
              kVersion[2] >= 0 && kVersion[2] < 1000);

}  // namespace fendri::ofx
