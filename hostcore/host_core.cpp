/*
 * Drives one effect entry point from the host's side: it sends commands and answers the callbacks
 * the effect makes while a command runs. A Frame on the stack travels through the effect as
 * effect_ref, and the static callbacks cast it back to find that command's worlds. Load has to run
 * before a render that needs the effect's global data, because RenderFrame copies in_data_, where
 * Load stores it. A render sends the pre-render command first and the smart-render command only if
 * that succeeded.
 */
#include "hostcore/host_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace fendri::hostcore {

namespace {

// A handle is the address of a master pointer, which here heads its block.
struct HandleBlock {
  void* master;
  // The alignment makes the payload fit for any ordinary type. With 8-byte pointers and 16-byte
  // maximum alignment, data starts at offset 16 and the struct takes 32 bytes, so a 100-byte
  // handle allocates 132.
  alignas(std::max_align_t) unsigned char data[1];
};

PF_Handle NewHandle(A_u_longlong size) {
  // Keeps the sum below from wrapping into a small allocation. A size of zero still yields a
  // non-null handle, and the memory is not cleared.
  if (size > A_u_longlong{PTRDIFF_MAX} - sizeof(HandleBlock)) return nullptr;
  auto* block = static_cast<HandleBlock*>(std::malloc(sizeof(HandleBlock) + static_cast<std::size_t>(size)));
  if (block == nullptr) return nullptr;
  block->master = block->data;
  return &block->master;
}

void* LockHandle(PF_Handle handle) { return handle ? *handle : nullptr; }

void UnlockHandle(PF_Handle) {}  // blocks never move

// A null handle is accepted, since free ignores null.
void DisposeHandle(PF_Handle handle) {
  // The master pointer is the block's first member.
  std::free(reinterpret_cast<HandleBlock*>(handle));
}

const PF_ANSICallbacksSuite1* AnsiSuite() {
  // Built on the first call and kept for the life of the program, so a suite pointer stays valid
  // after its release and ReleaseSuite has nothing to do.
  static const PF_ANSICallbacksSuite1 suite = [] {
    PF_ANSICallbacksSuite1 s{};
    s.sprintf = &HostCore::AnsiSprintf;
    return s;
  }();
  return &suite;
}

// On failure the result is nonzero and *suite is left untouched.
SPErr AcquireSuite(const char* name, std::int32_t version, const void** suite) {
  if (name == nullptr || suite == nullptr || std::strcmp(name, kPFANSISuite) != 0 ||
      version != kPFANSISuiteVersion1)
    return 1;  // no such suite
  *suite = AnsiSuite();
  return 0;
}

SPErr ReleaseSuite(const char*, std::int32_t) { return 0; }

// Undoes the cast made when effect_ref was set. The result is valid only while that command runs,
// and a null ref gives null, which the callbacks check for.
HostCore::Frame* FrameOf(PF_ProgPtr ref) { return reinterpret_cast<HostCore::Frame*>(ref); }

// Both render inputs start with the request and the 16-bit depth.
template <typename Input>
void FillRenderInput(Input& input, const PF_RenderRequest& request, int bitdepth) {
  input.output_request = request;
  input.bitdepth = static_cast<A_short>(bitdepth);
}

}  // namespace

int HostCore::AnsiSprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer text is cut to PF_MAX_EFFECT_MSG_LEN characters plus the terminating zero, but n is
  // still the length the full text would have had.
  const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
  va_end(args);
  return n;
}

// entry_output_ is only the world Dispatch passes as the output argument; a smart render gets its
// real output from CheckoutOutput.
HostCore::HostCore(PF_EntryPointFunc entry) : entry_(entry), entry_output_(4, 2, 8) {
  utils_.copy = &HostCore::Copy;
  utils_.host_new_handle = NewHandle;
  utils_.host_lock_handle = LockHandle;
  utils_.host_unlock_handle = UnlockHandle;
  utils_.host_dispose_handle = DisposeHandle;
  basic_.AcquireSuite = AcquireSuite;
  basic_.ReleaseSuite = ReleaseSuite;
  pre_render_callbacks_.checkout_layer = &HostCore::CheckoutLayer;
  smart_render_callbacks_.checkout_layer_pixels = &HostCore::CheckoutLayerPixels;
  smart_render_callbacks_.checkin_layer_pixels = &HostCore::CheckinLayerPixels;
  smart_render_callbacks_.checkout_output = &HostCore::CheckoutOutput;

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
}

// The one parameter slot is null, so an effect can reach its input only through the checkout
// callbacks.
PF_Err HostCore::Dispatch(PF_Cmd cmd, PF_InData* in, void* extra) {
  PF_ParamDef* params[1] = {nullptr};
  return entry_(cmd, in, &out_data_, params, &entry_output_.world(), extra);
}

PF_Err HostCore::SendFrameCommand(PF_Cmd cmd, void* extra, HostWorld* input, HostWorld* output,
                                  void* layer) {
  Frame frame{this, input, output, layer, nullptr, nullptr};
  in_data_.effect_ref = reinterpret_cast<PF_ProgPtr>(&frame);
  const PF_Err err = Dispatch(cmd, &in_data_, extra);
  // The Frame dies on return, so its address must not stay behind in in_data_.
  in_data_.effect_ref = nullptr;
  return err;
}

PF_Err HostCore::Load() {
  // Cleared first so that a setup that stores nothing does not pass on a value from an earlier
  // load.
  out_data_.global_data = nullptr;
  PF_Err err = SendFrameCommand(PF_Cmd_GLOBAL_SETUP, nullptr, nullptr, nullptr, nullptr);
  if (err != PF_Err_NONE) return err;
  in_data_.global_data = out_data_.global_data;  // handed back with every later command
  return SendFrameCommand(PF_Cmd_PARAMS_SETUP, nullptr, nullptr, nullptr, nullptr);
}

