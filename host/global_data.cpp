/*
 * Builds the division table once at global setup in memory the host allocates, and gives that
 * memory back at setdown. The handle leaves through out_data->global_data; later commands find it
 * in in_data->global_data, where SmartRender follows it to the table. Setup therefore has to
 * succeed before any 8-bit render, and setdown comes last.
 */
#include "core/division_table.h"
#include "host/handlers.h"
#include "host/identity.h"

namespace fendri {

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  if (in_data == nullptr || out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  out_data->my_version = kVersionWord;
  out_data->out_flags = kOutFlags;
  out_data->out_flags2 = kOutFlags2;

  const PF_UtilCallbacks* utils = in_data->utils;
  if (utils == nullptr || utils->host_new_handle == nullptr ||
      utils->host_lock_handle == nullptr || utils->host_dispose_handle == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;

  PF_Handle handle = utils->host_new_handle(kDivisionTableSize);
  if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
  // Locked once and never unlocked: renders read the table through the
  // handle's master pointer, which must not move until disposal.
  void* block = utils->host_lock_handle(handle);
  // The handle is not yet in out_data, so setdown would never see it; it has to be disposed here.
  if (block == nullptr) {
    utils->host_dispose_handle(handle);
    return PF_Err_OUT_OF_MEMORY;
  }
  BuildDivisionTable(static_cast<std::uint8_t*>(block));
  out_data->global_data = handle;
  return PF_Err_NONE;
}

PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*) {
  if (in_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // A null handle, as after a failed setup, is no error: there is nothing to dispose.
  if (in_data->global_data != nullptr) {
    const PF_UtilCallbacks* utils = in_data->utils;
    if (utils == nullptr || utils->host_dispose_handle == nullptr)
      return PF_Err_BAD_CALLBACK_PARAM;
    // Disposed while still locked; the host frees locked handles.
    utils->host_dispose_handle(in_data->global_data);
  }
  // Clearing both records makes a repeated setdown skip the disposal.
  in_data->global_data = nullptr;
  if (out_data != nullptr) out_data->global_data = nullptr;
  return PF_Err_NONE;
}

}  // namespace fendri
