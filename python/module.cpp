// The Python module `fendri`: the core's pass over numpy arrays. This file
// checks what a script hands over and turns it into a plan for the strided
// pass; the pixels themselves are the core's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "fendri_identity_derived.h"
#include "python/strided_pass.h"

namespace py = pybind11;

namespace fendri::python {
namespace {

// An Order lists these labels as the channels lie along an array's last axis, so a label's
// position in an Order is its index on that axis.
enum Channel { kRed, kGreen, kBlue, kAlpha };
using Order = std::array<Channel, 4>;
// The two orders a script can name are also the two the core's layouts come in, which is what lets
// PlanFor look up the channels of one in the other.
constexpr Order kRgbaOrder{kRed, kGreen, kBlue, kAlpha};
constexpr Order kArgbOrder{kAlpha, kRed, kGreen, kBlue};

// A thread's share of a frame is at least this many pixels: starting a
// thread costs about as much as the pass over them.
constexpr std::int64_t kPixelsPerThread = 65536;

enum class Depth { k8, k16, kFloat };

std::string Repr(const py::handle& value) { return py::repr(value).cast<std::string>(); }

// The comparison is Python's `==` on dtypes, so a uint16 array in the other byte order matches
// none of them and ends in the last error.
Depth DepthOf(const py::array& a, const char* what) {
  const py::dtype type = a.dtype();
  if (type.equal(py::dtype::of<std::uint8_t>())) return Depth::k8;
  if (type.equal(py::dtype::of<std::uint16_t>())) return Depth::k16;
  if (type.equal(py::dtype::of<float>())) return Depth::kFloat;
  // numpy makes float64 by default, so this case gets a message of its own that names the
  // conversion.
  if (type.equal(py::dtype::of<double>()))
    throw py::type_error(std::string(what) +
                         " is float64; expected float32, the precision of the pass in every "
                         "host (convert with .astype(numpy.float32))");
  throw py::type_error(std::string(what) + " has dtype " + Repr(type) +
                       "; expected uint8, uint16 or float32 in the machine's byte order");
}

std::string ShapeText(const py::array& a) { return Repr(a.attr("shape")); }

// Nothing is converted: a list is refused, and the result refers to the caller's own array, so
// that writes through an `out` checked here reach the caller's memory. `what` is the argument's
// name in the messages.
py::array PixelArray(const py::handle& value, const char* what) {
  if (!py::isinstance<py::array>(value))
    throw py::type_error(std::string(what) +
                         " must be a numpy.ndarray of shape (height, width, 4); got " +
                         Repr(py::type::handle_of(value)));
  auto a = py::reinterpret_borrow<py::array>(value);
  if (a.ndim() != 3 || a.shape(2) != 4)
    throw py::value_error(std::string(what) + " has shape " + ShapeText(a) +
                          "; expected (height, width, 4)");
  // StridedPlan keeps width and height as 32-bit integers and PlanFor casts to them without a
  // further check. Zero rows or columns are let through.
  constexpr auto kMaxSide = std::numeric_limits<std::int32_t>::max();
  if (a.shape(0) > kMaxSide || a.shape(1) > kMaxSide)
    throw py::value_error(std::string(what) + " has shape " + ShapeText(a) +
                          "; expected at most 2147483647 rows and columns");
  return a;
}

// Lowest and one past the highest byte address the array reaches.
std::pair<std::intptr_t, std::intptr_t> Extent(const py::array& a) {
  // Each axis moves one end only, by the sign of its stride. A uint8 array of shape (2, 3, 4) with
  // strides (-12, 4, 1) and data at address 112 starts as 112..113; the rows lower it to 100, the
  // pixels and channels raise it to 121 and 124, giving 24 bytes. An extent of 0 would turn the
  // reach round, so MayOverlap sorts out empty arrays first.
  auto low = reinterpret_cast<std::intptr_t>(a.data());
  auto high = low + a.itemsize();
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    const py::ssize_t reach = (a.shape(d) - 1) * a.strides(d);
    (reach < 0 ? low : high) += reach;
  }
  return {low, high};
}

// Shape and dtype are not compared, since OutputArray has already made them equal. The stride of
// an axis with a single element counts too; a difference there costs no more than a needless copy.
bool SameView(const py::array& a, const py::array& b) {
  if (a.data() != b.data()) return false;
  for (py::ssize_t d = 0; d < a.ndim(); ++d)
    if (a.strides(d) != b.strides(d)) return false;
  return true;
}

// Compares whole byte ranges, not elements: the left and right halves of one wide image interleave
// by rows and count as overlapping, which leads to a copy and not to a wrong result. The ranges
// are half-open, so arrays that merely touch do not overlap.
bool MayOverlap(const py::array& a, const py::array& b) {
  if (a.size() == 0 || b.size() == 0) return false;
  const auto [a_low, a_high] = Extent(a);
  const auto [b_low, b_high] = Extent(b);
  return a_low < b_high && b_low < a_high;
}

// True when no two elements share a byte: each stride, smallest first,
// steps over everything the smaller ones reach.
bool ElementsApart(const py::array& a) {
  // Packed uint8 of shape (2, 3, 4) sorts to (1, 4), (4, 3), (12, 2), and the reach grows from 1
  // to 4, 12 and 24 with no stride below it. An array broadcast over its rows has stride 0 there,
  // which is less than the item size, and fails.
  std::array<std::pair<py::ssize_t, py::ssize_t>, 3> dims{};  // |stride|, extent
  for (py::ssize_t d = 0; d < 3; ++d) {
    const py::ssize_t n = a.shape(d);
    // A stride is never taken along an axis of one element, so it is set to 0 and the axis skipped
    // below. The sign does not matter to sharing, hence the absolute value.
    dims[static_cast<std::size_t>(d)] = {n > 1 ? std::abs(a.strides(d)) : 0, n};
  }
  std::sort(dims.begin(), dims.end());
  py::ssize_t reach = a.itemsize();
  for (const auto& [stride, n] : dims) {
    if (n <= 1) continue;
    if (stride < reach) return false;
    reach = stride * n;
  }
  return true;
}

py::array OutputArray(const py::handle& value, const py::array& pixels) {
  if (value.is_none()) {
    // The new array is C-contiguous and its memory is not initialised; the pass writes every pixel
    // of it.
    return py::array(pixels.dtype(), {pixels.shape(0), pixels.shape(1), py::ssize_t{4}});
  }
  py::array out = PixelArray(value, "out");
  if (!out.dtype().equal(pixels.dtype()))
    throw py::type_error("out has dtype " + Repr(out.dtype()) + "; expected pixels' dtype " +
                         Repr(pixels.dtype()));
  if (out.shape(0) != pixels.shape(0) || out.shape(1) != pixels.shape(1))
    throw py::value_error("out has shape " + ShapeText(out) + "; expected pixels' shape " +
                          ShapeText(pixels));
  if (!out.writeable()) throw py::value_error("out is read-only; expected a writeable array");
  // Bands write their rows at the same time, so elements that share bytes would end up with
  // whichever result came last.
  if (!ElementsApart(out))
    throw py::value_error("out has elements that share memory (strides " +
                          Repr(out.attr("strides")) +
                          "); expected an array whose every channel has bytes of its own");
  return out;
}

// The match is exact: 'RGBA' is refused.
Order OrderNamed(const std::string& name) {
  if (name == "rgba") return kRgbaOrder;
  if (name == "argb") return kArgbOrder;
  throw py::value_error("order is " + Repr(py::str(name)) + "; expected 'rgba' or 'argb'");
}

// For uint16 the full scale alone picks the layout, whatever the order, and PlanFor's channel map
// makes up the difference. A bad full_scale is refused for the other depths as well, though they
// do not use it.
PixelLayout LayoutFor(Depth depth, const Order& order, int full_scale) {
  if (full_scale != 65535 && full_scale != 32768)
    throw py::value_error("full_scale is " + std::to_string(full_scale) +
                          "; expected 65535 or 32768");
  const bool argb = order == kArgbOrder;
  switch (depth) {
    case Depth::k8: return argb ? PixelLayout::kArgb8 : PixelLayout::kRgba8;
    // The core has each 16-bit scale in one channel order; the other order
    // goes through it with its channels rearranged.
    case Depth::k16: return full_scale == 32768 ? PixelLayout::kArgb16 : PixelLayout::kRgba16;
    case Depth::kFloat: return argb ? PixelLayout::kArgbFloat : PixelLayout::kRgbaFloat;
  }
  return PixelLayout::kRgba8;
}

// Tells the order the core works in, which for uint16 can differ from the order the script named.
bool IsArgb(PixelLayout layout) {
  return layout == PixelLayout::kArgb8 || layout == PixelLayout::kArgb16 ||
         layout == PixelLayout::kArgbFloat;
}

StridedPlan PlanFor(const py::array& pixels, const Order& order, int full_scale) {
  StridedPlan plan{LayoutFor(DepthOf(pixels, "pixels"), order, full_scale), {},
                   static_cast<std::int32_t>(pixels.shape(1)),
                   static_cast<std::int32_t>(pixels.shape(0))};
  // For uint16 in 'rgba' order at 32768 the layout is kArgb16, and alpha, red, green, blue are
  // found at 3, 0, 1, 2. When both orders agree the map is 0, 1, 2, 3, which CoreTakesRows
  // requires before rows go to the core ungathered. The search cannot miss, as both orders hold
  // all four channels.
  const Order& core = IsArgb(plan.layout) ? kArgbOrder : kRgbaOrder;
  for (int j = 0; j < 4; ++j)
    plan.image_channel[j] = static_cast<int>(
        std::find(order.begin(), order.end(), core[static_cast<std::size_t>(j)]) -
        order.begin());
  return plan;
}

unsigned UsableCpus() {
#ifdef __linux__
  cpu_set_t set;
  // The affinity mask counts the CPUs this process may run on, which can be fewer than the machine
  // has. If the call fails, the general count below is used.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  // hardware_concurrency returns 0 when the count is not known.
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned Bands(std::optional<int> threads, const StridedPlan& plan) {
  if (threads && *threads < 1)
    throw py::value_error("threads is " + std::to_string(*threads) +
                          "; expected 1 or more, or None for every CPU the process may use");
  // Multiplied in 64 bits, since two 32-bit sides can exceed 32 bits. A 1920 by 1080 frame has
  // 2073600 pixels and allows 31 bands; a small or empty one still gets 1. RunStrided further
  // limits the bands to the number of rows.
  const std::int64_t by_size =
      std::max<std::int64_t>(1, std::int64_t{plan.width} * plan.height / kPixelsPerThread);
  const unsigned wanted = threads ? static_cast<unsigned>(*threads) : UsableCpus();
  return static_cast<unsigned>(std::min<std::int64_t>(wanted, by_size));
}

// The pointer is borrowed, so the array has to stay alive through the pass. It addresses pixel (0,
// 0), which is not the lowest byte when a stride is negative.
StridedImage ImageOf(const py::array& a) {
  // The pass writes only through the output, which was checked writeable.
  return StridedImage{static_cast<unsigned char*>(const_cast<void*>(a.data())), a.strides(0),
                      a.strides(1), a.strides(2)};
}

// All arguments are checked before any pixel is written, so a refused call leaves `out` as it was.
// When the caller passes `out`, that same array object is returned.
py::array RemoveBlackArray(const py::object& pixels_arg, const py::object& out_arg,
                           const std::string& order, int full_scale,
                           std::optional<int> threads) {
  py::array pixels = PixelArray(pixels_arg, "pixels");
  const StridedPlan plan = PlanFor(pixels, OrderNamed(order), full_scale);
  const unsigned bands = Bands(threads, plan);
  py::array out = OutputArray(out_arg, pixels);
  // The pass reads each row before writing it: only the very same view may
  // be read and written at once.
  if (MayOverlap(pixels, out) && !SameView(pixels, out)) pixels = pixels.attr("copy")();
  // Taken only after the possible copy, which gives `pixels` other data and strides.
  const StridedImage src = ImageOf(pixels), dst = ImageOf(out);
  {
    // No Python object may be touched in this block. The pass works on plain pointers and numbers,
    // while `pixels` and `out` hold the memory from outside; the lock is taken again at the
    // block's end, also when RunStrided throws.
    py::gil_scoped_release unlocked;
    RunStrided(plan, src, dst, bands);
  }
  return out;
}

constexpr char kModuleDoc[] = R"(Fendri's black removal over numpy arrays.

For every pixel the effect takes the largest colour channel m, multiplies
alpha by it and divides the colours by it: black becomes transparent, dark
colours partly transparent, light on black a clean layer with alpha. The
pixels are those of the Fendri plug-ins (the same core, bit for bit).
)";

// The defaults and the 65,536 pixels repeat what PYBIND11_MODULE and kPixelsPerThread say, so text
// and code have to change together.
constexpr char kRemoveBlackDoc[] = R"(Removes black from `pixels`, a numpy array of shape (height, width, 4) and
dtype uint8, uint16 or float32, and returns the result.

out:        None for a new array; an array of the same shape and dtype to
            write into (it may be `pixels` itself: in place).
order:      'rgba' (the default) or 'argb', the module's own order: the
            order of the four channels along the last axis.
full_scale: the value of a full 16-bit channel: 65535 (the default, as the
            OpenFX plug-in has it) or 32768 (the module's scale). Only
            uint16 arrays use it.
threads:    the most threads to split the rows over; None for every CPU the
            process may use. A thread gets at least 65,536 pixels.

The rules are the core's, per depth (m is the largest of red, green, blue):
  uint8    alpha a*m/256 truncated; colours c*256/m truncated, at most 255,
           from the plug-ins' division table (black: all 0). Opaque white
           comes out with alpha 254.
  uint16   with full scale F: alpha a*m/F, colours c*F/m, both truncated
           (black: all 0). Values above F are outside the rule.
  float32  alpha a*m, unclamped; colours c/m when m > 0.00001, else 0. A NaN
           red makes alpha NaN and the colours 0.

  depth   input (r, g, b, a)         output (r, g, b, a)
  uint8   (200, 100, 50, 128)        (255, 128, 64, 100)
  uint16  (16384, 8192, 0, 32768)    (32768, 16384, 0, 16384) at F = 32768
  uint16  (32768, 16384, 0, 65535)   (65535, 32767, 0, 32768) at F = 65535
  float32 (0.5, 0.25, 0, 1)          (1, 0.5, 0, 0.5)

Any strides are taken (a crop, a flipped array, four channels of a wider
array): rows whose pixels lie packed in the core's channel order are passed
to the core as they are, others go through one row buffer per thread. An
`out` that overlaps `pixels` other than as the very same view gets a copy of
`pixels` first. The GIL is released during the pass.

Raises TypeError for an argument that is not a numpy array or has another
dtype (float64 included: convert with .astype(numpy.float32)), ValueError
for another shape, a read-only or self-overlapping `out`, or a bad order,
full_scale or threads.
)";

}  // namespace
}  // namespace fendri::python

// The name given here must match the built file's name, because Python's import looks for an init
// function named after the module.
PYBIND11_MODULE(fendri, m) {
  m.doc() = fendri::python::kModuleDoc;
  m.attr("__version__") = FENDRI_VERSION_STRING;
  // `pixels` and `out` may be given by position; the arguments after kw_only must be named. None
  // for `threads` becomes an empty optional through pybind11/stl.h.
  m.def("remove_black", &fendri::python::RemoveBlackArray, py::arg("pixels"),
        py::arg("out") = py::none(), py::kw_only(), py::arg("order") = "rgba",
        py::arg("full_scale") = 65535, py::arg("threads") = py::none(),
        fendri::python::kRemoveBlackDoc);
}
