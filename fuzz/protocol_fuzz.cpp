// The host protocol: the input drives a sequence of commands through
// EntryPointFunc and the simulated host, with the host's failures chosen by
// the input. After every step: nothing crashed, every suite acquired was
// released, the host rejected nothing, unhandled commands touched nothing and
// every error code is one the handler can give.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "fuzz/fuzz_input.h"
#include "host/entry_point.h"
#include "hostsim/sim_host.h"

namespace {

using namespace fendri;

// Aborting makes the fuzzer keep the input as a crash. The command and error printed are those of
// the step being checked.
[[noreturn]] void Fail(const char* what, PF_Cmd cmd, PF_Err err) {
  std::fprintf(stderr, "invariant broken: %s (command %d, error %d)\n", what, cmd, err);
  std::abort();
}

// Rewrites every knob, so a failure lasts one step only. The low 16 bits each switch one failure,
// and the two high bytes are fill values: bits 0x00010044 give acquire_error 7 (bit 4),
// fail_new_handle (bit 64) and bitdepth_padding 1.
void SetKnobs(fuzz::Input& in, sim::Knobs& k) {
  const std::uint32_t bits = in.Flag() ? in.Take<std::uint32_t>() : 0;  // mostly a healthy host
  k = sim::Knobs{};
  k.null_utils = bits & 1;
  k.null_pica = bits & 2;
  // 7 is in none of the error lists the steps accept, so a handler that passed it on unchanged
  // would be caught.
  k.acquire_error = (bits & 4) ? 7 : 0;
  k.acquire_gives_null = bits & 8;
  k.null_sprintf = bits & 16;
  k.sprintf_throws = bits & 32;
  k.fail_new_handle = bits & 64;
  k.fail_lock_handle = bits & 128;
  k.checkout_layer_error = (bits & 256) ? 4 : 0;
  k.checkout_layer_pixels_error = (bits & 512) ? 515 : 0;
  k.checkout_output_error = (bits & 1024) ? 4 : 0;
  k.copy_error = (bits & 2048) ? 516 : 0;
  k.input_world_missing = bits & 4096;
  k.output_world_missing = bits & 8192;
  k.input_world_null_data = bits & 16384;
  k.output_world_null_data = bits & 32768;
  k.bitdepth_padding = static_cast<unsigned char>(bits >> 16);
  k.pre_render_output_fill = static_cast<unsigned char>(bits >> 24);
}

// The subtractions let both sizes reach zero and below, so the handlers also meet empty and
// negative worlds.
std::unique_ptr<sim::SimWorld> MakeWorld(fuzz::Input& in, int depth) {
  const auto w = static_cast<std::int32_t>(in.Below(40)) - 2;
  const auto h = static_cast<std::int32_t>(in.Below(8)) - 1;
  auto world = std::make_unique<sim::SimWorld>(w, h, depth, static_cast<std::int32_t>(in.Below(24)),
                                               in.Flag(), in.Below(16));
  // An empty or negative size takes no input here. At depth 32 the raw bytes can form any float,
  // NaN and infinity included.
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      for (std::size_t b = 0; b < world->buffer().bytes_per_pixel(); ++b)
        world->buffer().PixelAt(x, y)[b] = in.Take<std::uint8_t>();
  return world;
}

bool OneOf(PF_Err err, std::initializer_list<PF_Err> allowed) {
  for (PF_Err a : allowed)
    if (err == a) return true;
  return false;
}

}  // namespace

