// Loads a Linux plug-in binary as a host on an older system does and renders
// one frame through it:
//   old_glibc_loader ofx BINARY OUT_DIR      an RGBA float frame, 97x61
//   old_glibc_loader frei0r BINARY OUT_DIR   an RGBA8888 frame, 256x256
// The frame given and the frame rendered are written to OUT_DIR/in.raw and
// OUT_DIR/out.raw, for the build machine to compare with the core.
//
// It is built against the old system's C library (tests/packaging/old_glibc_test.sh
// links it in a Debian 11 root) and uses nothing of the C++ runtime: only
// what that system itself gives a program is loaded before the plug-in. So no
// standard library containers here; the OpenFX host is the smallest one the
// plug-in accepts: properties in fixed tables, two clips, one image each.
#include <dlfcn.h>
#include <frei0r.h>
#include <gnu/libc-version.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ofx/ofx_api.h"

namespace {

using namespace fendri::ofx;

// Returns 1, the exit status for failure, so that a caller can report and leave in one statement.
int Fail(const char* what, const char* detail = "") {
  fprintf(stderr, "old_glibc_loader: %s%s\n", what, detail);
  return 1;
}

// Deterministic pixels: xorshift, and every fourth value an edge value.
uint32_t g_state = 2463534242u;
// The state must not be zero, as shifts and exclusive ors would keep it at zero for good. The seed
// is fixed, so each run draws the same sequence and the frame depends only on the order of the
// calls.
uint32_t Next() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 17;
  g_state ^= g_state << 5;
  return g_state;
}

bool WriteFile(const char* dir, const char* name, const void* data, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  const bool written = fwrite(data, 1, size, f) == size;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered data may reach the disk only then.
  return fclose(f) == 0 && written;
}

// ---- properties: name -> up to four values of one kind ----

constexpr int kMaxValues = 4, kMaxProps = 48, kNameSize = 96, kStringSize = 96;

// The kind of a value is not recorded: each kind has its own array and they share one count.
// Reading a property as another kind therefore succeeds and gives the zeros from Slot's memset.
struct Prop {
  char name[kNameSize];
  int count;
  int ints[kMaxValues];
  double doubles[kMaxValues];
  void* pointers[kMaxValues];
  char strings[kMaxValues][kStringSize];
};

// A zeroed set is an empty one. Entries are not removed or moved, so a Prop pointer, or a string
// inside one, stays valid as long as the set does.
struct PropSet {
  Prop props[kMaxProps];
  int count;
};

// A handle is the address of the set itself, so the two conversions are inverses and a null
// pointer stays null.
PropSet* Set(OfxPropertySetHandle h) { return reinterpret_cast<PropSet*>(h); }
OfxPropertySetHandle Handle(PropSet* s) { return reinterpret_cast<OfxPropertySetHandle>(s); }

// Null for a null set, a null name or a name not present; Read turns all three into
// kOfxStatErrUnknown.
Prop* Find(OfxPropertySetHandle h, const char* name) {
  PropSet* s = Set(h);
  if (s == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < s->count; ++i)
    if (strcmp(s->props[i].name, name) == 0) return &s->props[i];
  return nullptr;
}

// The property to write value `index` of, made when new; null when full.
Prop* Slot(OfxPropertySetHandle h, const char* name, int index) {
  // Refuses what the fixed arrays cannot hold: an index outside 0 to 3, or a name above 95
  // characters, which would leave no room for the terminator.
  if (index < 0 || index >= kMaxValues || strlen(name) >= kNameSize) return nullptr;
  Prop* p = Find(h, name);
  if (p == nullptr) {
    PropSet* s = Set(h);
    if (s->count == kMaxProps) return nullptr;
    p = &s->props[s->count++];
    memset(p, 0, sizeof *p);
    strcpy(p->name, name);
  }
  // The count only grows. Writing index 2 of a new property makes it 3, and values 0 and 1 then
  // read as zero.
  if (index >= p->count) p->count = index + 1;
  return p;
}

// The property to read value `index` of, or the status saying why not.
OfxStatus Read(OfxPropertySetHandle h, const char* name, int index, Prop** p) {
  *p = Find(h, name);
  if (*p == nullptr) return kOfxStatErrUnknown;
  return index >= 0 && index < (*p)->count ? kOfxStatOK : kOfxStatErrBadIndex;
}

