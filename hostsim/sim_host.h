// The simulated host of the tests and the Windows test driver: the host core
// (hostcore/host_core.h) with full bookkeeping layered on it, over the tests'
// padded worlds (sim_world.h). It records what the effect asks of the frame
// callbacks, keeps books of handles and suites with guard bytes around every
// block, refuses effect_refs of no frame it is sending, and has a knob for
// every failure a host can produce.
//
// Callbacks that receive an effect_ref find their frame through it; the
// handle and suite callbacks, which receive none, find the host that is
// currently sending a command on the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/ae_abi.h"
#include "hostcore/host_core.h"
#include "hostsim/sim_world.h"

namespace fendri::sim {

// Failures a host can produce, all off by default.
struct Knobs {
  bool null_utils = false;
  bool null_pica = false;
  SPErr acquire_error = 0;          // AcquireSuite returns this when non-zero
  bool acquire_gives_null = false;  // AcquireSuite succeeds but hands out null
  bool null_sprintf = false;
  bool sprintf_throws = false;      // a host callback that throws through the effect
  bool fail_new_handle = false;
  bool fail_lock_handle = false;
  PF_Err checkout_layer_error = 0;
  PF_Err checkout_layer_pixels_error = 0;
  PF_Err checkout_output_error = 0;
  PF_Err copy_error = 0;
  bool input_world_missing = false;    // checkout succeeds, no world handed back
  bool output_world_missing = false;
  bool input_world_null_data = false;  // a world with a size but no pixels
  bool output_world_null_data = false;
  // What a host leaves in bytes the effect should not read or write.
  unsigned char bitdepth_padding = 0xA5;      // bytes 46..47 of the render inputs
  unsigned char pre_render_output_fill = 0;   // the pre-render output before the call
};

// What the effect asked of the frame callbacks.
struct CallLog {
  int checkout_layer_calls = 0;
  PF_ProgPtr checkout_layer_ref = nullptr;
  PF_ParamIndex checkout_layer_index = -1;
  A_long checkout_layer_id = -1;
  PF_RenderRequest checkout_layer_request{};
  A_long checkout_layer_time = 0, checkout_layer_time_step = 0;
  A_u_long checkout_layer_time_scale = 0;
  int checkout_layer_pixels_calls = 0;
  A_long checkout_layer_pixels_id = -1;
  int checkin_layer_pixels_calls = 0;
  int checkout_output_calls = 0;
  int copy_calls = 0;
  bool copy_whole_worlds = false;  // both rectangles null
  bool copy_right_worlds = false;  // from the input world to the output world
  std::vector<std::string> errors;  // anything the effect did that a host rejects
};

struct HandleStats {
  int news = 0, locks = 0, unlocks = 0, disposes = 0;
  int live = 0;
  std::vector<A_u_longlong> sizes;   // sizes asked for, in order
  std::vector<std::string> errors;   // double or foreign disposal, damaged guards
};

struct SuiteStats {
  int acquire_calls = 0;
  int acquired = 0;  // successful acquisitions
  int released = 0;
  std::vector<std::string> errors;  // releases of suites not held
};

struct FrameResult {
  PF_Err pre_render_err = 0;
  PF_Err render_err = 0;
  bool rendered = false;  // the host went on to SMART_RENDER
  PF_PreRenderOutput pre_render_output{};
  CallLog log;
};

class SimHost : public hostcore::HostCore {
 public:
  explicit SimHost(PF_EntryPointFunc entry);
  ~SimHost() override;

  Knobs& knobs() { return knobs_; }

  // One command with the host's records; pre-render and render extras may be
  // passed whole. Knobs are applied to the records first.
  PF_Err Send(PF_Cmd cmd, void* extra = nullptr);
  // Like Send, with the frame callbacks bound to these worlds.
  PF_Err SendFrameCommand(PF_Cmd cmd, void* extra, SimWorld* input, SimWorld* output,
                          CallLog* log);

  // The core's frame, with the call log; for the whole output unless a
  // request is given.
  FrameResult RenderFrame(SimWorld& input, SimWorld& output, int bitdepth);
  FrameResult RenderFrame(SimWorld& input, SimWorld& output, int bitdepth,
                          const PF_RenderRequest& request);

  const HandleStats& handles() const { return handles_; }
  const SuiteStats& suites() const { return suites_; }
  // Frame callbacks called with an effect_ref that is no frame of a command
  // this host is sending (made up, a finished frame's, another host's): the
  // callback refuses it and the call is recorded here.
  const std::vector<std::string>& callback_errors() const { return callback_errors_; }
  // The block behind a live handle, or null.
  const unsigned char* HandleBlock(PF_Handle h) const;
  std::size_t HandleSize(PF_Handle h) const;

 private:
  struct Layer;
  struct Block;
  friend struct Callbacks;

  PF_Err Dispatch(PF_Cmd cmd, PF_InData* in, void* extra) override;
  void ApplyKnobs(PF_InData& in) const;  // the utils and PICA knobs

  Knobs knobs_;
  PF_ANSICallbacksSuite1 ansi_{};
  PF_ANSICallbacksSuite1 ansi_without_sprintf_{};
  PF_ANSICallbacksSuite1 ansi_throwing_{};

  HandleStats handles_;
  std::map<PF_Handle, std::unique_ptr<Block>> live_;
  std::vector<std::unique_ptr<Block>> disposed_;  // kept so a second dispose is recognised
  SuiteStats suites_;
  std::map<std::pair<std::string, std::int32_t>, int> held_suites_;
  std::vector<std::string> callback_errors_;
  std::mutex mu_;  // guards the handle and suite books
};

}  // namespace fendri::sim
