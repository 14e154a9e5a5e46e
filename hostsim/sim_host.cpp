/*
 * Puts recording and failure injection between the effect and the host core. The constructor swaps
 * the core's callbacks for the ones in Callbacks; each frame callback logs its call, applies the
 * knobs and checks, and then passes what is left to the core. Dispatch prepares the records for
 * every command and registers its frame and host for exactly as long as the command runs, which is
 * what lets the callbacks find their state. Logs belong to a frame, while the handle and suite
 * books belong to the host and are changed under its mutex.
 */
#include "hostsim/sim_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace fendri::sim {

using hostcore::HostCore;
using hostcore::HostWorld;

// What this host keeps per frame besides the core's state.
struct SimHost::Layer {
  // Must be set before a command runs: the callbacks write through it without a null check.
  CallLog* log = nullptr;
  bool fill_render_inputs = false;      // the padding and pre-render output knobs apply
  // Index 0 stands in for the input and 1 for the output. They live in the layer because the
  // effect keeps the pointer until its command ends.
  PF_EffectWorld null_data_world[2]{};  // handed out when a knob asks for it
};

// One handle's memory, laid out as guard, payload, guard. The handle is the address of master, so
// a Block must stay where it was allocated; the books move only the unique_ptr that owns it.
struct SimHost::Block {
  static constexpr std::size_t kGuard = 32;
  static constexpr unsigned char kGuardByte = 0xFD;
  void* master = nullptr;  // what the handle points at
  std::size_t size = 0;
  std::vector<unsigned char> storage;
  bool GuardsIntact() const {
    // For a size of 100 this checks bytes 0 to 31 and 132 to 163 of the storage.
    for (std::size_t i = 0; i < kGuard; ++i)
      if (storage[i] != kGuardByte || storage[kGuard + size + i] != kGuardByte) return false;
    return true;
  }
};

namespace {
thread_local SimHost* t_sending = nullptr;  // the host sending a command on this thread

// Frames whose command is being sent, by any host on any thread: an
// effect_ref is only dereferenced once it is found here.
std::mutex g_frames_mu;
std::set<const void*> g_frames;

// Keeps a frame in g_frames for the length of a scope, so that it also leaves the set when the
// command ends in an exception.
struct FrameScope {
  const void* frame;
  explicit FrameScope(const void* f) : frame(f) {
    std::lock_guard<std::mutex> lock(g_frames_mu);
    g_frames.insert(frame);
  }
  ~FrameScope() {
    std::lock_guard<std::mutex> lock(g_frames_mu);
    g_frames.erase(frame);
  }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
};

// Puts back the previous host rather than null, so a command sent from inside another one leaves
// the outer host current when it returns.
struct SendingScope {
  SimHost* previous;
  explicit SendingScope(SimHost* host) : previous(t_sending) { t_sending = host; }
  ~SendingScope() { t_sending = previous; }
};

// The two bytes after the render inputs' 16-bit depth are padding that a
// host need not clear.
template <typename Input>
void FillPadding(Input& input, unsigned char padding) {
  std::memset(reinterpret_cast<unsigned char*>(&input) + offsetof(Input, bitdepth) + 2, padding, 2);
}

// Throws an int, which a handler for std::exception does not catch.
int ThrowingSprintf(char*, const char*, ...) { throw 42; }
}  // namespace

