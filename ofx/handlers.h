// One handler per OpenFX action the effect traps.
#pragma once

#include "ofx/ofx_api.h"

namespace fendri::ofx {

void SetHost(OfxHost* host);
OfxStatus Load();
OfxStatus Unload();
OfxStatus Describe(OfxImageEffectHandle descriptor);
OfxStatus DescribeInContext(OfxImageEffectHandle descriptor, OfxPropertySetHandle in_args);
OfxStatus GetClipPreferences(OfxImageEffectHandle instance, OfxPropertySetHandle out_args);
OfxStatus Render(OfxImageEffectHandle instance, OfxPropertySetHandle in_args);

}  // namespace fendri::ofx
