/*
 * Hands the host tests the entry point linked into their program.
 */
#include "host/entry_point.h"
#include "tests/host/entry_under_test.h"

namespace fendri::testing {
PF_EntryPointFunc EntryUnderTest() { return &EntryPointFunc; }
}  // namespace fendri::testing