OfxStatus SetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  Prop* p = Slot(h, n, i);
  if (p == nullptr) return kOfxStatErrValue;
  p->pointers[i] = v;
  return kOfxStatOK;
}
OfxStatus SetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  Prop* p = Slot(h, n, i);
  // A string that does not fit is refused whole and not cut short, so what a reader gets back is
  // what was written.
  if (p == nullptr || v == nullptr || strlen(v) >= kStringSize) return kOfxStatErrValue;
  strcpy(p->strings[i], v);
  return kOfxStatOK;
}
OfxStatus SetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  Prop* p = Slot(h, n, i);
  if (p == nullptr) return kOfxStatErrValue;
  p->doubles[i] = v;
  return kOfxStatOK;
}
OfxStatus SetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  Prop* p = Slot(h, n, i);
  if (p == nullptr) return kOfxStatErrValue;
  p->ints[i] = v;
  return kOfxStatOK;
}
// Goes value by value through SetInt, so the limit of four holds here too. With five values, the
// first four are stored before the fifth is refused.
OfxStatus SetIntN(OfxPropertySetHandle h, const char* n, int count, const int* v) {
  for (int i = 0; i < count; ++i)
    if (SetInt(h, n, i, v[i]) != kOfxStatOK) return kOfxStatErrValue;
  return kOfxStatOK;
}
OfxStatus SetStringN(OfxPropertySetHandle h, const char* n, int count, const char* const* v) {
  for (int i = 0; i < count; ++i)
    if (SetString(h, n, i, v[i]) != kOfxStatOK) return kOfxStatErrValue;
  return kOfxStatOK;
}
OfxStatus GetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  Prop* p = nullptr;
  const OfxStatus s = Read(h, n, i, &p);
  // On failure the caller's variable is left as it was; the other getters do the same.
  if (s == kOfxStatOK) *v = p->pointers[i];
  return s;
}
OfxStatus GetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  Prop* p = nullptr;
  const OfxStatus s = Read(h, n, i, &p);
  // Hands out the address of the stored text, not a copy, so a later SetString on the same value
  // changes what the caller sees.
  if (s == kOfxStatOK) *v = p->strings[i];
  return s;
}
OfxStatus GetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  Prop* p = nullptr;
  const OfxStatus s = Read(h, n, i, &p);
  if (s == kOfxStatOK) *v = p->doubles[i];
  return s;
}
OfxStatus GetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
  Prop* p = nullptr;
  const OfxStatus s = Read(h, n, i, &p);
  if (s == kOfxStatOK) *v = p->ints[i];
  return s;
}
OfxStatus GetIntN(OfxPropertySetHandle h, const char* n, int count, int* v) {
  for (int i = 0; i < count; ++i)
    if (GetInt(h, n, i, &v[i]) != kOfxStatOK) return kOfxStatErrBadIndex;
  return kOfxStatOK;
}
// Fills the suite entries this host does not provide, so that a plug-in calling one gets a status
// and does not jump through a null pointer.
OfxStatus Unsupported() { return kOfxStatErrUnsupported; }

// ---- the effect, its clips and their images ----

constexpr int kWidth = 97, kHeight = 61;

// The pixels lie inside the object: 97 x 61 x 4 floats, 94,672 bytes. RenderOfx takes the size of
// the raw files from this array.
struct Clip {
  const char* name;
  PropSet props;  // what the plug-in defines
  PropSet image;  // the one image it is handed
  float pixels[kWidth * kHeight * 4];
};

struct Effect {
  PropSet props;
  // The order is relied on: RenderOfx fills clip 0 as the source and writes clip 1 out as the
  // rendered frame.
  Clip clips[2] = {{kOfxImageEffectSimpleSourceClipName, {}, {}, {}},
                   {kOfxImageEffectOutputClipName, {}, {}, {}}};
  int images_out = 0;  // fetched and not yet released
};

Effect* EffectOf(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }
Clip* ClipOf(OfxImageClipHandle h) { return reinterpret_cast<Clip*>(h); }

Clip* Named(OfxImageEffectHandle h, const char* name) {
  // The search covers just the two clips built into the effect, so a plug-in that defines or asks
  // for any other name is refused.
  for (Clip& c : EffectOf(h)->clips)
    if (name != nullptr && strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

OfxStatus GetPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
  *props = Handle(&EffectOf(h)->props);
  return kOfxStatOK;
}
OfxStatus ClipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
  Clip* c = Named(h, name);
  if (c == nullptr) return kOfxStatErrValue;
  *props = Handle(&c->props);
  return kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  Clip* c = Named(h, name);
  if (c == nullptr) return kOfxStatErrBadHandle;
  *clip = reinterpret_cast<OfxImageClipHandle>(c);
  // The property set is optional for the caller, while the clip handle is written whenever the
  // name is known.
  if (props != nullptr) *props = Handle(&c->props);
  return kOfxStatOK;
}

