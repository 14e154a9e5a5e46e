// The host's suites as fetched at Load, and property access on top of them.
// Throwing is confined to this code: a property that must be written but
// cannot be raises PropertyError, which the entry point turns into the status
// the host gets back.
#pragma once

#include <cstdint>

#include "ofx/ofx_api.h"

namespace fendri::ofx {

// What the host gave at setHost and Load. Written only by setHost, Load and
// Unload, which hosts send on the main thread with no render running; render
// threads only read it.
struct HostSuites {
  const OfxHost* host = nullptr;
  const OfxPropertySuiteV1* props = nullptr;
  const OfxImageEffectSuiteV1* effects = nullptr;
  const OfxMultiThreadSuiteV1* threads = nullptr;  // optional
};
HostSuites& Suites();

// True when the two suites every action needs are there.
inline bool HaveCoreSuites() { return Suites().props != nullptr && Suites().effects != nullptr; }

// The 8-bit division table, built once in the plug-in's own memory.
const std::uint8_t* DivisionTable();

struct PropertyError {
  OfxStatus status;
};

// The status a describe-time action returns when the host refused to take a
// property: a property it does not know is a feature it lacks.
OfxStatus DescribeStatus(OfxStatus host_status);

// Setters for properties the effect cannot do without: any failure throws.
void SetString(OfxPropertySetHandle set, const char* name, int index, const char* value);
void SetInt(OfxPropertySetHandle set, const char* name, int index, int value);
// Setters for properties a host may not know; failures are ignored.
void TrySetString(OfxPropertySetHandle set, const char* name, int index, const char* value);
void TrySetInt(OfxPropertySetHandle set, const char* name, int index, int value);

}  // namespace fendri::ofx
