// Our own declarations of the host records, callbacks and constants the effect
// uses, laid out as the host lays them out on 64-bit Windows. Fixed-width types
// throughout: the host's 32-bit "long" stays 32-bit on Linux too, so the native
// build has the same layout and the same assertions hold on both.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using A_long = std::int32_t;
using A_u_long = std::uint32_t;
using A_short = std::int16_t;
using A_u_short = std::uint16_t;
using A_u_longlong = std::uint64_t;
using PF_Err = std::int32_t;
using PF_Cmd = std::int32_t;
using PF_ParamIndex = std::int32_t;
using PF_Field = std::int32_t;
using PF_ChannelMask = std::int32_t;
using PF_OutFlags = std::int32_t;
using PF_OutFlags2 = std::int32_t;
using PF_PixelFormat = std::uint32_t;
using PF_Fixed = std::int32_t;
using SPErr = std::int32_t;
using PF_Boolean = char;
using PF_Handle = void**;
// Left incomplete: the effect can only hold the pointer and hand it back as the first argument of
// the copy and checkout callbacks.
struct PF_ProgressInfo;  // opaque to the effect
using PF_ProgPtr = PF_ProgressInfo*;

// Commands.
enum : PF_Cmd {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  // The entry point has no case for this command and answers it with success.
  PF_Cmd_RENDER = 11,
  // The two smart commands carry a record in the entry point's extra argument: PF_PreRenderExtra
  // for this one, PF_SmartRenderExtra for the next.
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_RESERVED1 = 25,
};

// Error codes.
enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  // Also what the entry point returns for any exception that reaches it.
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  // About and ParamsSetup return this when either record pointer is null.
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

// Out-flag bits.
enum : PF_OutFlags {
  // Each flag is a single bit, so flags combine with |: PIX_INDEPENDENT and DEEP_COLOR_AWARE
  // together are 0x02000400.
  PF_OutFlag_KEEP_RESOURCE_OPEN = 0x00000001,
  PF_OutFlag_USE_OUTPUT_EXTENT = 0x00000040,
  PF_OutFlag_PIX_INDEPENDENT = 0x00000400,
  PF_OutFlag_PiPL_OVERRIDES_OUTDATA_OUTFLAGS = 0x00800000,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,
};
// A second set of bits for out_flags2, and the sets must not be mixed: 0x00000400 means smart
// render here but PIX_INDEPENDENT in PF_OutFlags.
enum : PF_OutFlags2 {
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x00000008,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x00000400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x00001000,
};

// The text reads from the lowest byte up, as a little-endian machine stores it: 0x62677261 lies in
// memory as 61 72 67 62, "argb".
enum : PF_PixelFormat {
  PF_PixelFormat_ARGB32 = 0x62677261,   // "argb"
  PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16"
  PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32"
};

// Does not count the terminating NUL, so return_msg is declared one longer, 256 bytes.
inline constexpr int PF_MAX_EFFECT_MSG_LEN = 255;
// Full scale of a 16-bit channel is 32768, not 65535. It does not fit a signed 16-bit integer, so
// channels must stay unsigned.
inline constexpr A_long PF_MAX_CHAN16 = 32768;
inline constexpr A_long PF_Stage_RELEASE = 3;
// Name and version together identify a suite, and the release call takes the same pair as the
// acquire. The version goes with the layout of PF_ANSICallbacksSuite1, so neither may change
// alone.
inline constexpr char kPFANSISuite[] = "PF ANSI Suite";
inline constexpr std::int32_t kPFANSISuiteVersion1 = 1;

struct PF_LRect {
  A_long left, top, right, bottom;
};
using PF_Rect = PF_LRect;

struct PF_Point {
  A_long h, v;
};

// The signs differ, so a plain num / den is done unsigned: -1 over 2 would give 2147483647.
// Convert both to a wider signed type or to floating point first.
struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

// Alpha comes first in all three pixel types, so data in RGBA order needs its channels moved, not
// just copied.
struct PF_Pixel8 {
  std::uint8_t alpha, red, green, blue;
};
using PF_Pixel = PF_Pixel8;
struct PF_Pixel16 {
  std::uint16_t alpha, red, green, blue;
};
using PF_FpShort = float;
// Float channels are not limited to 0..1; values outside that range are legal in a 32-bit world.
struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};

