/*
 * Holds the one process-wide record of the host's suites and wraps property writes on top of it.
 * The Set functions throw a PropertyError with a translated status when the host refuses a value,
 * while the Try functions drop the result. All four go through the property suite, so it has to be
 * in place before they are called.
 */
#include "ofx/suites.h"

#include <array>

#include "core/division_table.h"

namespace fendri::ofx {

HostSuites& Suites() {
  static HostSuites suites;
  return suites;
}

const std::uint8_t* DivisionTable() {
  // Built on first use, which is Load; a function-local static makes the
  // build happen once even if two threads got here together.
  static const std::array<std::uint8_t, kDivisionTableSize> table = [] {
    std::array<std::uint8_t, kDivisionTableSize> t{};
    BuildDivisionTable(t.data());
    return t;
  }();
  return table.data();
}

// Only out-of-memory passes through unchanged. A bad index or a refused value, for example, comes
// out as plain kOfxStatFailed.
OfxStatus DescribeStatus(OfxStatus host_status) {
  if (host_status == kOfxStatErrMemory) return kOfxStatErrMemory;
  if (host_status == kOfxStatErrUnknown) return kOfxStatErrMissingHostFeature;
  return kOfxStatFailed;
}

void SetString(OfxPropertySetHandle set, const char* name, int index, const char* value) {
  const OfxStatus s = Suites().props->propSetString(set, name, index, value);
  if (s != kOfxStatOK) throw PropertyError{DescribeStatus(s)};
}

void SetInt(OfxPropertySetHandle set, const char* name, int index, int value) {
  const OfxStatus s = Suites().props->propSetInt(set, name, index, value);
  if (s != kOfxStatOK) throw PropertyError{DescribeStatus(s)};
}

void TrySetString(OfxPropertySetHandle set, const char* name, int index, const char* value) {
  (void)Suites().props->propSetString(set, name, index, value);
}

void TrySetInt(OfxPropertySetHandle set, const char* name, int index, int value) {
  (void)Suites().props->propSetInt(set, name, index, value);
}

}  // namespace fendri::ofx