// Both are static and begin with empty property sets. The describe actions see g_effect and the
// instance actions g_instance; nothing here copies what was defined on the first to the second.
Effect g_effect;  // instances are made in g_instance; this one is the descriptor
Effect g_instance;

OfxStatus ClipGetImage(OfxImageClipHandle clip, OfxTime, const OfxRectD*,
                       OfxPropertySetHandle* image) {
  // Time and region are ignored, as there is one image per clip. Repeated fetches return the same
  // handle, so only the counter tells how often it went out.
  ++g_instance.images_out;
  *image = Handle(&ClipOf(clip)->image);
  return kOfxStatOK;
}
OfxStatus ClipReleaseImage(OfxPropertySetHandle) {
  // The handle is not looked at, so this checks the balance and not the identity: two fetches and
  // one release leave 1, which RenderOfx reports.
  --g_instance.images_out;
  return kOfxStatOK;
}
int NotAborted(OfxImageEffectHandle) { return 0; }

// The entries are matched by position with the members of the suite struct, so their order must
// follow its declaration.
const OfxPropertySuiteV1 kPropertySuite = {
    SetPointer, SetString, SetDouble, SetInt,
    [](OfxPropertySetHandle, const char*, int, void* const*) { return Unsupported(); },
    SetStringN,
    [](OfxPropertySetHandle, const char*, int, const double*) { return Unsupported(); },
    SetIntN, GetPointer, GetString, GetDouble, GetInt,
    [](OfxPropertySetHandle, const char*, int, void**) { return Unsupported(); },
    [](OfxPropertySetHandle, const char*, int, char**) { return Unsupported(); },
    [](OfxPropertySetHandle, const char*, int, double*) { return Unsupported(); },
    GetIntN,
    [](OfxPropertySetHandle, const char*) { return Unsupported(); },
    [](OfxPropertySetHandle h, const char* n, int* d) {
      // The dimension is the highest index written plus one, as Slot keeps it.
      Prop* p = Find(h, n);
      if (p == nullptr) return kOfxStatErrUnknown;
      *d = p->count;
      return kOfxStatOK;
    }};

// Also matched by position. Parameters, regions of definition and image memory are refused, so the
// plug-in has to render without them.
const OfxImageEffectSuiteV1 kEffectSuite = {
    GetPropertySet,
    [](OfxImageEffectHandle, OfxParamSetHandle*) { return Unsupported(); },
    ClipDefine,
    ClipGetHandle,
    [](OfxImageClipHandle c, OfxPropertySetHandle* p) {
      *p = Handle(&ClipOf(c)->props);
      return kOfxStatOK;
    },
    ClipGetImage,
    ClipReleaseImage,
    [](OfxImageClipHandle, OfxTime, OfxRectD*) { return Unsupported(); },
    NotAborted,
    [](OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return Unsupported(); },
    [](OfxImageMemoryHandle) { return Unsupported(); },
    [](OfxImageMemoryHandle, void**) { return Unsupported(); },
    [](OfxImageMemoryHandle) { return Unsupported(); }};

// This host describes nothing about itself: no code here fills the set, so a property the plug-in
// looks up in it is unknown unless the plug-in wrote it.
PropSet g_host_props;

// No multi-thread suite: the plug-in renders on the calling thread.
const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
  // Only version 1 of the two suites exists here. Null is the answer for anything else, the
  // multi-thread suite included.
  if (version != 1) return nullptr;
  if (strcmp(name, kOfxPropertySuite) == 0) return &kPropertySuite;
  if (strcmp(name, kOfxImageEffectSuite) == 0) return &kEffectSuite;
  return nullptr;
}

OfxHost g_host = {Handle(&g_host_props), FetchSuite};

// Three remainders out of eight give special values. Colour may exceed 1, up to 1 + 255/16 =
// 16.9375, while alpha stays within 0 to 1. The rest use the top 24 bits over 2^24, which a float
// holds exactly and which stays below 1.
float EdgeOrRandom(bool alpha) {
  const uint32_t r = Next();
  switch (r % 8) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return alpha ? 0.0f : 1.0f + static_cast<float>(r >> 24) / 16.0f;
    default: return static_cast<float>(r >> 8) / 16777216.0f;
  }
}