// One image as the host describes it. Pixel (x, y) lies at data + y * rowbytes + x * pixel size,
// where the pixel size is 4, 8 or 16 bytes for depths 8, 16 and 32. data is untyped because the
// pixel type follows from the depth, which the smart render records carry.
struct PF_EffectWorld {
  void* reserved0;
  void* reserved1;
  A_long world_flags;
  void* data;  // first pixel of the first row
  // The distance between rows in bytes, not pixels, and it may exceed the pixels' own size: 10
  // pixels at 8 bits take 40 bytes, yet the row may be 48. Multiply by the row number in 64 bits,
  // since 40000 rows of 64000 bytes overflow A_long.
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  void* platform_ref;
  A_long reserved_long1;
  void* reserved_long4;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_long2;
  A_long origin_x;
  A_long origin_y;
  A_long reserved_long3;
  A_long dephault;
};
using PF_LayerDef = PF_EffectWorld;

struct PF_ParamDef;  // never read by the effect

// Callbacks the effect calls. Only the named slots are used; the others are
// kept as untyped slots so that the record has the host's size.
using PF_CopyFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                               PF_Rect* src_r, PF_Rect* dst_r);
using PF_NewHandleFunc = PF_Handle (*)(A_u_longlong size);
using PF_LockHandleFunc = void* (*)(PF_Handle handle);
using PF_UnlockHandleFunc = void (*)(PF_Handle handle);
using PF_DisposeHandleFunc = void (*)(PF_Handle handle);

// Each callback is found by its position alone. Eight slots put copy at 64 and eleven more put
// host_new_handle at 160; a wrong count would make a call go through some other function's
// pointer.
struct PF_UtilCallbacks {
  void* slots_before_copy[8];  // begin_sampling ... convolve
  PF_CopyFunc copy;
  void* slots_before_handles[11];  // fill ... transform_world
  // The result is a handle, a pointer to a pointer. The memory itself is reached through
  // host_lock_handle, and the handle goes back through host_dispose_handle.
  PF_NewHandleFunc host_new_handle;
  PF_LockHandleFunc host_lock_handle;
  PF_UnlockHandleFunc host_unlock_handle;
  PF_DisposeHandleFunc host_dispose_handle;
  void* get_callback_addr;
  void* app;
  // Twenty pointers, 160 bytes, carry the offset from 208 to 368, where colorCB starts.
  void* ansi[20];     // the embedded ANSI block, not the ANSI suite
  void* colorCB[8];
  void* get_platform_data;
  void* host_get_handle_size;
  // Eleven pointers from 448 on, which brings get_pixel_data16 to 536.
  void* slots_after_handle_size[11];
  void* get_pixel_data16;
  A_long reserved[1];
};

// Unused by name, but its 22 pointers take 176 bytes and so fix the offset of utils in PF_InData.
struct PF_InteractCallbacks {
  void* slots[22];
};

// Only size and alignment matter. Without alignas(8) the byte array could start anywhere: src_snd
// would land at 348, right after total_sampL, instead of 352.
struct PF_SoundWorld {
  alignas(8) unsigned char opaque[32];
};

// Declared ahead because PF_InData holds a pointer to it before the definition below.
struct SPBasicSuite;

// What the host tells the effect with each command. The fields keep the host's order and widths,
// so one added, removed or resized moves those after it; the checks at the end of this header then
// stop the build.
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  // Identifies the call to the host; pass it on unchanged to the callbacks that ask for it.
  PF_ProgPtr effect_ref;
  A_long quality;
  A_short version_major;
  A_short version_minor;
  A_long serial_num;
  A_long appl_id;
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  // Times count units of 1/time_scale second: current_time 48 at time_scale 24 is two seconds.
  // checkout_layer takes its time, step and scale in the same units.
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  A_long in_flags;
  // The handle that global setup left in PF_OutData::global_data, carried over by the host for
  // later commands.
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  PF_SoundWorld src_snd;
  // The way to all suites: About builds its ANSI suite object from this pointer.
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

// What the effect answers. It is 408 bytes like PF_InData but laid out differently, so a size
// check cannot tell the two apart; global_data is at 40 here and at 312 there.
struct PF_OutData {
  A_u_long my_version;
  // Ends at offset 36, so four bytes of padding precede the 8-byte handle.
  char name[32];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  // About prints here through sprintf, which takes no length, so name, version and description
  // together must stay within 255 characters and the NUL.
  char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  A_long start_sampL;
  A_long dur_sampL;
  PF_SoundWorld dest_snd;
  PF_OutFlags2 out_flags2;
};

