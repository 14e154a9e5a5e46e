#include "ofx/suites.h"

#include "core/division_table.h"

namespace fendri::ofx {

HostSuites& Suites() {
  static HostSuites suites;
  return suites;
}

const std::uint8_t* DivisionTable() {
  // The core's read-only copy: OpenFX gives no host memory to keep one in,
  // and with it rows rendered one at a time still get computed quotients.
  return StandardDivisionTable();
}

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