// The output starts at -1 in every channel, so pixels the plug-in did not write can be told apart
// in out.raw.
void OfferImage(Clip& c, bool source) {
  PropSet* image = &c.image;
  const int bounds[4] = {0, 0, kWidth, kHeight};
  SetPointer(Handle(image), kOfxImagePropData, 0, c.pixels);
  SetIntN(Handle(image), kOfxImagePropBounds, 4, bounds);
  // 97 x 16 = 1552 bytes, with no padding. The positive step means that the first row in memory is
  // y = 0.
  SetInt(Handle(image), kOfxImagePropRowBytes, 0, kWidth * 4 * sizeof(float));
  SetString(Handle(image), kOfxImageEffectPropPixelDepth, 0, kOfxBitDepthFloat);
  SetString(Handle(image), kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA);
  SetString(Handle(image), kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied);
  for (int i = 0; i < kWidth * kHeight * 4; ++i)
    c.pixels[i] = source ? EdgeOrRandom(i % 4 == 3) : -1.0f;
}

// Every action a host calls from load to unload, each of which must succeed.
OfxStatus Call(OfxPlugin* plugin, const char* action, Effect* effect, PropSet* in, PropSet* out) {
  const OfxStatus s = plugin->mainEntry(action, effect, Handle(in), Handle(out));
  if (s != kOfxStatOK && s != kOfxStatReplyDefault) fprintf(stderr, "%s: status %d\n", action, s);
  // A plug-in may leave an action to the host's default, which counts as success. Folding it into
  // kOfxStatOK lets the callers test a single value.
  return s == kOfxStatReplyDefault ? kOfxStatOK : s;
}

int RenderOfx(OfxPlugin* plugin, const char* out_dir) {
  // Static storage starts them zeroed, hence empty, and keeps these large tables off the stack.
  static PropSet in, out;
  plugin->setHost(&g_host);
  // The || runs the actions from left to right and stops at the first failure, so describe is not
  // reached when load fails. The host has to be set before either.
  if (Call(plugin, kOfxActionLoad, nullptr, nullptr, nullptr) != kOfxStatOK ||
      Call(plugin, kOfxActionDescribe, &g_effect, nullptr, nullptr) != kOfxStatOK)
    return Fail("load or describe failed");
  SetString(Handle(&in), kOfxImageEffectPropContext, 0, kOfxImageEffectContextFilter);
  if (Call(plugin, kOfxImageEffectActionDescribeInContext, &g_effect, &in, nullptr) != kOfxStatOK)
    return Fail("describe in context failed");
  // The label points into g_effect, which belongs to this program and not to the plug-in, so it
  // can still be printed after the unload action.
  char* label = nullptr;
  if (GetString(Handle(&g_effect.props), kOfxPropLabel, 0, &label) != kOfxStatOK)
    return Fail("no label described");
  SetString(Handle(&g_instance.props), kOfxImageEffectPropContext, 0, kOfxImageEffectContextFilter);
  OfferImage(g_instance.clips[0], true);
  OfferImage(g_instance.clips[1], false);
  const int window[4] = {0, 0, kWidth, kHeight};
  // Added to the set used for describe in context, so the context property is still in it when the
  // render receives it.
  SetDouble(Handle(&in), kOfxPropTime, 0, 0.0);
  SetIntN(Handle(&in), kOfxImageEffectPropRenderWindow, 4, window);
  // The order is the life of an instance: created, asked for its preferences, rendered, destroyed,
  // and only then is the plug-in unloaded. Both images were offered before, as the render fetches
  // them.
  if (Call(plugin, kOfxActionCreateInstance, &g_instance, nullptr, nullptr) != kOfxStatOK ||
      Call(plugin, kOfxImageEffectActionGetClipPreferences, &g_instance, &in, &out) != kOfxStatOK ||
      Call(plugin, kOfxImageEffectActionRender, &g_instance, &in, nullptr) != kOfxStatOK ||
      Call(plugin, kOfxActionDestroyInstance, &g_instance, nullptr, nullptr) != kOfxStatOK ||
      Call(plugin, kOfxActionUnload, nullptr, nullptr, nullptr) != kOfxStatOK)
    return Fail("an instance's action failed");
  // Tested after the last action, so an image released as late as destroy or unload still counts
  // as returned.
  if (g_instance.images_out != 0) return Fail("images fetched and not released");
  printf("OpenFX plug-in %s (\"%s\") rendered %dx%d float\n", plugin->pluginIdentifier, label,
         kWidth, kHeight);
  const size_t bytes = sizeof g_instance.clips[0].pixels;
  return WriteFile(out_dir, "in.raw", g_instance.clips[0].pixels, bytes) &&
                 WriteFile(out_dir, "out.raw", g_instance.clips[1].pixels, bytes)
             ? 0
             : Fail("cannot write the frames to ", out_dir);
}