// Smart pre-render.
struct PF_RenderRequest {
  // Starts both smart input records and is also the request type checkout_layer takes, so a
  // request can be handed on by pointer.
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  // Spells out the gap after the one-byte flag, so that reserved starts at 28.
  char unused[3];
  A_long reserved[4];
};

// Declared at the newer hosts' sizes; the effect never copies these whole.
struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* gpu_data;
  A_long what_gpu;
  A_u_long device_index;
};

// Filled by checkout_layer. The same two rectangles, in the same order, open PF_PreRenderOutput.
struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  PF_Boolean solid;
  PF_Boolean reservedB[3];
  A_long ref_width;
  A_long ref_height;
  A_long reserved[6];
};

using PF_DeletePreRenderDataFunc = void (*)(void* pre_render_data);

// The effect's answer to the pre-render: the area it will produce and any data for the render that
// follows.
struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  A_short flags;
  // The host hands this pointer back in PF_SmartRenderInput::pre_render_data. It has to outlive
  // the pre-render call, and the function in the next field is what the host frees it with.
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

using PF_CheckoutLayerFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_ParamIndex index,
                                        A_long checkout_id, const PF_RenderRequest* req,
                                        A_long what_time, A_long time_step, A_u_long time_scale,
                                        PF_CheckoutResult* checkout_result);

struct PF_PreRenderCallbacks {
  PF_CheckoutLayerFunc checkout_layer;
  // Kept untyped, it only holds the record at two pointers.
  void* GuidMixInPtr;
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

// Smart render.
struct PF_SmartRenderInput {
  // Not interchangeable with PF_PreRenderInput although both begin alike: offset 48 holds
  // pre_render_data here and gpu_data there.
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  void* gpu_data;
  A_long what_gpu;
  A_u_long device_index;
};

using PF_CheckoutLayerPixelsFunc = PF_Err (*)(PF_ProgPtr effect_ref, A_long checkout_id,
                                              PF_EffectWorld** pixels);
using PF_CheckinLayerPixelsFunc = PF_Err (*)(PF_ProgPtr effect_ref, A_long checkout_id);
using PF_CheckoutOutputFunc = PF_Err (*)(PF_ProgPtr effect_ref, PF_EffectWorld** output);

// checkout_id is the number given to checkout_layer during pre-render, which ties the pixels to
// that request. Both checkouts return a pointer to a world the host owns.
struct PF_SmartRenderCallbacks {
  PF_CheckoutLayerPixelsFunc checkout_layer_pixels;
  PF_CheckinLayerPixelsFunc checkin_layer_pixels;
  PF_CheckoutOutputFunc checkout_output;
};

// Unlike PF_PreRenderExtra it has no output member: the result is written into the world that
// checkout_output returns.
struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// PICA suites.
using SPAcquireSuiteFunc = SPErr (*)(const char* name, std::int32_t version, const void** suite);
using SPReleaseSuiteFunc = SPErr (*)(const char* name, std::int32_t version);

// Only the first two entries have types, the others hold their places. Each successful
// AcquireSuite needs one ReleaseSuite; the protocol fuzzer compares the two counts after each
// command it sends.
struct SPBasicSuite {
  SPAcquireSuiteFunc AcquireSuite;
  SPReleaseSuiteFunc ReleaseSuite;
  void* IsEqual;
  void* AllocateBlock;
  void* FreeBlock;
  void* ReallocateBlock;
  void* Undefined;
};

// sprintf is C-variadic and must be called through a variadic type.
using PF_SprintfFunc = int (*)(char* buffer, const char* format, ...);

// Fifteen pointers before sprintf put it at 120, the one entry here that About calls.
struct PF_ANSICallbacksSuite1 {
  void* maths[15];  // atan ... tan
  PF_SprintfFunc sprintf;
  void* strcpy;
  void* asin;
  void* acos;
};

using PF_EntryPointFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                     PF_ParamDef* params[], PF_LayerDef* output, void* extra);

}  // extern "C"