PF_Err HostCore::Unload() {
  return SendFrameCommand(PF_Cmd_GLOBAL_SETDOWN, nullptr, nullptr, nullptr, nullptr);
}

PF_Err HostCore::About() { return SendFrameCommand(PF_Cmd_ABOUT, nullptr, nullptr, nullptr, nullptr); }

PF_RenderRequest HostCore::WholeFrameRequest(const HostWorld& world) {
  PF_RenderRequest r{};
  r.rect = PF_LRect{0, 0, world.world().width, world.world().height};
  r.channel_mask = 0x0F;  // alpha, red, green, blue
  return r;
}

RenderResult HostCore::RenderFrame(HostWorld& input, HostWorld& output, int bitdepth,
                                   const PF_RenderRequest& request, void* layer) {
  RenderResult r;
  // One Frame serves both commands. Its two handed-out worlds start as null, so Copy refuses to
  // run until both have been checked out.
  Frame frame{this, &input, &output, layer, nullptr, nullptr};
  // Each frame has its own copy of the in-data, so frames may run at once.
  PF_InData in = in_data_;
  in.effect_ref = reinterpret_cast<PF_ProgPtr>(&frame);

  PF_PreRenderInput pre_in{};
  FillRenderInput(pre_in, request, bitdepth);
  PF_PreRenderCallbacks pre_cb = pre_render_callbacks_;
  PF_PreRenderExtra pre{&pre_in, &r.pre_render_output, &pre_cb};
  r.pre_render_err = Dispatch(PF_Cmd_SMART_PRE_RENDER, &in, &pre);
  if (r.pre_render_err != PF_Err_NONE) return r;

  PF_SmartRenderInput sr_in{};
  FillRenderInput(sr_in, request, bitdepth);
  PF_SmartRenderCallbacks sr_cb = smart_render_callbacks_;
  PF_SmartRenderExtra sr{&sr_in, &sr_cb};
  // Says that the command was sent, not that it succeeded; render_err tells that.
  r.rendered = true;
  r.render_err = Dispatch(PF_Cmd_SMART_RENDER, &in, &sr);
  return r;
}

// Both rectangles are ignored: the copy starts at the top left corner of each world.
PF_Err HostCore::Copy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*) {
  Frame* f = FrameOf(ref);
  // Only from the input to the output world that this frame handed out.
  if (f == nullptr || f->input == nullptr || f->output == nullptr || src == nullptr ||
      src != f->handed_input || dst == nullptr || dst != f->handed_output ||
      f->input->bitdepth() != f->output->bitdepth())
    return PF_Err_BAD_CALLBACK_PARAM;
  if (src->data == nullptr || dst->data == nullptr) return PF_Err_NONE;  // nothing to copy
  if (f->input == f->output) return PF_Err_NONE;  // rendering in place: already there
  // Only the overlap is copied: a 100x50 input and an 80x60 output share 80x50 pixels, and the
  // output's last 10 rows keep their contents. Rows go one at a time because the two worlds may
  // space them differently.
  const std::int32_t w = std::min(src->width, dst->width);
  const std::int32_t rows = std::min(src->height, dst->height);
  const std::size_t bpp = BytesPerPixelForDepth(f->input->bitdepth());
  for (std::int32_t y = 0; y < rows && w > 0; ++y)
    std::memcpy(f->output->buffer().PixelAt(0, y), f->input->buffer().PixelAt(0, y),
                static_cast<std::size_t>(w) * bpp);
  return PF_Err_NONE;
}

PF_Err HostCore::CheckoutLayer(PF_ProgPtr ref, PF_ParamIndex, A_long, const PF_RenderRequest* req,
                               A_long, A_long, A_u_long, PF_CheckoutResult* result) {
  Frame* f = FrameOf(ref);
  if (f == nullptr || result == nullptr || req == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  const std::int32_t w = f->input ? f->input->world().width : 0;
  const std::int32_t h = f->input ? f->input->world().height : 0;
  *result = PF_CheckoutResult{};
  result->max_result_rect = PF_LRect{0, 0, w, h};
  // Clips the request to the input: {-10, 0, 50, 400} on a 100x80 world gives {0, 0, 50, 80}. The
  // maximum rectangle is the whole input whatever was asked for.
  result->result_rect = PF_LRect{std::max(req->rect.left, 0), std::max(req->rect.top, 0),
                                 std::min(req->rect.right, w), std::min(req->rect.bottom, h)};
  result->par = PF_RationalScale{1, 1};
  result->ref_width = w;
  result->ref_height = h;
  return PF_Err_NONE;
}

// Remembers the pointer it hands out, which Copy later compares with its source. Without an input
// it reports success with a null world, so the caller has to check the pointer.
PF_Err HostCore::CheckoutLayerPixels(PF_ProgPtr ref, A_long, PF_EffectWorld** pixels) {
  Frame* f = FrameOf(ref);
  if (f == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *pixels = f->handed_input = f->input ? &f->input->world() : nullptr;
  return PF_Err_NONE;
}

// handed_input stays set, so Copy still accepts the input after a check-in.
PF_Err HostCore::CheckinLayerPixels(PF_ProgPtr ref, A_long) {
  return FrameOf(ref) == nullptr ? PF_Err_BAD_CALLBACK_PARAM : PF_Err_NONE;
}

PF_Err HostCore::CheckoutOutput(PF_ProgPtr ref, PF_EffectWorld** output) {
  Frame* f = FrameOf(ref);
  if (f == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *output = f->handed_output = f->output ? &f->output->world() : nullptr;
  return PF_Err_NONE;
}

}  // namespace fendri::hostcore
