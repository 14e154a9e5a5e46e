// The host's side of the effect protocol, lean: the in/out records, the
// utility callbacks, the PICA basic suite with an ANSI suite, and the
// pre-render and smart-render callbacks over the worlds of one frame. The
// fendri tool renders through this alone; the simulated host of the tests
// (hostsim/sim_host.h) layers its call log, rule checks, failure knobs and
// leak checks on it.
#pragma once

#include "host/ae_abi.h"
#include "hostcore/host_world.h"

namespace fendri::hostcore {

struct RenderResult {
  PF_Err pre_render_err = 0;
  PF_Err render_err = 0;
  bool rendered = false;  // the host went on to SMART_RENDER
  PF_PreRenderOutput pre_render_output{};
};

class HostCore {
 public:
  // The state of one command, behind its effect_ref, so that frames can be
  // sent from several threads at once. `layer` is what a layer on the core
  // keeps per frame.
  struct Frame {
    HostCore* host = nullptr;
    HostWorld* input = nullptr;
    HostWorld* output = nullptr;
    void* layer = nullptr;
    PF_EffectWorld* handed_input = nullptr;  // the worlds checked out so far
    PF_EffectWorld* handed_output = nullptr;
  };

  explicit HostCore(PF_EntryPointFunc entry);
  virtual ~HostCore() = default;
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  PF_InData& in_data() { return in_data_; }
  PF_OutData& out_data() { return out_data_; }
  HostWorld& entry_output() { return entry_output_; }  // the world passed as `output`

  // One command with the host's records, the frame callbacks bound to
  // `input` and `output` (either may be null).
  PF_Err SendFrameCommand(PF_Cmd cmd, void* extra, HostWorld* input, HostWorld* output, void* layer);

  // GLOBAL_SETUP then PARAMS_SETUP, stopping at the first error; the global
  // data goes from out_data to in_data as a host hands it back.
  PF_Err Load();
  PF_Err Unload();  // GLOBAL_SETDOWN
  PF_Err About();

  // SMART_PRE_RENDER for `request`, then SMART_RENDER if it succeeded. Safe
  // from several threads at once after Load. `input` and `output` may be one
  // world: the host then renders in place and its copy has nothing to move.
  RenderResult RenderFrame(HostWorld& input, HostWorld& output, int bitdepth,
                           const PF_RenderRequest& request, void* layer = nullptr);
  static PF_RenderRequest WholeFrameRequest(const HostWorld& world);

  // The frame callbacks' answers, for a layer that wraps them.
  static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                     PF_Rect* dst_r);
  static PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                              const PF_RenderRequest* req, A_long what_time, A_long time_step,
                              A_u_long time_scale, PF_CheckoutResult* result);
  static PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels);
  static PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long checkout_id);
  static PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output);
  // The ANSI suite's sprintf: the only buffer the effect formats into is
  // return_msg, so it never writes past that.
  static int AnsiSprintf(char* buffer, const char* format, ...);

 protected:
  // Every command goes through here; a layer may look at or change the
  // records first.
  virtual PF_Err Dispatch(PF_Cmd cmd, PF_InData* in, void* extra);

  PF_UtilCallbacks utils_{};
  SPBasicSuite basic_{};
  PF_PreRenderCallbacks pre_render_callbacks_{};
  PF_SmartRenderCallbacks smart_render_callbacks_{};

 private:
  PF_EntryPointFunc entry_;
  PF_InData in_data_{};
  PF_OutData out_data_{};
  HostWorld entry_output_;
};

}  // namespace fendri::hostcore
