#include <cstdint>

#include "core/remove_black.h"
#include "host/handlers.h"
#include "host/world_view.h"

namespace fendri {

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                      PF_PreRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr || extra->cb == nullptr || extra->cb->checkout_layer == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;

  // Ask for the input over exactly the host's request, the reserved bytes
  // included; only ask the host to keep colour under zero alpha, since the
  // pass reads colour wherever alpha is.
  PF_RenderRequest request = extra->input->output_request;
  request.preserve_rgb_of_zero_alpha = 1;
  PF_CheckoutResult result{};
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &request,
                                               in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &result);
  if (err != PF_Err_NONE) return err;  // a failed checkout's rectangles mean nothing
  extra->output->result_rect = result.result_rect;
  extra->output->max_result_rect = result.max_result_rect;
  return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef*,
                   PF_SmartRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr ||
      extra->cb->checkout_layer_pixels == nullptr || extra->cb->checkout_output == nullptr ||
      in_data->utils == nullptr || in_data->utils->copy == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;

  const PixelFormatTag tag = TagForBitDepth(extra->input->bitdepth);
  const std::uint8_t* table = nullptr;
  if (in_data->global_data != nullptr)
    table = static_cast<const std::uint8_t*>(*in_data->global_data);
  if (tag == kTagArgb && table == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  PF_EffectWorld* input = nullptr;
  PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
  if (err != PF_Err_NONE) return err;
  if (!IsUsableWorld(input, BytesPerPixel(tag))) return PF_Err_BAD_CALLBACK_PARAM;

  PF_EffectWorld* output = nullptr;
  err = extra->cb->checkout_output(in_data->effect_ref, &output);
  if (err != PF_Err_NONE) return err;
  if (!IsUsableWorld(output, BytesPerPixel(tag))) return PF_Err_BAD_CALLBACK_PARAM;

  // A failed copy leaves the output undefined; converting it anyway would
  // hand the host a wrong frame reported as good.
  err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
  if (err != PF_Err_NONE) return err;

  RemoveBlack(ViewOf(*output), table, tag);
  return PF_Err_NONE;
}

}  // namespace fendri
