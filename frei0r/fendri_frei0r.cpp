// The effect as a frei0r filter: RGBA8888 frames, no parameters, one
// instance per frame size. Each frame goes through the core's 8-bit rule, so
// it gives the same bytes as the module at 8 bits, in red-green-blue-alpha
// order.
// The header declares the API without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "resources/fendri_identity.h"

namespace {

// Built once, the first time the plug-in is initialised, and only read from
// then on; the function-local static makes a second or concurrent f0r_init
// harmless.
const std::uint8_t* Table() {
  struct Storage {
    std::uint8_t bytes[fendri::kDivisionTableSize];
    Storage() { fendri::BuildDivisionTable(bytes); }
  };
  static const Storage storage;
  return storage.bytes;
}

// frei0r frames carry no stride: rows are contiguous, width * 4 bytes apart.
struct Instance {
  std::int32_t width;
  std::int32_t height;
  const std::uint8_t* table;
};

void Process(f0r_instance_t instance, const std::uint32_t* inframe, std::uint32_t* outframe) {
  const auto* self = static_cast<const Instance*>(instance);
  if (self == nullptr || inframe == nullptr || outframe == nullptr) return;
  const std::ptrdiff_t rowbytes = static_cast<std::ptrdiff_t>(self->width) * 4;
  fendri::RemoveBlackCopy(fendri::PixelLayout::kRgba8,
                          {inframe, rowbytes, self->width, self->height},
                          {outframe, rowbytes, self->width, self->height},
                          {0, 0, self->width, self->height}, self->table);
}

}  // namespace

extern "C" {

int f0r_init() {
  Table();
  return 1;
}

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = FENDRI_NAME;
  info->author = FENDRI_CATEGORY;
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = static_cast<int>(FENDRI_VERSION_MAJOR);
  info->minor_version = static_cast<int>(FENDRI_VERSION_MINOR);
  info->num_params = 0;
  info->explanation = FENDRI_DESCRIPTION;
}

// There are no parameters: every index is out of range and nothing is written.
void f0r_get_param_info(f0r_param_info_t*, int) {}
void f0r_set_param_value(f0r_instance_t, f0r_param_t, int) {}
void f0r_get_param_value(f0r_instance_t, f0r_param_t, int) {}

// Null for a size the pass cannot address: zero, or a frame whose byte count
// does not fit in a pointer difference.
f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  constexpr auto kMaxSide = static_cast<unsigned int>(std::numeric_limits<std::int32_t>::max());
  constexpr auto kMaxPixels = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 4;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  if (static_cast<std::uint64_t>(width) * height > kMaxPixels) return nullptr;
  return new (std::nothrow)
      Instance{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), Table()};
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_update(f0r_instance_t instance, double, const std::uint32_t* inframe,
                std::uint32_t* outframe) {
  Process(instance, inframe, outframe);
}

// Hosts that prefer the mixer form hand a filter its input as the first frame.
void f0r_update2(f0r_instance_t instance, double, const std::uint32_t* inframe1,
                 const std::uint32_t*, const std::uint32_t*, std::uint32_t* outframe) {
  Process(instance, inframe1, outframe);
}

}  // extern "C"