// Layout checks against the host's 64-bit Windows records.
#define FENDRI_ABI(type, size, align) \
  static_assert(sizeof(type) == (size) && alignof(type) == (align), #type " layout")
// Size and alignment alone would miss two fields of equal width swapped, so the fields are checked
// by offset too. A failure names the field, as in "PF_InData.utils".
#define FENDRI_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)

// Pointers take 8 bytes in every offset below, so a 32-bit build fails here with a plain reason.
static_assert(sizeof(void*) == 8, "the host ABI declared here is the 64-bit one");
FENDRI_ABI(A_long, 4, 4);
FENDRI_ABI(A_u_longlong, 8, 8);
FENDRI_ABI(PF_Boolean, 1, 1);
FENDRI_ABI(PF_Handle, 8, 8);
FENDRI_ABI(PF_FpShort, 4, 4);

// The last field ends at 404, and 8-byte alignment rounds the size up to 408.
FENDRI_ABI(PF_InData, 408, 8);
FENDRI_AT(PF_InData, inter, 0);
FENDRI_AT(PF_InData, utils, 176);
FENDRI_AT(PF_InData, effect_ref, 184);
FENDRI_AT(PF_InData, quality, 192);
FENDRI_AT(PF_InData, version_major, 196);
FENDRI_AT(PF_InData, serial_num, 200);
FENDRI_AT(PF_InData, appl_id, 204);
FENDRI_AT(PF_InData, num_params, 208);
FENDRI_AT(PF_InData, reserved, 212);
FENDRI_AT(PF_InData, what_cpu, 216);
FENDRI_AT(PF_InData, what_fpu, 220);
FENDRI_AT(PF_InData, current_time, 224);
FENDRI_AT(PF_InData, time_step, 228);
FENDRI_AT(PF_InData, total_time, 232);
FENDRI_AT(PF_InData, local_time_step, 236);
FENDRI_AT(PF_InData, time_scale, 240);
FENDRI_AT(PF_InData, field, 244);
FENDRI_AT(PF_InData, shutter_angle, 248);
FENDRI_AT(PF_InData, width, 252);
FENDRI_AT(PF_InData, height, 256);
FENDRI_AT(PF_InData, extent_hint, 260);
FENDRI_AT(PF_InData, output_origin_x, 276);
FENDRI_AT(PF_InData, output_origin_y, 280);
FENDRI_AT(PF_InData, downsample_x, 284);
FENDRI_AT(PF_InData, downsample_y, 292);
FENDRI_AT(PF_InData, pixel_aspect_ratio, 300);
FENDRI_AT(PF_InData, in_flags, 308);
FENDRI_AT(PF_InData, global_data, 312);
FENDRI_AT(PF_InData, sequence_data, 320);
FENDRI_AT(PF_InData, frame_data, 328);
FENDRI_AT(PF_InData, start_sampL, 336);
FENDRI_AT(PF_InData, dur_sampL, 340);
FENDRI_AT(PF_InData, total_sampL, 344);
FENDRI_AT(PF_InData, src_snd, 352);
FENDRI_AT(PF_InData, pica_basicP, 384);
FENDRI_AT(PF_InData, pre_effect_source_origin_x, 392);
FENDRI_AT(PF_InData, pre_effect_source_origin_y, 396);
FENDRI_AT(PF_InData, shutter_phase, 400);

FENDRI_ABI(PF_OutData, 408, 8);
FENDRI_AT(PF_OutData, my_version, 0);
FENDRI_AT(PF_OutData, name, 4);
FENDRI_AT(PF_OutData, global_data, 40);
FENDRI_AT(PF_OutData, num_params, 48);
FENDRI_AT(PF_OutData, sequence_data, 56);
FENDRI_AT(PF_OutData, flat_sdata_size, 64);
FENDRI_AT(PF_OutData, frame_data, 72);
FENDRI_AT(PF_OutData, width, 80);
FENDRI_AT(PF_OutData, height, 84);
FENDRI_AT(PF_OutData, origin, 88);
FENDRI_AT(PF_OutData, out_flags, 96);
FENDRI_AT(PF_OutData, return_msg, 100);
FENDRI_AT(PF_OutData, start_sampL, 356);
FENDRI_AT(PF_OutData, dur_sampL, 360);
FENDRI_AT(PF_OutData, dest_snd, 368);
FENDRI_AT(PF_OutData, out_flags2, 400);
// Bytes 100 to 355, so start_sampL follows at 356 without a gap.
static_assert(sizeof(PF_OutData::return_msg) == 256);

// reserved ends at 548; four bytes of tail padding make 552.
FENDRI_ABI(PF_UtilCallbacks, 552, 8);
FENDRI_AT(PF_UtilCallbacks, slots_before_copy, 0);
FENDRI_AT(PF_UtilCallbacks, copy, 64);
FENDRI_AT(PF_UtilCallbacks, host_new_handle, 160);
FENDRI_AT(PF_UtilCallbacks, host_lock_handle, 168);
FENDRI_AT(PF_UtilCallbacks, host_unlock_handle, 176);
FENDRI_AT(PF_UtilCallbacks, host_dispose_handle, 184);
FENDRI_AT(PF_UtilCallbacks, get_callback_addr, 192);
FENDRI_AT(PF_UtilCallbacks, app, 200);
FENDRI_AT(PF_UtilCallbacks, ansi, 208);
FENDRI_AT(PF_UtilCallbacks, colorCB, 368);
FENDRI_AT(PF_UtilCallbacks, get_platform_data, 432);
FENDRI_AT(PF_UtilCallbacks, host_get_handle_size, 440);
FENDRI_AT(PF_UtilCallbacks, get_pixel_data16, 536);
FENDRI_AT(PF_UtilCallbacks, reserved, 544);

// The 4-byte fields at 16 and 72 are each followed by four bytes of padding, because a pointer
// comes next.
FENDRI_ABI(PF_EffectWorld, 120, 8);
FENDRI_AT(PF_EffectWorld, reserved0, 0);
FENDRI_AT(PF_EffectWorld, reserved1, 8);
FENDRI_AT(PF_EffectWorld, world_flags, 16);
FENDRI_AT(PF_EffectWorld, data, 24);
FENDRI_AT(PF_EffectWorld, rowbytes, 32);
FENDRI_AT(PF_EffectWorld, width, 36);
FENDRI_AT(PF_EffectWorld, height, 40);
FENDRI_AT(PF_EffectWorld, extent_hint, 44);
FENDRI_AT(PF_EffectWorld, platform_ref, 64);
FENDRI_AT(PF_EffectWorld, reserved_long1, 72);
FENDRI_AT(PF_EffectWorld, reserved_long4, 80);
FENDRI_AT(PF_EffectWorld, pix_aspect_ratio, 88);
FENDRI_AT(PF_EffectWorld, reserved_long2, 96);
FENDRI_AT(PF_EffectWorld, origin_x, 104);
FENDRI_AT(PF_EffectWorld, origin_y, 108);
FENDRI_AT(PF_EffectWorld, reserved_long3, 112);
FENDRI_AT(PF_EffectWorld, dephault, 116);

FENDRI_ABI(PF_Pixel8, 4, 1);
FENDRI_AT(PF_Pixel8, alpha, 0);
FENDRI_AT(PF_Pixel8, red, 1);
FENDRI_AT(PF_Pixel8, green, 2);
FENDRI_AT(PF_Pixel8, blue, 3);
FENDRI_ABI(PF_Pixel16, 8, 2);
FENDRI_AT(PF_Pixel16, alpha, 0);
FENDRI_AT(PF_Pixel16, red, 2);
FENDRI_AT(PF_Pixel16, green, 4);
FENDRI_AT(PF_Pixel16, blue, 6);
FENDRI_ABI(PF_PixelFloat, 16, 4);
FENDRI_AT(PF_PixelFloat, alpha, 0);
FENDRI_AT(PF_PixelFloat, red, 4);
FENDRI_AT(PF_PixelFloat, green, 8);
FENDRI_AT(PF_PixelFloat, blue, 12);
FENDRI_ABI(PF_LRect, 16, 4);
FENDRI_AT(PF_LRect, left, 0);
FENDRI_AT(PF_LRect, top, 4);
FENDRI_AT(PF_LRect, right, 8);
FENDRI_AT(PF_LRect, bottom, 12);

// With no pointer inside, alignment is 4 and size 44, which lets bitdepth follow directly at 44 in
// both input records.
FENDRI_ABI(PF_RenderRequest, 44, 4);
FENDRI_AT(PF_RenderRequest, rect, 0);
FENDRI_AT(PF_RenderRequest, field, 16);
FENDRI_AT(PF_RenderRequest, channel_mask, 20);
FENDRI_AT(PF_RenderRequest, preserve_rgb_of_zero_alpha, 24);
FENDRI_AT(PF_RenderRequest, unused, 25);
FENDRI_AT(PF_RenderRequest, reserved, 28);
FENDRI_ABI(PF_PreRenderExtra, 24, 8);
FENDRI_AT(PF_PreRenderExtra, input, 0);
FENDRI_AT(PF_PreRenderExtra, output, 8);
FENDRI_AT(PF_PreRenderExtra, cb, 16);
FENDRI_ABI(PF_PreRenderInput, 64, 8);
FENDRI_AT(PF_PreRenderInput, output_request, 0);
FENDRI_AT(PF_PreRenderInput, bitdepth, 44);
FENDRI_AT(PF_PreRenderInput, gpu_data, 48);
FENDRI_AT(PF_PreRenderInput, what_gpu, 56);
FENDRI_AT(PF_PreRenderInput, device_index, 60);
FENDRI_ABI(PF_PreRenderOutput, 56, 8);
FENDRI_AT(PF_PreRenderOutput, result_rect, 0);
FENDRI_AT(PF_PreRenderOutput, max_result_rect, 16);
FENDRI_AT(PF_PreRenderOutput, solid, 32);
FENDRI_AT(PF_PreRenderOutput, reserved, 33);
FENDRI_AT(PF_PreRenderOutput, flags, 34);
FENDRI_AT(PF_PreRenderOutput, pre_render_data, 40);
FENDRI_AT(PF_PreRenderOutput, delete_pre_render_data_func, 48);
FENDRI_ABI(PF_PreRenderCallbacks, 16, 8);
FENDRI_AT(PF_PreRenderCallbacks, checkout_layer, 0);
FENDRI_AT(PF_PreRenderCallbacks, GuidMixInPtr, 8);
// The six reserved longs run from 52 to 76; 4-byte alignment means no tail padding.
FENDRI_ABI(PF_CheckoutResult, 76, 4);
FENDRI_AT(PF_CheckoutResult, result_rect, 0);
FENDRI_AT(PF_CheckoutResult, max_result_rect, 16);
FENDRI_AT(PF_CheckoutResult, par, 32);
FENDRI_AT(PF_CheckoutResult, solid, 40);
FENDRI_AT(PF_CheckoutResult, reservedB, 41);
FENDRI_AT(PF_CheckoutResult, ref_width, 44);
FENDRI_AT(PF_CheckoutResult, ref_height, 48);
FENDRI_AT(PF_CheckoutResult, reserved, 52);

FENDRI_ABI(PF_SmartRenderExtra, 16, 8);
FENDRI_AT(PF_SmartRenderExtra, input, 0);
FENDRI_AT(PF_SmartRenderExtra, cb, 8);
FENDRI_ABI(PF_SmartRenderInput, 72, 8);
FENDRI_AT(PF_SmartRenderInput, output_request, 0);
FENDRI_AT(PF_SmartRenderInput, bitdepth, 44);
FENDRI_AT(PF_SmartRenderInput, pre_render_data, 48);
FENDRI_AT(PF_SmartRenderInput, gpu_data, 56);
FENDRI_AT(PF_SmartRenderInput, what_gpu, 64);
FENDRI_AT(PF_SmartRenderInput, device_index, 68);
FENDRI_ABI(PF_SmartRenderCallbacks, 24, 8);
FENDRI_AT(PF_SmartRenderCallbacks, checkout_layer_pixels, 0);
FENDRI_AT(PF_SmartRenderCallbacks, checkin_layer_pixels, 8);
FENDRI_AT(PF_SmartRenderCallbacks, checkout_output, 16);

FENDRI_ABI(SPBasicSuite, 56, 8);
FENDRI_AT(SPBasicSuite, AcquireSuite, 0);
FENDRI_AT(SPBasicSuite, ReleaseSuite, 8);
FENDRI_AT(SPBasicSuite, IsEqual, 16);
FENDRI_AT(SPBasicSuite, AllocateBlock, 24);
FENDRI_AT(SPBasicSuite, FreeBlock, 32);
FENDRI_AT(SPBasicSuite, ReallocateBlock, 40);
FENDRI_AT(SPBasicSuite, Undefined, 48);
// Nineteen pointers in all: fifteen, then sprintf and three more, 152 bytes.
FENDRI_ABI(PF_ANSICallbacksSuite1, 152, 8);
FENDRI_AT(PF_ANSICallbacksSuite1, sprintf, 120);
FENDRI_AT(PF_ANSICallbacksSuite1, strcpy, 128);
FENDRI_AT(PF_ANSICallbacksSuite1, asin, 136);
FENDRI_AT(PF_ANSICallbacksSuite1, acos, 144);

#undef FENDRI_ABI
#undef FENDRI_AT
