#include "hostsim/sim_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace fendri::sim {

std::size_t BytesPerPixelForDepth(int bitdepth) {
  return bitdepth == 8 ? 4 : bitdepth == 16 ? 8 : 16;
}

SimWorld::SimWorld(std::int32_t width, std::int32_t height, int bitdepth, std::int32_t pad_bytes,
                   bool upward, std::size_t misalign, WorldFill fill)
    : bitdepth_(bitdepth),
      buffer_({width, height, BytesPerPixelForDepth(bitdepth), pad_bytes, upward, misalign, fill}) {
  world_.data = buffer_.data();
  world_.rowbytes = buffer_.rowbytes();
  world_.width = width;
  world_.height = height;
  world_.extent_hint = PF_LRect{0, 0, width, height};
  world_.pix_aspect_ratio = PF_RationalScale{1, 1};
}

// Per-frame state found through effect_ref, so that frames can run at once.
struct SimHost::Frame {
  SimHost* host = nullptr;
  SimWorld* input = nullptr;
  SimWorld* output = nullptr;
  CallLog* log = nullptr;
  PF_EffectWorld null_data_world[2]{};  // handed out when a knob asks for it
  PF_EffectWorld* handed_input = nullptr;
  PF_EffectWorld* handed_output = nullptr;
};

struct SimHost::Block {
  static constexpr std::size_t kGuard = 32;
  static constexpr unsigned char kGuardByte = 0xFD;
  void* master = nullptr;  // what the handle points at
  std::size_t size = 0;
  std::vector<unsigned char> storage;
  bool GuardsIntact() const {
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

struct SendingScope {
  SimHost* previous;
  explicit SendingScope(SimHost* host) : previous(t_sending) { t_sending = host; }
  ~SendingScope() { t_sending = previous; }
};

// Both render inputs start with the request and the 16-bit depth; the two
// bytes after the depth are padding that a host need not clear.
template <typename Input>
void FillRenderInput(Input& input, const PF_RenderRequest& request, int bitdepth,
                     unsigned char padding) {
  input.output_request = request;
  input.bitdepth = static_cast<A_short>(bitdepth);
  std::memset(reinterpret_cast<unsigned char*>(&input) + offsetof(Input, bitdepth) + 2, padding, 2);
}

int ThrowingSprintf(char*, const char*, ...) { throw 42; }

int AnsiSprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The only buffer the effect formats into is return_msg.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  return n;
}
}  // namespace

struct Callbacks {
  // The frame behind an effect_ref, or null (recorded with the host sending
  // on this thread) when the ref belongs to no frame being sent, or to one
  // that another host is sending.
  static SimHost::Frame* FrameOf(PF_ProgPtr ref) {
    {
      std::lock_guard<std::mutex> lock(g_frames_mu);
      if (g_frames.count(ref) != 0) {
        auto* frame = reinterpret_cast<SimHost::Frame*>(ref);
        if (t_sending == nullptr || frame->host == t_sending) return frame;
      }
    }
    if (SimHost* h = t_sending) {
      std::lock_guard<std::mutex> lock(h->mu_);
      h->callback_errors_.push_back("callback with a foreign effect_ref");
    }
    return nullptr;
  }

  static PF_Handle NewHandle(A_u_longlong size) {
    SimHost* h = t_sending;
    if (h == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(h->mu_);
    ++h->handles_.news;
    h->handles_.sizes.push_back(size);
    if (h->knobs_.fail_new_handle || size > (A_u_longlong{1} << 30)) return nullptr;
    auto block = std::make_unique<SimHost::Block>();
    block->size = static_cast<std::size_t>(size);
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
      const bool again = std::any_of(h->disposed_.begin(), h->disposed_.end(),
                                     [&](const auto& b) { return &b->master == handle; });
      h->handles_.errors.push_back(again ? "handle disposed twice" : "dispose of a foreign handle");
      return;
    }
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
    if (h->knobs_.acquire_error != 0) return h->knobs_.acquire_error;
    if (name == nullptr || suite == nullptr || std::strcmp(name, kPFANSISuite) != 0 ||
        version != kPFANSISuiteVersion1)
      return 1;  // no such suite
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
    ++h->suites_.released;
    auto it = h->held_suites_.find({name ? name : "", version});
    if (it == h->held_suites_.end() || it->second == 0) {
      h->suites_.errors.push_back("release of a suite not held");
      return 1;
    }
    --it->second;
    return 0;
  }

