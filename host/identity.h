// The effect's identity as typed constants, checked against the host's flag
// and version definitions, and the PiPL string data the build made from it
// checked against the strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ae_abi.h"
#include "fendri_identity_derived.h"

namespace fendri {

inline constexpr A_u_long kVersionWord = FENDRI_VERSION_WORD;
inline constexpr PF_OutFlags kOutFlags = FENDRI_OUT_FLAGS;
inline constexpr PF_OutFlags kPiplOutFlags = FENDRI_PIPL_OUT_FLAGS;
inline constexpr PF_OutFlags2 kOutFlags2 = FENDRI_OUT_FLAGS2;

constexpr A_u_long PackVersion(A_u_long major, A_u_long minor, A_u_long bugfix, A_u_long stage,
                               A_u_long build) {
  return (major & 7) << 19 | (minor & 15) << 15 | (bugfix & 15) << 11 | (stage & 3) << 9 |
         (build & 511);
}
static_assert(PackVersion(FENDRI_VERSION_MAJOR, FENDRI_VERSION_MINOR, FENDRI_VERSION_BUGFIX,
                          FENDRI_VERSION_STAGE, FENDRI_VERSION_BUILD) == kVersionWord);
static_assert(FENDRI_VERSION_MAJOR < 8 && FENDRI_VERSION_MINOR < 16 && FENDRI_VERSION_BUGFIX < 16 &&
                  FENDRI_VERSION_BUILD < 512,
              "each version part fits its field");
static_assert(FENDRI_VERSION_STAGE == PF_Stage_RELEASE);

static_assert(kOutFlags == (PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_USE_OUTPUT_EXTENT |
                            PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_DEEP_COLOR_AWARE));
static_assert(kOutFlags2 == (PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG |
                             PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE));
static_assert((kOutFlags ^ kPiplOutFlags) ==
                  (PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_PiPL_OVERRIDES_OUTDATA_OUTFLAGS),
              "the PiPL and run-time flag words differ in exactly these two bits");
static_assert(kOutFlags == 0x02000441 && kPiplOutFlags == 0x02800440 && kOutFlags2 == 0x00001408);

// A string property's data as the resource script writes it: `length` bytes
// (the literal's own terminating zero is not among them) holding a length
// byte and the characters (`pascal`) or the characters and a zero, then zero
// fill to the next multiple of 4, which the stated length counts.
template <std::size_t N>
constexpr bool PiplStringHolds(const char (&data)[N], long length, const char* text, bool pascal) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  const std::size_t first = pascal ? 1 : 0;
  if (N != static_cast<std::size_t>(length) + 1 || length != static_cast<long>((n + 1 + 3) / 4 * 4))
    return false;
  if (pascal && static_cast<unsigned char>(data[0]) != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (data[first + i] != text[i]) return false;
  for (std::size_t i = first + n; i < N; ++i)
    if (data[i] != '\0') return false;
  return true;
}
static_assert(PiplStringHolds(FENDRI_PIPL_NAME_DATA, FENDRI_PIPL_NAME_LENGTH, FENDRI_NAME, true));
static_assert(PiplStringHolds(FENDRI_PIPL_CATEGORY_DATA, FENDRI_PIPL_CATEGORY_LENGTH,
                              FENDRI_CATEGORY, true));
static_assert(PiplStringHolds(FENDRI_PIPL_MATCH_NAME_DATA, FENDRI_PIPL_MATCH_NAME_LENGTH,
                              FENDRI_MATCH_NAME, true));
static_assert(PiplStringHolds(FENDRI_PIPL_ENTRY_POINT_DATA, FENDRI_PIPL_ENTRY_POINT_LENGTH,
                              FENDRI_ENTRY_POINT, false));

}  // namespace fendri