struct Callbacks {
  // The frame behind an effect_ref, or null (recorded with the host sending
  // on this thread) when the ref belongs to no frame being sent, or to one
  // that another host is sending.
  static HostCore::Frame* FrameOf(PF_ProgPtr ref) {
    {
      // The ref is compared as an address only, so a made-up one is never read. The inner block
      // ends this lock before mu_ is taken below, so the two mutexes are never held together.
      std::lock_guard<std::mutex> lock(g_frames_mu);
      if (g_frames.count(ref) != 0) {
        auto* frame = reinterpret_cast<HostCore::Frame*>(ref);
        // A thread with no sending host, such as a worker the effect started itself, is accepted
        // for any frame still being sent.
        if (t_sending == nullptr || frame->host == t_sending) return frame;
      }
    }
    if (SimHost* h = t_sending) {
      std::lock_guard<std::mutex> lock(h->mu_);
      h->callback_errors_.push_back("callback with a foreign effect_ref");
    }
    return nullptr;
  }
  // The downcast holds because only SimHost::Dispatch puts frames into g_frames.
  static SimHost& HostOf(const HostCore::Frame& f) { return *static_cast<SimHost*>(f.host); }
  static SimHost::Layer& LayerOf(const HostCore::Frame& f) { return *static_cast<SimHost::Layer*>(f.layer); }