int LoadOfx(void* module, const char* out_dir) {
  auto* count = reinterpret_cast<int (*)()>(dlsym(module, "OfxGetNumberOfPlugins"));
  auto* get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(module, "OfxGetPlugin"));
  if (count == nullptr || get == nullptr) return Fail("no OpenFX entry functions");
  // The plug-in is fetched only when the binary reports exactly one; any other number ends in the
  // failure below.
  OfxPlugin* plugin = count() == 1 ? get(0) : nullptr;
  if (plugin == nullptr || strcmp(plugin->pluginApi, kOfxImageEffectPluginApi) != 0 ||
      plugin->apiVersion != kOfxImageEffectPluginApiVersion)
    return Fail("not one image effect plug-in");
  return RenderOfx(plugin, out_dir);
}

// ---- frei0r ----

constexpr int kFrameSide = 256;

// F is the full function pointer type. dlsym gives an untyped address, so the signature is only as
// right as the one written at the call, and a missing name yields null.
template <typename F>
F Symbol(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

int LoadFrei0r(void* module, const char* out_dir) {
  auto* init = Symbol<int (*)()>(module, "f0r_init");
  auto* info = Symbol<void (*)(f0r_plugin_info_t*)>(module, "f0r_get_plugin_info");
  auto* construct = Symbol<f0r_instance_t (*)(unsigned, unsigned)>(module, "f0r_construct");
  auto* update = Symbol<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>(
      module, "f0r_update");
  auto* destruct = Symbol<void (*)(f0r_instance_t)>(module, "f0r_destruct");
  auto* deinit = Symbol<void (*)()>(module, "f0r_deinit");
  // All six are looked up and tested before the first is called, so an incomplete binary is turned
  // down without being started.
  if (!init || !info || !construct || !update || !destruct || !deinit)
    return Fail("frei0r functions missing");
  f0r_plugin_info_t about{};
  if (init() != 1) return Fail("f0r_init failed");
  info(&about);
  // The buffers below hold one 32-bit word per pixel with bytes in RGBA order, so a filter that
  // declares another colour model would misread them.
  if (about.color_model != F0R_COLOR_MODEL_RGBA8888) return Fail("not an RGBA8888 filter");
  // 262,144 bytes each, kept off the stack. The output starts as zeros.
  static uint32_t in[kFrameSide * kFrameSide], out[kFrameSide * kFrameSide];
  for (uint32_t& px : in) px = Next();
  f0r_instance_t instance = construct(kFrameSide, kFrameSide);
  if (instance == nullptr) return Fail("f0r_construct failed");
  update(instance, 0.0, in, out);
  // The instance goes before f0r_deinit, which ends the use of the library as a whole.
  destruct(instance);
  deinit();
  printf("frei0r filter %s rendered %dx%d RGBA8888\n", about.name, kFrameSide, kFrameSide);
  return WriteFile(out_dir, "in.raw", in, sizeof in) && WriteFile(out_dir, "out.raw", out, sizeof out)
             ? 0
             : Fail("cannot write the frames to ", out_dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: old_glibc_loader ofx|frei0r BINARY OUT_DIR");
  // Run where it was built: under the old root's own C library.
  char built[16];
  // The macros hold the version of the headers at build time, while gnu_get_libc_version reports
  // the library running now. Text such as "2.x" on both sides must match exactly.
  snprintf(built, sizeof built, "%d.%d", __GLIBC__, __GLIBC_MINOR__);
  if (strcmp(gnu_get_libc_version(), built) != 0) return Fail("built for glibc ", built);
  printf("glibc %s\n", gnu_get_libc_version());
  // RTLD_NOW resolves every function at once, so a symbol the old system lacks fails here with a
  // message and not in the middle of a render. RTLD_LOCAL keeps the plug-in's symbols from serving
  // libraries loaded later.
  void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return Fail("dlopen: ", dlerror());
  // The kind is compared only after the binary is loaded, so an unknown kind with a binary that
  // cannot be loaded reports the loading error.
  const int status = strcmp(argv[1], "ofx") == 0      ? LoadOfx(module, argv[3])
                     : strcmp(argv[1], "frei0r") == 0 ? LoadFrei0r(module, argv[3])
                                                      : Fail("no such kind: ", argv[1]);
  // The library is closed whether the render passed or not. A failed close makes the whole run
  // fail, even after a good render.
  return dlclose(module) == 0 ? status : Fail("dlclose: ", dlerror());
}
