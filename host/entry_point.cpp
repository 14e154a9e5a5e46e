/*
 * Turns each host command into at most one handler call and returns that handler's error code
 * unchanged. The two smart render commands also receive the extra record, cast to the type of
 * their stage.
 */
#include "host/entry_point.h"

#include "host/handlers.h"

extern "C" PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                 PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  using namespace fendri;
  try {
    switch (cmd) {
      case PF_Cmd_ABOUT: return About(in_data, out_data, params, output);
      case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(in_data, out_data, params, output);
      case PF_Cmd_GLOBAL_SETDOWN: return GlobalSetdown(in_data, out_data, params, output);
      case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data, params, output);
      case PF_Cmd_SMART_PRE_RENDER:
        // extra is untyped because its record depends on the command, so each cast is valid only
        // under its own case.
        return SmartPreRender(in_data, out_data, params, output,
                              static_cast<PF_PreRenderExtra*>(extra));
      case PF_Cmd_SMART_RENDER:
        return SmartRender(in_data, out_data, params, output,
                           static_cast<PF_SmartRenderExtra*>(extra));
      default:
        // Everything else, the non-smart PF_Cmd_RENDER included, is answered
        // with success and no action.
        return PF_Err_NONE;
    }
  } catch (...) {
    // Nothing may unwind into the host, whatever was thrown.
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
