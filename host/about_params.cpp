#include "host/handlers.h"
#include "host/identity.h"
#include "host/suites.h"

namespace fendri {

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  if (in_data == nullptr || out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const ScopedAnsiSuite ansi(in_data->pica_basicP);
  // One carriage return and no line feed: the host's About box breaks lines on CR.
  ansi->sprintf(out_data->return_msg, "%s v%d.%d.%d\r%s", FENDRI_NAME,
                static_cast<int>(FENDRI_VERSION_MAJOR), static_cast<int>(FENDRI_VERSION_MINOR),
                static_cast<int>(FENDRI_VERSION_BUGFIX), FENDRI_DESCRIPTION);
  return PF_Err_NONE;
}

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  if (in_data == nullptr || out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The effect adds no parameters: the count the host passed (the input layer)
  // goes back unchanged.
  out_data->num_params = in_data->num_params;
  return PF_Err_NONE;
}

}  // namespace fendri