  static PF_Handle NewHandle(A_u_longlong size) {
    SimHost* h = t_sending;
    if (h == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(h->mu_);
    // The request is counted and its size noted before it can be refused, so the books show failed
    // requests too.
    ++h->handles_.news;
    h->handles_.sizes.push_back(size);
    // Exactly 1 GiB is still allowed; one byte more is refused before any memory is allocated.
    if (h->knobs_.fail_new_handle || size > (A_u_longlong{1} << 30)) return nullptr;
    auto block = std::make_unique<SimHost::Block>();
    block->size = static_cast<std::size_t>(size);
    // The whole storage gets the guard byte first, then the payload is overwritten with 0xCC, so
    // the effect does not find zeroed memory. A size of 0 gives a live handle with nothing between
    // its guards.
    block->storage.assign(block->size + 2 * SimHost::Block::kGuard, SimHost::Block::kGuardByte);
    std::fill_n(block->storage.begin() + SimHost::Block::kGuard, block->size, 0xCC);
    block->master = block->storage.data() + SimHost::Block::kGuard;
    PF_Handle handle = &block->master;
    h->live_.emplace(handle, std::move(block));
    h->handles_.live = static_cast<int>(h->live_.size());
    return handle;
  }

  static void* LockHandle(PF_Handle handle) {
    SimHost* h = t_sending;
    if (h == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->handles_.locks;
    // The handle is looked up by value and dereferenced only once found. A lock that fails through
    // the knob returns null as well, but records no error.
    if (h->live_.count(handle) == 0) {
      h->handles_.errors.push_back("lock of a handle that is not live");
      return nullptr;
    }
    return h->knobs_.fail_lock_handle ? nullptr : *handle;
  }

  static void UnlockHandle(PF_Handle handle) {
    SimHost* h = t_sending;
    if (h == nullptr) return;
    std::lock_guard<std::mutex> lock(h->mu_);
    // Locks and unlocks are only tallied. No per-handle count is kept, so an unbalanced pair shows
    // up only by comparing the two totals.
    ++h->handles_.unlocks;
    if (h->live_.count(handle) == 0) h->handles_.errors.push_back("unlock of a handle that is not live");
  }

  static void DisposeHandle(PF_Handle handle) {
    SimHost* h = t_sending;
    if (h == nullptr) return;
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->handles_.disposes;
    auto it = h->live_.find(handle);
    if (it == h->live_.end()) {
      // Disposed blocks are never freed while the host lives, so a new block cannot get an old
      // one's address and a match here really is a second disposal.
      const bool again = std::any_of(h->disposed_.begin(), h->disposed_.end(),
                                     [&](const auto& b) { return &b->master == handle; });
      h->handles_.errors.push_back(again ? "handle disposed twice" : "dispose of a foreign handle");
      return;
    }
    // The guards are checked only at disposal; damage to a block that stays live is not reported.
    // A damaged block is still retired like any other.
    if (!it->second->GuardsIntact()) h->handles_.errors.push_back("handle guard bytes damaged");
    h->disposed_.push_back(std::move(it->second));
    h->live_.erase(it);
    h->handles_.live = static_cast<int>(h->live_.size());
  }

  static SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite) {
    SimHost* h = t_sending;
    if (h == nullptr) return 1;
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->suites_.acquire_calls;
    // The knob's error comes before the name check, so it is returned for any suite, and nothing
    // is counted as acquired.
    if (h->knobs_.acquire_error != 0) return h->knobs_.acquire_error;
    if (name == nullptr || suite == nullptr || std::strcmp(name, kPFANSISuite) != 0 ||
        version != kPFANSISuiteVersion1)
      return 1;  // no such suite
    // Counted as held even when the knob hands out a null suite: the call reports success, so the
    // effect owes a release. If several knobs are on, the null suite wins over the null sprintf,
    // and that over the throwing one.
    ++h->suites_.acquired;
    ++h->held_suites_[{name, version}];
    *suite = h->knobs_.acquire_gives_null ? nullptr
             : h->knobs_.null_sprintf   ? &h->ansi_without_sprintf_
             : h->knobs_.sprintf_throws ? &h->ansi_throwing_
                                        : &h->ansi_;
    return 0;
  }

  static SPErr ReleaseSuite(const char* name, std::int32_t version) {
    SimHost* h = t_sending;
    if (h == nullptr) return 1;
    std::lock_guard<std::mutex> lock(h->mu_);
    // Counts every release call, including those refused below.
    ++h->suites_.released;
    // A null name is replaced first, because building a std::string from a null pointer is
    // undefined.
    auto it = h->held_suites_.find({name ? name : "", version});
    // An entry stays in the map with a count of 0 after its last release, so both a missing entry
    // and a zero count mean not held.
    if (it == h->held_suites_.end() || it->second == 0) {
      h->suites_.errors.push_back("release of a suite not held");
      return 1;
    }
    --it->second;
    return 0;
  }

  static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                     PF_Rect* dst_r) {
    HostCore::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    CallLog& log = *LayerOf(*f).log;
    ++log.copy_calls;
    // Both flags are overwritten by each call and so describe the last copy, while copy_calls adds
    // up.
    log.copy_whole_worlds = src_r == nullptr && dst_r == nullptr;
    // The pointers must be the very ones handed out at checkout, so a copy before both checkouts
    // fails. The null tests keep a null argument from matching a world that was never handed out.
    log.copy_right_worlds = f->input && f->output && src != nullptr && dst != nullptr &&
                            src == f->handed_input && dst == f->handed_output;
    // The injected error returns before the world checks, so no message is added, though the flags
    // above are already set.
    if (const PF_Err err = HostOf(*f).knobs_.copy_error; err != 0) return err;
    if (!log.copy_right_worlds) {
      log.errors.push_back("copy between worlds the host did not hand out");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (f->input->bitdepth() != f->output->bitdepth()) {
      log.errors.push_back("copy between worlds of different depths");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    return HostCore::Copy(ref, src, dst, src_r, dst_r);
  }

  static PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                              const PF_RenderRequest* req, A_long what_time, A_long time_step,
                              A_u_long time_scale, PF_CheckoutResult* result) {
    HostCore::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    CallLog& log = *LayerOf(*f).log;
    ++log.checkout_layer_calls;
    // The arguments of the latest call replace earlier ones. A null request leaves the last
    // recorded request in place.
    log.checkout_layer_ref = ref;
    log.checkout_layer_index = index;
    log.checkout_layer_id = checkout_id;
    if (req != nullptr) log.checkout_layer_request = *req;
    log.checkout_layer_time = what_time;
    log.checkout_layer_time_step = time_step;
    log.checkout_layer_time_scale = time_scale;
    // This has to precede the injected failure, which writes through result.
    if (result == nullptr || req == nullptr) {
      log.errors.push_back("checkout_layer without a request or a result");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (const PF_Err err = HostOf(*f).knobs_.checkout_layer_error; err != 0) {
      // What a failing host leaves behind is garbage.
      std::memset(result, 0x7B, sizeof *result);
      return err;
    }
    return HostCore::CheckoutLayer(ref, index, checkout_id, req, what_time, time_step, time_scale,
                                   result);
  }

  static PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
    HostCore::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Knobs& k = HostOf(*f).knobs_;
    SimHost::Layer& layer = LayerOf(*f);
    ++layer.log->checkout_layer_pixels_calls;
    layer.log->checkout_layer_pixels_id = checkout_id;
    if (pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (k.checkout_layer_pixels_error != 0) return k.checkout_layer_pixels_error;
    if (!k.input_world_missing && !k.input_world_null_data)
      return HostCore::CheckoutLayerPixels(ref, checkout_id, pixels);
    *pixels = f->handed_input =
        HandOut(f->input, k.input_world_missing, layer.null_data_world[0]);
    return PF_Err_NONE;
  }

  static PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long checkout_id) {
    HostCore::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    ++LayerOf(*f).log->checkin_layer_pixels_calls;
    return HostCore::CheckinLayerPixels(ref, checkout_id);
  }

  static PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
    HostCore::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Knobs& k = HostOf(*f).knobs_;
    SimHost::Layer& layer = LayerOf(*f);
    ++layer.log->checkout_output_calls;
    if (output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (k.checkout_output_error != 0) return k.checkout_output_error;
    // Same split as for the input: the knob path must set handed_output itself.
    if (!k.output_world_missing && !k.output_world_null_data)
      return HostCore::CheckoutOutput(ref, output);
    *output = f->handed_output =
        HandOut(f->output, k.output_world_missing, layer.null_data_world[1]);
    return PF_Err_NONE;
  }

  // No world, or one with a size but no pixels.
  static PF_EffectWorld* HandOut(HostWorld* world, bool missing, PF_EffectWorld& stand_in) {
    // The missing knob wins if the null-data knob is on too.
    if (missing || world == nullptr) return nullptr;
    // The record is copied, so the size and row step stay believable and clearing data leaves the
    // real world untouched.
    stand_in = world->world();
    stand_in.data = nullptr;
    return &stand_in;
  }
};

// The base constructor has already run, so these assignments are the ones that last.
// ansi_without_sprintf_ is left zero-initialised, which is what makes its sprintf null.
SimHost::SimHost(PF_EntryPointFunc entry) : HostCore(entry) {
  utils_.copy = Callbacks::Copy;
  utils_.host_new_handle = Callbacks::NewHandle;
  utils_.host_lock_handle = Callbacks::LockHandle;
  utils_.host_unlock_handle = Callbacks::UnlockHandle;
  utils_.host_dispose_handle = Callbacks::DisposeHandle;
  basic_.AcquireSuite = Callbacks::AcquireSuite;
  basic_.ReleaseSuite = Callbacks::ReleaseSuite;
  pre_render_callbacks_.checkout_layer = Callbacks::CheckoutLayer;
  smart_render_callbacks_.checkout_layer_pixels = Callbacks::CheckoutLayerPixels;
  smart_render_callbacks_.checkin_layer_pixels = Callbacks::CheckinLayerPixels;
  smart_render_callbacks_.checkout_output = Callbacks::CheckoutOutput;
  ansi_.sprintf = &HostCore::AnsiSprintf;
  ansi_throwing_.sprintf = ThrowingSprintf;
  // The effect must leave the world passed as `output` alone.
  HostWorld& out = entry_output();
  // A fixed pattern in every pixel lets a test detect a write by comparing afterwards.
  for (std::int32_t y = 0; y < out.buffer().height(); ++y)
    for (std::int32_t x = 0; x < out.buffer().width(); ++x) out.buffer().Set(x, y, PF_Pixel8{1, 2, 3, 4});
}

// Defined here because destroying the unique_ptrs to Block needs the complete type, which the
// header only declares.
SimHost::~SimHost() = default;

void SimHost::ApplyKnobs(PF_InData& in) const {
  // Both pointers are set again for every command, so switching a knob off restores them. Knobs
  // are read without a lock and must not change while another thread is sending.
  in.utils = knobs_.null_utils ? nullptr : const_cast<PF_UtilCallbacks*>(&utils_);
  in.pica_basicP = knobs_.null_pica ? nullptr : const_cast<SPBasicSuite*>(&basic_);
}

PF_Err SimHost::Dispatch(PF_Cmd cmd, PF_InData* in, void* extra) {
  auto* frame = reinterpret_cast<Frame*>(in->effect_ref);
  CallLog scratch_log;
  Layer scratch{&scratch_log};
  // A frame that arrives without a layer gets a throwaway one, so LayerOf and the log behind it
  // are there for the callbacks.
  if (frame->layer == nullptr) frame->layer = &scratch;
  const Layer& layer = *static_cast<Layer*>(frame->layer);
  // Only frames from RenderFrame set this flag. Extras passed through Send or SendFrameCommand
  // reach the effect as the caller filled them.
  if (layer.fill_render_inputs && cmd == PF_Cmd_SMART_PRE_RENDER) {
    auto* pre = static_cast<PF_PreRenderExtra*>(extra);
    FillPadding(*pre->input, knobs_.bitdepth_padding);
    // Filling the output beforehand with a non-zero knob value shows which fields the effect left
    // unset.
    std::memset(pre->output, knobs_.pre_render_output_fill, sizeof *pre->output);
  } else if (layer.fill_render_inputs && cmd == PF_Cmd_SMART_RENDER) {
    FillPadding(*static_cast<PF_SmartRenderExtra*>(extra)->input, knobs_.bitdepth_padding);
  }
  ApplyKnobs(*in);
  // Both scopes must open before the effect is entered, since its callbacks look up the frame and
  // the host. Once they close, a ref the effect kept is refused.
  const FrameScope live(frame);
  SendingScope sending(this);
  return HostCore::Dispatch(cmd, in, extra);
}

PF_Err SimHost::Send(PF_Cmd cmd, void* extra) {
  // Resolves to this class's own SendFrameCommand, which hides the core's; the last null is
  // therefore the log.
  return SendFrameCommand(cmd, extra, nullptr, nullptr, nullptr);
}

PF_Err SimHost::SendFrameCommand(PF_Cmd cmd, void* extra, SimWorld* input, SimWorld* output,
                                 CallLog* log) {
  CallLog scratch;
  // The layer holds only a pointer to the log, so scratch has to outlive the call below.
  Layer layer{log ? log : &scratch};
  return HostCore::SendFrameCommand(cmd, extra, input, output, &layer);
}

FrameResult SimHost::RenderFrame(SimWorld& input, SimWorld& output, int bitdepth) {
  return RenderFrame(input, output, bitdepth, WholeFrameRequest(output));
}

FrameResult SimHost::RenderFrame(SimWorld& input, SimWorld& output, int bitdepth,
                                 const PF_RenderRequest& request) {
  FrameResult r;
  // The true turns on the padding and output fills. One layer serves both commands, so the log
  // covers pre-render and render together.
  Layer layer{&r.log, true};
  const hostcore::RenderResult core = HostCore::RenderFrame(input, output, bitdepth, request, &layer);
  r.pre_render_err = core.pre_render_err;
  r.render_err = core.render_err;
  r.rendered = core.rendered;
  r.pre_render_output = core.pre_render_output;
  return r;
}

const unsigned char* SimHost::HandleBlock(PF_Handle h) const {
  // Reads live_ without taking mu_, so call it when no other thread is sending a command through
  // this host.
  auto it = live_.find(h);
  return it == live_.end() ? nullptr : static_cast<const unsigned char*>(it->second->master);
}

std::size_t SimHost::HandleSize(PF_Handle h) const {
  auto it = live_.find(h);
  // A live handle of size 0 also gives 0; HandleBlock tells the two apart, being null only for a
  // handle that is not live.
  return it == live_.end() ? 0 : it->second->size;
}

}  // namespace fendri::sim
