// The EntryPointFunc the host tests drive: linked in natively, or the one
// exported by the real module when the tests run under wine.
#pragma once

#include "host/ae_abi.h"

namespace fendri::testing {
PF_EntryPointFunc EntryUnderTest();
}
