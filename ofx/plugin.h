// The two functions an OpenFX host looks up in the binary.
#pragma once

#include "ofx/ofx_api.h"

#if defined(_WIN32)
#define FENDRI_OFX_EXPORT __declspec(dllexport)
#else
#define FENDRI_OFX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
FENDRI_OFX_EXPORT int OfxGetNumberOfPlugins(void);
FENDRI_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth);
}