  static PF_Err Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r,
                     PF_Rect* dst_r) {
    SimHost::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    CallLog& log = *f->log;
    ++log.copy_calls;
    log.copy_whole_worlds = src_r == nullptr && dst_r == nullptr;
    log.copy_right_worlds = f->input && f->output && src != nullptr && dst != nullptr &&
                            src == f->handed_input && dst == f->handed_output;
    if (f->host->knobs_.copy_error != 0) return f->host->knobs_.copy_error;
    if (!log.copy_right_worlds) {
      log.errors.push_back("copy between worlds the host did not hand out");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const std::int32_t w = std::min(src->width, dst->width);
    const std::int32_t rows = std::min(src->height, dst->height);
    const std::size_t bpp = BytesPerPixelForDepth(f->input->bitdepth());
    if (f->input->bitdepth() != f->output->bitdepth()) {
      log.errors.push_back("copy between worlds of different depths");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (src->data == nullptr || dst->data == nullptr) return PF_Err_NONE;  // nothing to copy
    if (f->input == f->output) return PF_Err_NONE;  // rendering in place: already there
    for (std::int32_t y = 0; y < rows && w > 0; ++y)
      std::memcpy(f->output->buffer().PixelAt(0, y), f->input->buffer().PixelAt(0, y),
                  static_cast<std::size_t>(w) * bpp);
    return PF_Err_NONE;
  }

  static PF_Err CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long checkout_id,
                              const PF_RenderRequest* req, A_long what_time, A_long time_step,
                              A_u_long time_scale, PF_CheckoutResult* result) {
    SimHost::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    CallLog& log = *f->log;
    ++log.checkout_layer_calls;
    log.checkout_layer_ref = ref;
    log.checkout_layer_index = index;
    log.checkout_layer_id = checkout_id;
    if (req != nullptr) log.checkout_layer_request = *req;
    log.checkout_layer_time = what_time;
    log.checkout_layer_time_step = time_step;
    log.checkout_layer_time_scale = time_scale;
    if (result == nullptr || req == nullptr) {
      log.errors.push_back("checkout_layer without a request or a result");
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (f->host->knobs_.checkout_layer_error != 0) {
      // What a failing host leaves behind is garbage.
      std::memset(result, 0x7B, sizeof *result);
      return f->host->knobs_.checkout_layer_error;
    }
    const std::int32_t w = f->input ? f->input->world().width : 0;
    const std::int32_t h = f->input ? f->input->world().height : 0;
    *result = PF_CheckoutResult{};
    result->max_result_rect = PF_LRect{0, 0, w, h};
    result->result_rect = PF_LRect{std::max(req->rect.left, 0), std::max(req->rect.top, 0),
                                   std::min(req->rect.right, w), std::min(req->rect.bottom, h)};
    result->par = PF_RationalScale{1, 1};
    result->ref_width = w;
    result->ref_height = h;
    return PF_Err_NONE;
  }

  static PF_Err CheckoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels) {
    SimHost::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Knobs& k = f->host->knobs_;
    ++f->log->checkout_layer_pixels_calls;
    f->log->checkout_layer_pixels_id = checkout_id;
    if (pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (k.checkout_layer_pixels_error != 0) return k.checkout_layer_pixels_error;
    *pixels = f->handed_input =
        HandOut(f->input, k.input_world_missing, k.input_world_null_data, f->null_data_world[0]);
    return PF_Err_NONE;
  }

  static PF_Err CheckinLayerPixels(PF_ProgPtr ref, A_long) {
    SimHost::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    ++f->log->checkin_layer_pixels_calls;
    return PF_Err_NONE;
  }

  static PF_Err CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
    SimHost::Frame* f = FrameOf(ref);
    if (f == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Knobs& k = f->host->knobs_;
    ++f->log->checkout_output_calls;
    if (output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (k.checkout_output_error != 0) return k.checkout_output_error;
    *output = f->handed_output =
        HandOut(f->output, k.output_world_missing, k.output_world_null_data, f->null_data_world[1]);
    return PF_Err_NONE;
  }

  static PF_EffectWorld* HandOut(SimWorld* world, bool missing, bool null_data,
                                 PF_EffectWorld& stand_in) {
    if (missing || world == nullptr) return nullptr;
    if (null_data) {
      stand_in = world->world();
      stand_in.data = nullptr;
      return &stand_in;
    }
    return &world->world();
  }
};

SimHost::SimHost(PF_EntryPointFunc entry) : entry_(entry), entry_output_(4, 2, 8) {
  utils_.copy = Callbacks::Copy;
  utils_.host_new_handle = Callbacks::NewHandle;
  utils_.host_lock_handle = Callbacks::LockHandle;
  utils_.host_unlock_handle = Callbacks::UnlockHandle;
  utils_.host_dispose_handle = Callbacks::DisposeHandle;
  basic_.AcquireSuite = Callbacks::AcquireSuite;
  basic_.ReleaseSuite = Callbacks::ReleaseSuite;
  ansi_.sprintf = AnsiSprintf;
  ansi_throwing_.sprintf = ThrowingSprintf;

  in_data_.utils = &utils_;
  in_data_.pica_basicP = &basic_;
  in_data_.num_params = 1;  // the input layer
  in_data_.version_major = 13;
  in_data_.version_minor = 28;
  in_data_.current_time = 0;
  in_data_.time_step = 1;
  in_data_.time_scale = 24;
  in_data_.downsample_x = in_data_.downsample_y = in_data_.pixel_aspect_ratio =
      PF_RationalScale{1, 1};
  for (std::int32_t y = 0; y < entry_output_.buffer().height(); ++y)
    for (std::int32_t x = 0; x < entry_output_.buffer().width(); ++x)
      entry_output_.buffer().Set(x, y, PF_Pixel8{1, 2, 3, 4});
}

SimHost::~SimHost() = default;

void SimHost::ApplyKnobs(PF_InData& in) const {
  in.utils = knobs_.null_utils ? nullptr : const_cast<PF_UtilCallbacks*>(&utils_);
  in.pica_basicP = knobs_.null_pica ? nullptr : const_cast<SPBasicSuite*>(&basic_);
}

PF_Err SimHost::Dispatch(PF_Cmd cmd, PF_InData* in, void* extra) {
  SendingScope sending(this);
  PF_ParamDef* params[1] = {nullptr};
  return entry_(cmd, in, &out_data_, params, &entry_output_.world(), extra);
}

PF_Err SimHost::Send(PF_Cmd cmd, void* extra) {
  return SendFrameCommand(cmd, extra, nullptr, nullptr, nullptr);
}

PF_Err SimHost::SendFrameCommand(PF_Cmd cmd, void* extra, SimWorld* input, SimWorld* output,
                                 CallLog* log) {
  CallLog scratch;
  Frame frame{this, input, output, log ? log : &scratch, {}, nullptr, nullptr};
  const FrameScope live(&frame);
  ApplyKnobs(in_data_);
  in_data_.effect_ref = reinterpret_cast<PF_ProgPtr>(&frame);
  const PF_Err err = Dispatch(cmd, &in_data_, extra);
  in_data_.effect_ref = nullptr;
  return err;
}

PF_Err SimHost::Load() {
  out_data_.global_data = nullptr;
  PF_Err err = Send(PF_Cmd_GLOBAL_SETUP);
  if (err != PF_Err_NONE) return err;
  in_data_.global_data = out_data_.global_data;  // handed back with every later command
  return Send(PF_Cmd_PARAMS_SETUP);
}

PF_Err SimHost::Unload() { return Send(PF_Cmd_GLOBAL_SETDOWN); }

PF_Err SimHost::About() { return Send(PF_Cmd_ABOUT); }

PF_RenderRequest SimHost::WholeFrameRequest(const SimWorld& world) {
  PF_RenderRequest r{};
  r.rect = PF_LRect{0, 0, world.world().width, world.world().height};
  r.channel_mask = 0x0F;  // alpha, red, green, blue
  return r;
}

FrameResult SimHost::RenderFrame(SimWorld& input, SimWorld& output, int bitdepth) {
  return RenderFrame(input, output, bitdepth, WholeFrameRequest(output));
}

FrameResult SimHost::RenderFrame(SimWorld& input, SimWorld& output, int bitdepth,
                                 const PF_RenderRequest& request) {
  FrameResult r;
  std::memset(&r.pre_render_output, knobs_.pre_render_output_fill, sizeof r.pre_render_output);
  Frame frame{this, &input, &output, &r.log, {}, nullptr, nullptr};
  const FrameScope live(&frame);
  // Each frame has its own copy of the in-data, so frames may run at once.
  PF_InData in = in_data_;
  ApplyKnobs(in);
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(&frame);

  PF_PreRenderInput pre_in{};
  FillRenderInput(pre_in, request, bitdepth, knobs_.bitdepth_padding);
  PF_PreRenderCallbacks pre_cb{};
  pre_cb.checkout_layer = Callbacks::CheckoutLayer;
  PF_PreRenderExtra pre{&pre_in, &r.pre_render_output, &pre_cb};
  r.pre_render_err = Dispatch(PF_Cmd_SMART_PRE_RENDER, &in, &pre);
  if (r.pre_render_err != PF_Err_NONE) return r;

  PF_SmartRenderInput sr_in{};
  FillRenderInput(sr_in, request, bitdepth, knobs_.bitdepth_padding);
  PF_SmartRenderCallbacks sr_cb{};
  sr_cb.checkout_layer_pixels = Callbacks::CheckoutLayerPixels;
  sr_cb.checkin_layer_pixels = Callbacks::CheckinLayerPixels;
  sr_cb.checkout_output = Callbacks::CheckoutOutput;
  PF_SmartRenderExtra sr{&sr_in, &sr_cb};
  r.rendered = true;
  r.render_err = Dispatch(PF_Cmd_SMART_RENDER, &in, &sr);
  return r;
}

const unsigned char* SimHost::HandleBlock(PF_Handle h) const {
  auto it = live_.find(h);
  return it == live_.end() ? nullptr : static_cast<const unsigned char*>(it->second->master);
}

std::size_t SimHost::HandleSize(PF_Handle h) const {
  auto it = live_.find(h);
  return it == live_.end() ? 0 : it->second->size;
}

}  // namespace fendri::sim
