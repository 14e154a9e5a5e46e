// The effect's identity as typed constants, checked against the host's flag
// and version definitions.
#pragma once

#include <cstdint>

#include "host/ae_abi.h"
#include "resources/fendri_identity.h"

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
static_assert(kVersionWord == 560641 && FENDRI_VERSION_STAGE == PF_Stage_RELEASE);

static_assert(kOutFlags == (PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_USE_OUTPUT_EXTENT |
                            PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_DEEP_COLOR_AWARE));
static_assert(kOutFlags2 == (PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG |
                             PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE));
static_assert((kOutFlags ^ kPiplOutFlags) ==
                  (PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_PiPL_OVERRIDES_OUTDATA_OUTFLAGS),
              "the PiPL and run-time flag words differ in exactly these two bits");
static_assert(kOutFlags == 0x02000441 && kPiplOutFlags == 0x02800440 && kOutFlags2 == 0x00001408);

constexpr bool PascalMatches(const char* pstring, const char* plain) {
  std::size_t n = 0;
  while (plain[n] != '\0') ++n;
  if (static_cast<unsigned char>(pstring[0]) != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (pstring[i + 1] != plain[i]) return false;
  return pstring[n + 1] == '\0';
}
static_assert(PascalMatches(FENDRI_NAME_PSTRING, FENDRI_NAME));
static_assert(PascalMatches(FENDRI_CATEGORY_PSTRING, FENDRI_CATEGORY));
static_assert(PascalMatches(FENDRI_MATCH_NAME_PSTRING, FENDRI_MATCH_NAME));

}  // namespace fendri