// One host serves all steps, so global data and counters carry over from command to command.
// loaded is true from a successful setup until a successful setdown.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  sim::SimHost host(&EntryPointFunc);
  bool loaded = false;
  for (int step = 0; step < 16 && in.remaining() > 0; ++step) {
    SetKnobs(in, host.knobs());
    const std::uint8_t op = in.Take<std::uint8_t>();
    PF_Cmd cmd = 0;
    PF_Err err = 0;
    // The remainder picks the command: 4 and 5 both render a frame, 6 and 7 fall to default. An op
    // of 13 gives 5, a frame.
    switch (op % 8) {
      case 0: {  // GLOBAL_SETUP, once per load as hosts do
        // This continue belongs to the for loop, so the step ends without a command and without
        // the checks below the switch.
        if (loaded) continue;
        cmd = PF_Cmd_GLOBAL_SETUP;
        err = host.Send(cmd);
        if (!OneOf(err, {0, 4, 516})) Fail("GLOBAL_SETUP error", cmd, err);
        if (err == 0) {
          if (host.out_data().global_data == nullptr) Fail("no global data after setup", cmd, err);
          // Does the host's part between calls: later commands, setdown included, find the handle
          // in in_data.
          host.in_data().global_data = host.out_data().global_data;
          loaded = true;
        } else if (host.out_data().global_data != nullptr || host.handles().live != 0) {
          Fail("failed setup left global data", cmd, err);
        }
        break;
      }
      case 1: {
        cmd = PF_Cmd_GLOBAL_SETDOWN;
        err = host.Send(cmd);
        // Setdown may arrive with nothing loaded, or twice; success must still leave no handle.
        if (!OneOf(err, {0, 516})) Fail("GLOBAL_SETDOWN error", cmd, err);
        if (err == 0) {
          if (host.in_data().global_data != nullptr || host.handles().live != 0)
            Fail("handle left after setdown", cmd, err);
          // After an error loaded keeps its value, so a later setdown or the final unload still
          // deals with the handle.
          loaded = false;
        }
        break;
      }
      case 2:
        cmd = PF_Cmd_ABOUT;
        err = host.Send(cmd);
        if (!OneOf(err, {0, 512})) Fail("ABOUT error", cmd, err);
        break;
      case 3:
        cmd = PF_Cmd_PARAMS_SETUP;
        // Any 32-bit count, negative ones too, must come back unchanged.
        host.in_data().num_params = in.Take<std::int32_t>();
        err = host.Send(cmd);
        if (err != 0 || host.out_data().num_params != host.in_data().num_params)
          Fail("PARAMS_SETUP", cmd, err);
        break;
      case 4:
      case 5: {  // a frame, usually with worlds of the depth the host claims
        const auto bitdepth = in.Take<std::int16_t>();
        // With bits 4 and 5 of op clear, the raw value is claimed, valid or not. Otherwise it is
        // mapped: op 0x14 with bitdepth 6 has bit 0 clear and bit 1 set, so 16 is claimed.
        const int claimed = (op & 0x30) == 0 ? bitdepth : (bitdepth & 1) ? 8 : (bitdepth & 2) ? 16 : 32;
        // Any claim other than 8 or 16 gets 32-bit worlds, the largest pixels.
        const int storage = claimed == 8 ? 8 : claimed == 16 ? 16 : 32;
        auto input = MakeWorld(in, storage);
        auto output = MakeWorld(in, storage);
        const sim::FrameResult r = host.RenderFrame(*input, *output, claimed);
        // Without a render the pre-render's error is the frame's result.
        cmd = r.rendered ? PF_Cmd_SMART_RENDER : PF_Cmd_SMART_PRE_RENDER;
        err = r.rendered ? r.render_err : r.pre_render_err;
        if (!OneOf(err, {0, 4, 512, 515, 516})) Fail("frame error", cmd, err);
        if (r.log.checkin_layer_pixels_calls != 0) Fail("checked a layer in", cmd, err);
        if (!r.log.errors.empty()) Fail(r.log.errors.front().c_str(), cmd, err);
        if (!output->buffer().SentinelsIntact() || !input->buffer().SentinelsIntact())
          Fail("wrote outside a world's pixels", cmd, err);
        break;
      }
      default: {  // any other command: success and nothing touched
        // Commands that have a handler become RENDER, which the entry point answers without
        // acting.
        cmd = in.Take<std::int32_t>();
        if (cmd == PF_Cmd_ABOUT || cmd == PF_Cmd_GLOBAL_SETUP || cmd == PF_Cmd_GLOBAL_SETDOWN ||
            cmd == PF_Cmd_PARAMS_SETUP || cmd == PF_Cmd_SMART_PRE_RENDER || cmd == PF_Cmd_SMART_RENDER)
          cmd = PF_Cmd_RENDER;
        PF_InData in_before = host.in_data();
        PF_OutData out_before = host.out_data();
        // The counters show allocations and acquisitions that leave no trace in the two records.
        const int news = host.handles().news, calls = host.suites().acquire_calls;
        err = host.Send(cmd);
        // Send sets effect_ref for the call; everything else must be as it was.
        in_before.effect_ref = host.in_data().effect_ref;
        // These two pointers are taken from the live record as well, which leaves them out of the
        // comparison.
        in_before.utils = host.in_data().utils;
        in_before.pica_basicP = host.in_data().pica_basicP;
        if (err != 0 || std::memcmp(&in_before, &host.in_data(), sizeof in_before) != 0 ||
            std::memcmp(&out_before, &host.out_data(), sizeof out_before) != 0 ||
            host.handles().news != news || host.suites().acquire_calls != calls)
          Fail("unhandled command did something", cmd, err);
      }
    }
    // The totals run across steps, so an imbalance shows at the step that caused it.
    if (host.suites().acquired != host.suites().released) Fail("suite left acquired", cmd, err);
    if (!host.suites().errors.empty()) Fail(host.suites().errors.front().c_str(), cmd, err);
    if (!host.handles().errors.empty()) Fail(host.handles().errors.front().c_str(), cmd, err);
    if (!host.callback_errors().empty()) Fail(host.callback_errors().front().c_str(), cmd, err);
  }
  if (loaded) {
    // Healthy knobs first, so that no injected failure can excuse a handle left after the unload.
    host.knobs() = sim::Knobs{};
    if (host.Unload() != 0 || host.handles().live != 0) Fail("leak at unload", PF_Cmd_GLOBAL_SETDOWN, 0);
  }
  return 0;
}
