/*
 * Plays the host side of OpenFX inside a test process, logging a plug-in's calls and noting its
 * misuse. The plug-in calls C function tables whose functions find the live SimHost through one
 * global pointer, check the handle against what that host has registered, then work on its
 * property sets. In the other direction SimHost builds argument sets, registers them, sends an
 * action and forgets them again. The order is LoadPlugin, Describe, DescribeInContext,
 * CreateInstance, renders, DestroyInstance, Unload. Knobs make chosen calls fail so that a
 * plug-in's error paths can be run.
 */
#include "ofxsim/ofx_sim_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fendri::ofxsim {
namespace {

using fendri::ofx::kOfxStatErrBadHandle;
using fendri::ofx::kOfxStatErrBadIndex;
using fendri::ofx::kOfxStatErrExists;
using fendri::ofx::kOfxStatErrUnknown;
using fendri::ofx::kOfxStatErrUnsupported;
using fendri::ofx::kOfxStatErrValue;
using fendri::ofx::kOfxStatOK;

// The suite functions are plain C callbacks without a user pointer, so they find their host here.
// The newest SimHost takes the slot, and a destructor clears it only if it still holds it.
SimHost* g_host = nullptr;
// Set only on threads that MultiThread starts, so that a nested multiThread call can be recognised
// and refused. Other threads keep false and report index 0.
thread_local bool t_in_worker = false;
thread_local unsigned int t_worker_index = 0;

const char* TypeName(Property::Type t) {
  switch (t) {
    case Property::Type::kInt: return "int";
    case Property::Type::kDouble: return "double";
    case Property::Type::kString: return "string";
    case Property::Type::kPointer: return "pointer";
  }
  return "?";
}

// ---- property suite -------------------------------------------------------

PropertySet* SetOf(OfxPropertySetHandle h, const char* fn, const char* name) {
  // The call is logged before the handle is checked, so a call on a bad handle still shows in the
  // log. The handle is looked up by address before anything is read through it; one whose set has
  // been forgotten, such as the arguments of a finished action, gives an error entry and null.
  SimHost* host = SimHost::Current();
  host->Record(std::string(fn) + " " + (name != nullptr ? name : "(null)"));
  if (!host->KnownSet(h)) {
    host->Error(std::string(fn) + " on an unknown property set, property " +
                (name != nullptr ? name : "(null)"));
    return nullptr;
  }
  return reinterpret_cast<PropertySet*>(h);
}

// Shared path of the typed setters. For strings, value is the C string itself; for the other types
// it points at the value. The first check that fails decides the status, and only misuse by the
// plug-in adds an error entry: a failure forced through fail_set does not.
OfxStatus SetValue(OfxPropertySetHandle h, const char* name, Property::Type type, int index,
                   const void* value, const char* fn) {
  SimHost* host = SimHost::Current();
  PropertySet* set = SetOf(h, fn, name);
  if (set == nullptr) return kOfxStatErrBadHandle;
  if (name == nullptr) return kOfxStatErrUnknown;
  if (auto it = host->knobs().fail_set.find(name); it != host->knobs().fail_set.end())
    return it->second;
  Property* p = nullptr;
  if (auto it = set->props.find(name); it != set->props.end()) p = &it->second;
  if (p == nullptr) {
    // Only an open set takes names it does not hold yet, and the first write fixes the type that
    // later writes must match.
    if (!set->open) {
      host->Error(std::string("set unknown property ") + name + " on " + set->what);
      return kOfxStatErrUnknown;
    }
    p = &set->props[name];
    p->type = type;
  }
  if (p->read_only) {
    host->Error(std::string("wrote read-only property ") + name + " on " + set->what);
    return kOfxStatErrValue;
  }
  if (p->type != type) {
    host->Error(std::string("set ") + name + " as " + TypeName(type) + ", it is " +
                TypeName(p->type));
    return kOfxStatErrUnknown;
  }
  // An index equal to the size appends, so an array grows without gaps: with two values held,
  // index 2 is taken and index 3 refused.
  if (index < 0 || static_cast<std::size_t>(index) > p->size()) return kOfxStatErrBadIndex;
  set->Set(name, type, index, value);
  return kOfxStatOK;
}

// Shared checks of the readers. A null result comes with its reason in *status. A missing property
// is reported by status alone, because a plug-in may probe for optional ones, while reading with
// the wrong type also adds an error entry.
const Property* GetProperty(OfxPropertySetHandle h, const char* name, Property::Type type,
                            const char* fn, OfxStatus* status) {
  SimHost* host = SimHost::Current();
  PropertySet* set = SetOf(h, fn, name);
  if (set == nullptr) {
    *status = kOfxStatErrBadHandle;
    return nullptr;
  }
  if (name == nullptr) {
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  if (auto it = host->knobs().fail_get.find(name); it != host->knobs().fail_get.end()) {
    *status = it->second;
    return nullptr;
  }
  const Property* p = set->Find(name);
  if (p == nullptr) {
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  if (p->type != type) {
    host->Error(std::string("read ") + name + " as " + TypeName(type) + ", it is " +
                TypeName(p->type));
    *status = kOfxStatErrUnknown;
    return nullptr;
  }
  *status = kOfxStatOK;
  return p;
}

// T picks the value vector at compile time and type is checked at run time, so the caller must
// pair them: int with kInt, double with kDouble, void* with kPointer, char* with kString.
template <typename T>
OfxStatus GetOne(OfxPropertySetHandle h, const char* name, Property::Type type, int index, T* out,
                 const char* fn) {
  OfxStatus s = kOfxStatOK;
  const Property* p = GetProperty(h, name, type, fn, &s);
  if (p == nullptr) return s;
  if (out == nullptr) {
    SimHost::Current()->Error(std::string(fn) + " with no place for the value");
    return kOfxStatErrValue;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= p->size()) return kOfxStatErrBadIndex;
  if constexpr (std::is_same_v<T, int>) *out = p->ints[static_cast<std::size_t>(index)];
  if constexpr (std::is_same_v<T, double>) *out = p->doubles[static_cast<std::size_t>(index)];
  if constexpr (std::is_same_v<T, void*>) *out = p->pointers[static_cast<std::size_t>(index)];
  // The pointer leads into the property's own storage and is good only until that string is
  // changed or its set destroyed; a caller that needs it longer must copy it.
  if constexpr (std::is_same_v<T, char*>)
    *out = const_cast<char*>(p->strings[static_cast<std::size_t>(index)].c_str());
  return kOfxStatOK;
}

// The count is checked first, so asking for 4 of 2 values writes nothing. Each value then goes
// through GetOne, which logs again under the same name: reading four bounds with propGetIntN adds
// five log entries.
template <typename T>
OfxStatus GetN(OfxPropertySetHandle h, const char* name, Property::Type type, int count, T* out,
               const char* fn) {
  OfxStatus s = kOfxStatOK;
  const Property* p = GetProperty(h, name, type, fn, &s);
  if (p == nullptr) return s;
  if (count < 0 || static_cast<std::size_t>(count) > p->size()) return kOfxStatErrBadIndex;
  for (int i = 0; i < count; ++i) {
    const OfxStatus one = GetOne(h, name, type, i, out + i, fn);
    if (one != kOfxStatOK) return one;
  }
  return kOfxStatOK;
}

// Passes the address of v, because SetValue reads every type but strings through a pointer to the
// value.
OfxStatus PropSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return SetValue(h, n, Property::Type::kPointer, i, &v, "propSetPointer");
}
OfxStatus PropSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  // Refused here because Set builds a std::string from the pointer. The attempt does not reach the
  // log.
  if (v == nullptr) return kOfxStatErrValue;
  return SetValue(h, n, Property::Type::kString, i, v, "propSetString");
}
OfxStatus PropSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return SetValue(h, n, Property::Type::kDouble, i, &v, "propSetDouble");
}
OfxStatus PropSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  return SetValue(h, n, Property::Type::kInt, i, &v, "propSetInt");
}
// Writes from index 0 upwards, so a failure partway leaves the earlier values in place, and old
// values past c stay. The log shows the single-value name once per element. The other N setters
// work the same way.
OfxStatus PropSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus s = PropSetPointer(h, n, i, v[i]); s != kOfxStatOK) return s;
  return kOfxStatOK;
}
OfxStatus PropSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus s = PropSetString(h, n, i, v[i]); s != kOfxStatOK) return s;
  return kOfxStatOK;
}
OfxStatus PropSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus s = PropSetDouble(h, n, i, v[i]); s != kOfxStatOK) return s;
  return kOfxStatOK;
}
OfxStatus PropSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  for (int i = 0; i < c; ++i)
    if (OfxStatus s = PropSetInt(h, n, i, v[i]); s != kOfxStatOK) return s;
  return kOfxStatOK;
}
OfxStatus PropGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  return GetOne(h, n, Property::Type::kPointer, i, v, "propGetPointer");
}
OfxStatus PropGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  return GetOne(h, n, Property::Type::kString, i, v, "propGetString");
}
OfxStatus PropGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  return GetOne(h, n, Property::Type::kDouble, i, v, "propGetDouble");
}
OfxStatus PropGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
  return GetOne(h, n, Property::Type::kInt, i, v, "propGetInt");
}
OfxStatus PropGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  return GetN(h, n, Property::Type::kPointer, c, v, "propGetPointerN");
}
OfxStatus PropGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  return GetN(h, n, Property::Type::kString, c, v, "propGetStringN");
}
OfxStatus PropGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  return GetN(h, n, Property::Type::kDouble, c, v, "propGetDoubleN");
}
OfxStatus PropGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
  return GetN(h, n, Property::Type::kInt, c, v, "propGetIntN");
}
OfxStatus PropReset(OfxPropertySetHandle h, const char* n) {
  return SetOf(h, "propReset", n) == nullptr ? kOfxStatErrBadHandle : kOfxStatErrUnsupported;
}
// Takes no expected type and does not consult fail_get. With a null count it only tells whether
// the property exists.
OfxStatus PropGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
  OfxStatus s = kOfxStatOK;
  PropertySet* set = SetOf(h, "propGetDimension", n);
  if (set == nullptr) return kOfxStatErrBadHandle;
  const Property* p = n != nullptr ? set->Find(n) : nullptr;
  if (p == nullptr) return kOfxStatErrUnknown;
  if (count != nullptr) *count = static_cast<int>(p->size());
  return s;
}

// The initialiser is positional, so the order must follow the members of OfxPropertySuiteV1.
const OfxPropertySuiteV1 kPropertySuite = {
    PropSetPointer,  PropSetString,   PropSetDouble,   PropSetInt,     PropSetPointerN,
    PropSetStringN,  PropSetDoubleN,  PropSetIntN,     PropGetPointer, PropGetString,
    PropGetDouble,   PropGetInt,      PropGetPointerN, PropGetStringN, PropGetDoubleN,
    PropGetIntN,     PropReset,       PropGetDimension,
};

// ---- image effect suite ---------------------------------------------------

OfxStatus GetPropertySet(OfxImageEffectHandle e, OfxPropertySetHandle* out) {
  // Serves descriptor, context and instance alike. The handle is checked before the knob, so a bad
  // one is noted even when a failure is forced.
  SimHost* host = SimHost::Current();
  host->Record("getPropertySet");
  SimEffect* effect = host->KnownEffect(e);
  if (effect == nullptr) {
    host->Error("getPropertySet on an unknown effect handle");
    return kOfxStatErrBadHandle;
  }
  if (host->knobs().get_property_set_status != kOfxStatOK)
    return host->knobs().get_property_set_status;
  *out = effect->props.handle();
  return kOfxStatOK;
}

OfxStatus GetParamSet(OfxImageEffectHandle, OfxParamSetHandle*) {
  SimHost::Current()->Record("getParamSet");
  return kOfxStatErrUnsupported;
}

// Only the context descriptor takes clips; defining one during plain describe is an error. A
// second define of the same name returns the existing set, which keeps earlier handles valid.
OfxStatus ClipDefine(OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* out) {
  SimHost* host = SimHost::Current();
  host->Record(std::string("clipDefine ") + (name ? name : "(null)"));
  SimEffect* effect = host->KnownEffect(e);
  if (effect == nullptr || effect->kind != SimEffect::Kind::kContext) {
    host->Error("clipDefine outside a context descriptor");
    return kOfxStatErrBadHandle;
  }
  if (host->knobs().clip_define_status != kOfxStatOK) return host->knobs().clip_define_status;
  if (name == nullptr || out == nullptr) return kOfxStatErrValue;
  auto& clip = effect->clips[name];
  if (clip == nullptr) {
    clip = std::make_unique<SimClip>();
    clip->name = name;
    clip->props.what = std::string("clip descriptor ") + name;
    clip->props.open = true;
    clip->props.SetString("OfxPropType", "OfxTypeClip", true);
    clip->props.SetString("OfxPropName", name, true);
    // The clip is held by unique_ptr, so its set keeps this address when the map grows, and the
    // registered pointer stays good.
    host->RegisterSet(&clip->props);
  }
  *out = clip->props.handle();
  return kOfxStatOK;
}

// Clips can be reached only on an instance, where CreateInstance put copies of the described ones.
// A name never defined gives kOfxStatErrUnknown without an error entry. The forced status is keyed
// by clip name, so the source can fail while the output works.
OfxStatus ClipGetHandle(OfxImageEffectHandle e, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  SimHost* host = SimHost::Current();
  host->Record(std::string("clipGetHandle ") + (name ? name : "(null)"));
  SimEffect* effect = host->KnownEffect(e);
  if (effect == nullptr || effect->kind != SimEffect::Kind::kInstance) {
    host->Error("clipGetHandle outside an instance");
    return kOfxStatErrBadHandle;
  }
  if (name == nullptr || clip == nullptr) return kOfxStatErrValue;
  if (auto it = host->knobs().clip_get_handle_status.find(name);
      it != host->knobs().clip_get_handle_status.end())
    return it->second;
  SimClip* c = host->InstanceClip(name);
  if (c == nullptr) return kOfxStatErrUnknown;
  *clip = reinterpret_cast<OfxImageClipHandle>(c);
  if (props != nullptr) *props = c->props.handle();
  return kOfxStatOK;
}

OfxStatus ClipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* out) {
  SimHost* host = SimHost::Current();
  host->Record("clipGetPropertySet");
  SimClip* clip = host->KnownClip(h);
  if (clip == nullptr) {
    host->Error("clipGetPropertySet on an unknown clip");
    return kOfxStatErrBadHandle;
  }
  *out = clip->props.handle();
  return kOfxStatOK;
}

// Time and region are ignored: a clip offers the same pixels at any time. The clip is found before
// logging because the entry carries its name.
OfxStatus ClipGetImage(OfxImageClipHandle h, OfxTime, const OfxRectD*, OfxPropertySetHandle* out) {
  SimHost* host = SimHost::Current();
  SimClip* clip = host->KnownClip(h);
  host->Record(std::string("clipGetImage ") + (clip ? clip->name : "(unknown)"));
  if (clip == nullptr) {
    host->Error("clipGetImage on an unknown clip");
    return kOfxStatErrBadHandle;
  }
  if (out == nullptr) return kOfxStatErrValue;
  return host->FetchImage(clip, out);
}

OfxStatus ClipReleaseImage(OfxPropertySetHandle h) {
  SimHost* host = SimHost::Current();
  host->Record("clipReleaseImage");
  return host->ReleaseImage(h);
}

OfxStatus ClipGetRegionOfDefinition(OfxImageClipHandle, OfxTime, OfxRectD*) {
  SimHost::Current()->Record("clipGetRegionOfDefinition");
  return kOfxStatErrUnsupported;
}

int Abort(OfxImageEffectHandle e) { return SimHost::Current()->Abort(e); }

OfxStatus ImageMemoryAlloc(OfxImageEffectHandle, std::size_t, OfxImageMemoryHandle*) {
  SimHost::Current()->Record("imageMemoryAlloc");
  return kOfxStatErrUnsupported;
}
// Fills two slots of the table below that share a signature, so the log cannot tell them apart.
OfxStatus ImageMemoryOther(OfxImageMemoryHandle) {
  SimHost::Current()->Record("imageMemory");
  return kOfxStatErrUnsupported;
}
OfxStatus ImageMemoryLock(OfxImageMemoryHandle, void**) {
  SimHost::Current()->Record("imageMemoryLock");
  return kOfxStatErrUnsupported;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    GetPropertySet,   GetParamSet,      ClipDefine,       ClipGetHandle,
    ClipGetPropertySet, ClipGetImage,   ClipReleaseImage, ClipGetRegionOfDefinition,
    Abort,            ImageMemoryAlloc, ImageMemoryOther, ImageMemoryLock,
    ImageMemoryOther,
};

// ---- multi-thread suite ---------------------------------------------------

OfxStatus MultiThread(OfxThreadFunctionV1* f, unsigned int n, void* arg) {
  return SimHost::Current()->MultiThread(f, n, arg);
}
OfxStatus NumCPUs(unsigned int* n) {
  SimHost* host = SimHost::Current();
  host->Record("multiThreadNumCPUs");
  if (host->knobs().num_cpus_status != kOfxStatOK) return host->knobs().num_cpus_status;
  *n = host->knobs().cpus;
  return kOfxStatOK;
}
OfxStatus ThreadIndex(unsigned int* index) {
  *index = t_in_worker ? t_worker_index : 0;
  return kOfxStatOK;
}
int IsSpawnedThread() {
  SimHost* host = SimHost::Current();
  host->Record("multiThreadIsSpawnedThread");
  // The knob claims a spawned thread without starting one, which makes the plug-in's render stay
  // on the calling thread. Real workers give 1 as well.
  return host->knobs().spawned_thread || t_in_worker ? 1 : 0;
}
OfxStatus MutexCreate(OfxMutexHandle*, int) { return kOfxStatErrUnsupported; }
OfxStatus MutexOther(const OfxMutexHandle) { return kOfxStatErrUnsupported; }

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    MultiThread, NumCPUs,    ThreadIndex, IsSpawnedThread, MutexCreate,
    MutexOther,  MutexOther, MutexOther,  MutexOther,
};

// Copies of the suites with their first member missing.
OfxPropertySuiteV1 g_broken_props = [] {
  OfxPropertySuiteV1 s = kPropertySuite;
  s.propSetPointer = nullptr;
  s.propSetString = nullptr;
  return s;
}();
OfxImageEffectSuiteV1 g_broken_effects = [] {
  OfxImageEffectSuiteV1 s = kImageEffectSuite;
  s.getPropertySet = nullptr;
  return s;
}();
OfxMultiThreadSuiteV1 g_broken_threads = [] {
  OfxMultiThreadSuiteV1 s = kMultiThreadSuite;
  s.multiThread = nullptr;
  return s;
}();

const void* FetchSuiteCallback(OfxPropertySetHandle host_props, const char* name, int version) {
  SimHost* host = SimHost::Current();
  // The suite call carries the host's own property set; a wrong one is noted, but the fetch still
  // goes ahead.
  if (host_props != host->host_props().handle()) host->Error("fetchSuite without the host's set");
  return host->FetchSuite(name, version);
}

}  // namespace

// ---- properties -----------------------------------------------------------

std::size_t Property::size() const {
  switch (type) {
    case Type::kInt: return ints.size();
    case Type::kDouble: return doubles.size();
    case Type::kString: return strings.size();
    case Type::kPointer: return pointers.size();
  }
  return 0;
}

// The unchecked write behind SetValue: it creates the property if needed, sets its type and
// ignores read_only, so the checks must come first. index must not be negative, as it is turned
// into std::size_t. A gap is filled with empty values: writing 7 at index 2 of an empty int
// property leaves 0, 0, 7.
void PropertySet::Set(const std::string& name, Property::Type type, int index, const void* value) {
  Property& p = props[name];
  p.type = type;
  const auto i = static_cast<std::size_t>(index);
  auto put = [i](auto& values, auto v) {
    if (values.size() <= i) values.resize(i + 1);
    values[i] = v;
  };
  switch (type) {
    case Property::Type::kInt: put(p.ints, *static_cast<const int*>(value)); break;
    case Property::Type::kDouble: put(p.doubles, *static_cast<const double*>(value)); break;
    case Property::Type::kString:
      put(p.strings, std::string(static_cast<const char*>(value)));
      break;
    case Property::Type::kPointer: put(p.pointers, *static_cast<void* const*>(value)); break;
  }
}

// This and the next three setters are the host's own way in. They replace the property outright,
// old values and type included, even when it was read-only; the plug-in's writes go through
// SetValue, which honours the mark.
void PropertySet::SetString(const std::string& name, const std::string& value, bool read_only) {
  Property& p = props[name];
  p = Property{};
  p.type = Property::Type::kString;
  p.strings = {value};
  p.read_only = read_only;
}
void PropertySet::SetInt(const std::string& name, std::vector<int> values, bool read_only) {
  Property& p = props[name];
  p = Property{};
  p.type = Property::Type::kInt;
  p.ints = std::move(values);
  p.read_only = read_only;
}
void PropertySet::SetDouble(const std::string& name, std::vector<double> values, bool read_only) {
  Property& p = props[name];
  p = Property{};
  p.type = Property::Type::kDouble;
  p.doubles = std::move(values);
  p.read_only = read_only;
}
void PropertySet::SetPointer(const std::string& name, void* value, bool read_only) {
  Property& p = props[name];
  p = Property{};
  p.type = Property::Type::kPointer;
  p.pointers = {value};
  p.read_only = read_only;
}
const Property* PropertySet::Find(const std::string& name) const {
  auto it = props.find(name);
  return it == props.end() ? nullptr : &it->second;
}
// A missing property, another type and an index past the end give the same empty result; use Find
// where the difference matters.
std::string PropertySet::String(const std::string& name, int index) const {
  const Property* p = Find(name);
  if (p == nullptr || p->type != Property::Type::kString ||
      static_cast<std::size_t>(index) >= p->strings.size())
    return "";
  return p->strings[static_cast<std::size_t>(index)];
}
// As with String, all failures look alike, so pass an otherwise that no real value takes when they
// must be told apart.
int PropertySet::Int(const std::string& name, int index, int otherwise) const {
  const Property* p = Find(name);
  if (p == nullptr || p->type != Property::Type::kInt ||
      static_cast<std::size_t>(index) >= p->ints.size())
    return otherwise;
  return p->ints[static_cast<std::size_t>(index)];
}

// Four channels at 1 byte each for byte depth, 2 for short and half, 4 for float. An unknown depth
// counts as 4 bytes, so SetImage can still allocate an image that declares a depth the plug-in
// should refuse.
std::size_t RgbaBytesPerPixel(const std::string& depth) {
  if (depth == "OfxBitDepthByte") return 4;
  if (depth == "OfxBitDepthShort") return 8;
  if (depth == "OfxBitDepthHalf") return 8;
  if (depth == "OfxBitDepthFloat") return 16;
  return 4;
}

// ---- the host -------------------------------------------------------------

SimHost* SimHost::Current() { return g_host; }

// Being current from here on lets the suite functions work before LoadPlugin. The descriptor
// announces tiles and multi-resolution but neither temporal clip access nor mixed clip depths. It
// has to be registered, or SetOf would refuse the plug-in's reads of it.
SimHost::SimHost(CountFunction count, PluginFunction get) : count_(count), get_(get) {
  g_host = this;
  host_props_.what = "host descriptor";
  host_props_.SetInt("OfxPropAPIVersion", {1, 4}, true);
  host_props_.SetString("OfxPropType", "OfxTypeImageEffectHost", true);
  host_props_.SetString("OfxPropName", "fendri.ofxsim", true);
  host_props_.SetString("OfxPropLabel", "Fendri test host", true);
  host_props_.SetInt("OfxImageEffectHostPropIsBackground", {1}, true);
  host_props_.SetInt("OfxImageEffectPropSupportsTiles", {1}, true);
  host_props_.SetInt("OfxImageEffectPropSupportsMultiResolution", {1}, true);
  host_props_.SetInt("OfxImageEffectPropTemporalClipAccess", {0}, true);
  host_props_.SetInt("OfxImageEffectPropMultipleClipDepths", {0}, true);
  RegisterSet(&host_props_);
  host_.host = host_props_.handle();
}

SimHost::~SimHost() {
  if (g_host == this) g_host = nullptr;
}

// Workers log at the same time, through abort for instance, so the lists need the lock. A
// std::mutex is not recursive: a method already holding it must push to the lists itself and not
// call Record or Error.
void SimHost::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}
void SimHost::Error(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(what);
}
// Returns a copy, so the caller's list stays stable while other threads go on logging.
std::vector<std::string> SimHost::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}
std::vector<std::string> SimHost::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}
// Matches by prefix: "clipGetImage" counts fetches from any clip, "clipGetImage Source" those from
// Source, and "propGetInt" also counts propGetIntN.
int SimHost::CallCount(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}
ImageCounts SimHost::images() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}
std::vector<unsigned int> SimHost::thread_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_requests_;
}
std::set<std::string> SimHost::fetched_suites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetched_suites_;
}

// The registry keeps bare addresses and owns nothing. A set must be registered before the plug-in
// uses its handle and forgotten before it is destroyed while the host lives on.
void SimHost::RegisterSet(PropertySet* set) {
  std::lock_guard<std::mutex> lock(mutex_);
  sets_.insert(set);
}
void SimHost::ForgetSet(PropertySet* set) {
  std::lock_guard<std::mutex> lock(mutex_);
  sets_.erase(set);
}
bool SimHost::KnownSet(OfxPropertySetHandle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sets_.count(reinterpret_cast<const PropertySet*>(h)) != 0;
}
// Compares the address with the effects the host owns before anything is read through it. It takes
// no lock, because those pointers are changed by the methods that drive the plug-in and not by the
// suite calls workers make.
SimEffect* SimHost::KnownEffect(OfxImageEffectHandle h) const {
  auto* e = reinterpret_cast<SimEffect*>(h);
  if (e != nullptr && (e == descriptor_.get() || e == context_.get() || e == instance_.get()))
    return e;
  return nullptr;
}
// Searches the instance only, since ClipGetHandle gives out no other clips; once the instance is
// destroyed, any clip handle is unknown.
SimClip* SimHost::KnownClip(OfxImageClipHandle h) const {
  if (instance_ == nullptr || h == nullptr) return nullptr;
  for (auto& [name, clip] : instance_->clips)
    if (reinterpret_cast<OfxImageClipHandle>(clip.get()) == h) return clip.get();
  return nullptr;
}

const void* SimHost::FetchSuite(const char* name, int version) {
  const std::string n = name != nullptr ? name : "";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("fetchSuite " + n + " " + std::to_string(version));
    fetched_suites_.insert(n);
  }
  // The fetch is already logged by now, whether or not it succeeds. Only version 1 is offered;
  // another version or a suite listed as missing gives null, as from a host that lacks it.
  if (knobs_.missing_suites.count(n) != 0 || version != 1) return nullptr;
  // Hands out a table that exists but has cleared function pointers, which shows whether a plug-in
  // checks the members as well as the table.
  const bool broken = knobs_.null_suite_member;
  if (n == "OfxPropertySuite") return broken ? &g_broken_props : &kPropertySuite;
  if (n == "OfxImageEffectSuite") return broken ? &g_broken_effects : &kImageEffectSuite;
  if (n == "OfxMultiThreadSuite") return broken ? &g_broken_threads : &kMultiThreadSuite;
  return nullptr;
}

// Each successful fetch with a handle builds a new property set, even for the same clip, so each
// needs its own release. The sets only point at the pixels, which stay owned by the clip. A forced
// status or a forced null handle returns early and leaves the fetched count alone.
OfxStatus SimHost::FetchImage(SimClip* clip, OfxPropertySetHandle* out) {
  if (auto it = knobs_.get_image_status.find(clip->name); it != knobs_.get_image_status.end()) {
    // Hosts leave the handle as it was; one that is not null catches a
    // plug-in that would release an image it never got.
    *out = reinterpret_cast<OfxPropertySetHandle>(&knobs_);
    return it->second;
  }
  if (knobs_.get_image_gives_null) {
    *out = nullptr;
    return kOfxStatOK;
  }
  if (clip->pixels == nullptr) SetImage(clip->name, clip->offer);
  const ImageOffer& offer = clip->offer;
  auto image = std::make_unique<PropertySet>();
  image->what = "image of " + clip->name;
  PropertySet& p = *image;
  const OfxRectI& b = offer.bounds;
  // The shrink lie makes rows shorter, never turns them the other way: a
  // flipped sign would describe other, honest-looking memory, which no
  // plug-in can tell from the truth.
  const int stride = clip->pixels->rowbytes();
  // A stride of -64 with a shrink of 16 becomes 48 and then -48; a shrink of 100 stops at 0.
  const int shrunk = std::max(0, std::abs(stride) - offer.rowbytes_shrink);
  const int rowbytes = stride < 0 ? -shrunk : shrunk;
  p.SetString("OfxPropType", "OfxTypeImage", true);
  p.SetPointer("OfxImagePropData", offer.null_data ? nullptr : clip->pixels->data(), true);
  p.SetInt("OfxImagePropBounds", {b.x1, b.y1, b.x2, b.y2}, true);
  p.SetInt("OfxImagePropRegionOfDefinition", {b.x1, b.y1, b.x2, b.y2}, true);
  p.SetInt("OfxImagePropRowBytes", {rowbytes}, true);
  p.SetString("OfxImageEffectPropPixelDepth", offer.depth, true);
  p.SetString("OfxImageEffectPropComponents", offer.components, true);
  p.SetString("OfxImageEffectPropPreMultiplication", offer.premultiplication, true);
  p.SetDouble("OfxImageEffectPropRenderScale", {1.0, 1.0}, true);
  p.SetDouble("OfxImagePropPixelAspectRatio", {1.0}, true);
  p.SetString("OfxImagePropField", "OfxFieldNone", true);
  p.SetString("OfxImagePropUniqueIdentifier", "", true);
  // Done after all the properties are set, so any of them can be made to go missing.
  for (const std::string& name : offer.missing) p.props.erase(name);
  // Moving the unique_ptr into the map does not move the object, so the handle stays valid.
  // Registry, ownership and count then change under one lock, so other threads see all three or
  // none.
  const OfxPropertySetHandle h = image->handle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sets_.insert(image.get());
    images_[h] = std::move(image);
    ++counts_.fetched;
  }
  *out = h;
  return kOfxStatOK;
}

// Only images still out are accepted: a second release, or a handle never given out as an image,
// is noted and frees nothing. The error is pushed directly because the lock is held. The set
// leaves the registry before erasing its map entry destroys it.
OfxStatus SimHost::ReleaseImage(OfxPropertySetHandle h) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = images_.find(h);
  if (it == images_.end()) {
    errors_.push_back("released an image that is not out");
    return kOfxStatErrBadHandle;
  }
  sets_.erase(it->second.get());
  images_.erase(it);
  ++counts_.released;
  return kOfxStatOK;
}

int SimHost::Abort(OfxImageEffectHandle h) {
  Record("abort");
  SimEffect* effect = KnownEffect(h);
  if (effect == nullptr || effect->kind != SimEffect::Kind::kInstance) {
    Error("abort without an instance");
    return kOfxStatErrBadHandle;  // non-zero: read as "stop"
  }
  // abort_after is the number of calls answered with "carry on": with 3, calls 1 to 3 give 0 and
  // the fourth gives 1. Zero stops at the first call, a negative value never stops. Workers share
  // the count, so which row sees the stop can vary between runs.
  const int n = ++abort_calls_;
  return knobs_.abort_after >= 0 && n > knobs_.abort_after ? 1 : 0;
}

// Runs f on new threads and joins them all before returning, so arg may live on the caller's
// stack, as the render's Job does. The calling thread runs no share itself. The number asked for
// is logged even when the request is refused.
OfxStatus SimHost::MultiThread(OfxThreadFunctionV1* f, unsigned int n, void* arg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back("multiThread " + std::to_string(n));
    thread_requests_.push_back(n);
  }
  if (t_in_worker) {
    Error("multiThread called from inside a worker");
    return kOfxStatErrExists;
  }
  if (knobs_.multi_thread_status != kOfxStatOK) return knobs_.multi_thread_status;
  if (f == nullptr || n == 0) return kOfxStatErrValue;
  // Simulates a host that starts fewer threads than asked: 8 requested with a limit of 3 runs
  // three workers, each told a count of 3. Work must be split by the count passed in, or rows
  // would be left out. Zero means no limit.
  const unsigned int count = knobs_.threads_started != 0 ? std::min(knobs_.threads_started, n) : n;
  std::vector<std::thread> threads;
  for (unsigned int i = 0; i < count; ++i)
    threads.emplace_back([f, i, count, arg] {
      t_in_worker = true;
      t_worker_index = i;
      // f must not throw: an exception leaving a std::thread's function ends the process.
      f(i, count, arg);
    });
  for (std::thread& t : threads) t.join();
  return kOfxStatOK;
}

// Gives the clip new memory sized from the bounds, where x 10 to 30 and y 5 to 15 make 20 by 10
// pixels, and brings its properties in line. The old buffer is freed, so earlier references and
// data pointers go stale; call this only while no image is out.
sim::WorldBuffer& SimHost::SetImage(const std::string& clip_name, const ImageOffer& offer) {
  SimClip* clip = InstanceClip(clip_name);
  if (clip == nullptr) {
    // Clips are set up before the instance exists in some tests.
    static sim::WorldBuffer nowhere(sim::WorldBuffer::Shape{});
    // A reference has to refer to something, so the caller gets a shared default buffer and the
    // error entry marks the misuse.
    Error("SetImage on a clip the instance does not have: " + clip_name);
    return nowhere;
  }
  clip->offer = offer;
  sim::WorldBuffer::Shape shape;
  shape.width = offer.bounds.x2 - offer.bounds.x1;
  shape.height = offer.bounds.y2 - offer.bounds.y1;
  // A non-zero storage size overrides what the depth implies, so the memory and the declared depth
  // can be made to differ.
  shape.bytes_per_pixel = offer.storage_bytes_per_pixel != 0 ? offer.storage_bytes_per_pixel
                                                            : RgbaBytesPerPixel(offer.depth);
  shape.pad_bytes = offer.pad_bytes;
  shape.upward = offer.top_down;
  clip->pixels = std::make_unique<sim::WorldBuffer>(shape);
  clip->props.SetString("OfxImageEffectPropPixelDepth", offer.depth, true);
  clip->props.SetString("OfxImageEffectPropComponents", offer.components, true);
  clip->props.SetString("OfxImageEffectPropPreMultiplication", offer.premultiplication, true);
  return *clip->pixels;
}

SimClip* SimHost::InstanceClip(const std::string& name) {
  if (instance_ == nullptr) return nullptr;
  auto it = instance_->clips.find(name);
  return it == instance_->clips.end() ? nullptr : it->second.get();
}

// The host's actions all leave through here, which puts an "action" entry for each in the log, in
// order with the suite calls it causes.
OfxStatus SimHost::Send(const char* action, const void* handle, OfxPropertySetHandle in_args,
                        OfxPropertySetHandle out_args) {
  Record(std::string("action ") + (action != nullptr ? action : "(null)"));
  if (plugin_ == nullptr || plugin_->mainEntry == nullptr) {
    Error("no plug-in to send to");
    return fendri::ofx::kOfxStatErrFatal;
  }
  return plugin_->mainEntry(action, handle, in_args, out_args);
}

// setHost comes before the Load action because the plug-in can fetch suites only through the host
// struct. A wrong count, API or identifier is noted but does not stop the load; a missing plug-in
// does.
OfxStatus SimHost::LoadPlugin() {
  const int count = count_();
  if (count != 1) Error("OfxGetNumberOfPlugins gave " + std::to_string(count));
  plugin_ = get_(0);
  if (plugin_ == nullptr) {
    Error("OfxGetPlugin(0) gave nothing");
    return fendri::ofx::kOfxStatErrFatal;
  }
  if (get_(1) != nullptr || get_(-1) != nullptr) Error("OfxGetPlugin answered past the count");
  if (plugin_->pluginApi == nullptr || std::strcmp(plugin_->pluginApi, "OfxImageEffectPluginAPI") != 0 ||
      plugin_->apiVersion != 1)
    Error("not an image effect of API version 1");
  if (plugin_->pluginIdentifier == nullptr || *plugin_->pluginIdentifier == '\0')
    Error("no identifier");
  // Decided here and not in the constructor, so that knobs set after construction still count.
  host_.fetchSuite = knobs_.null_fetch_suite ? nullptr : &FetchSuiteCallback;
  if (plugin_->setHost != nullptr) plugin_->setHost(knobs_.null_host ? nullptr : &host_);
  return Send("OfxActionLoad", nullptr, nullptr, nullptr);
}

// The descriptor is built once and kept, so a repeated describe writes into the same set and its
// handle stays valid.
OfxStatus SimHost::Describe() {
  if (descriptor_ == nullptr) {
    descriptor_ = std::make_unique<SimEffect>();
    descriptor_->kind = SimEffect::Kind::kDescriptor;
    descriptor_->props.what = "effect descriptor";
    descriptor_->props.open = true;
    descriptor_->props.SetString("OfxPropType", "OfxTypeImageEffect", true);
    descriptor_->props.SetString("OfxPluginPropFilePath", "/nowhere/Fendri.ofx.bundle", true);
    RegisterSet(&descriptor_->props);
  }
  return Send("OfxActionDescribe", descriptor_.get(), nullptr, nullptr);
}

// Starts each context afresh. The old sets leave the registry before the new context replaces
// them, or it would keep addresses of destroyed objects.
OfxStatus SimHost::DescribeInContext(const std::string& context) {
  if (context_ != nullptr)
    for (auto& [name, clip] : context_->clips) ForgetSet(&clip->props);
  if (context_ != nullptr) ForgetSet(&context_->props);
  context_ = std::make_unique<SimEffect>();
  context_->kind = SimEffect::Kind::kContext;
  // The copy carries over what Describe wrote together with its open flag, so the plug-in can add
  // properties here too. Without an earlier Describe it starts from an empty set.
  context_->props = descriptor_ != nullptr ? descriptor_->props : PropertySet{};
  context_->props.what = "context descriptor";
  RegisterSet(&context_->props);
  PropertySet in;
  in.what = "describe-in-context arguments";
  in.SetString("OfxImageEffectPropContext", context, true);
  // The arguments live on this stack frame and are registered only while the action runs; a
  // plug-in that kept the handle would be caught by SetOf later. The other actions with arguments
  // do the same.
  RegisterSet(&in);
  const OfxStatus s = Send("OfxImageEffectActionDescribeInContext", context_.get(), in.handle(),
                           nullptr);
  ForgetSet(&in);
  return s;
}

// Copies the clips of the last described context, so DescribeInContext has to run first for the
// instance to have any. Call DestroyInstance before making another instance, since that is what
// takes the old one's sets out of the registry.
OfxStatus SimHost::CreateInstance() {
  instance_ = std::make_unique<SimEffect>();
  instance_->kind = SimEffect::Kind::kInstance;
  PropertySet& p = instance_->props;
  p.what = "instance";
  p.SetString("OfxPropType", "OfxTypeImageEffectInstance", true);
  p.SetString("OfxImageEffectPropContext", "OfxImageEffectContextFilter", true);
  p.SetPointer("OfxPropInstanceData", nullptr);
  p.SetDouble("OfxImageEffectPropProjectSize", {768, 576}, true);
  p.SetDouble("OfxImageEffectPropPixelAspectRatio", {1.0}, true);
  p.SetInt("OfxPropIsInteractive", {0}, true);
  RegisterSet(&p);
  if (context_ != nullptr)
    for (auto& [name, described] : context_->clips) {
      auto clip = std::make_unique<SimClip>();
      clip->name = name;
      clip->props = described->props;
      clip->props.what = "clip " + name;
      // An instance's clips are fixed: a closed set refuses new names, and the read-only mark
      // refuses writes to existing ones.
      clip->props.open = false;
      for (auto& [prop, value] : clip->props.props) value.read_only = true;
      clip->props.SetInt("OfxImageClipPropConnected", {1}, true);
      RegisterSet(&clip->props);
      instance_->clips[name] = std::move(clip);
    }
  // Has to follow the loop above, because SetImage finds each clip by name through the instance.
  for (auto& [name, clip] : instance_->clips) SetImage(name, clip->offer);
  return Send("OfxActionCreateInstance", instance_.get(), nullptr, nullptr);
}

// out belongs to the caller, who reads the plug-in's answers from it afterwards. It is closed and
// filled with defaults first, so the plug-in can overwrite names it holds, while any other name is
// an error. Depth starts as byte whatever the clip offers; components follow the offer.
OfxStatus SimHost::GetClipPreferences(PropertySet* out) {
  out->what = "clip preferences";
  out->open = false;
  for (const char* clip : {"Source", "Output"}) {
    const SimClip* c = InstanceClip(clip);
    const std::string components = c != nullptr ? c->offer.components : "OfxImageComponentRGBA";
    out->SetString(std::string("OfxImageClipPropComponents_") + clip, components);
    out->SetString(std::string("OfxImageClipPropDepth_") + clip, "OfxBitDepthByte");
    out->SetDouble(std::string("OfxImageClipPropPAR_") + clip, {1.0});
  }
  // A host's default for the output follows the source.
  const SimClip* source = InstanceClip("Source");
  out->SetString("OfxImageEffectPropPreMultiplication",
                 source != nullptr ? source->offer.premultiplication : "OfxImageOpaque");
  out->SetDouble("OfxImageEffectPropFrameRate", {25.0});
  out->SetString("OfxImageClipPropFieldOrder", "OfxFieldNone");
  out->SetInt("OfxImageClipPropContinuousSamples", {0});
  out->SetInt("OfxImageEffectFrameVarying", {0});
  RegisterSet(out);
  const OfxStatus s =
      Send("OfxImageEffectActionGetClipPreferences", instance_.get(), nullptr, out->handle());
  ForgetSet(out);
  return s;
}

// Begin and end of a sequence take the same arguments.
OfxStatus SimHost::SendSequenceAction(const char* action) {
  PropertySet in;
  in.what = "sequence arguments";
  in.SetDouble("OfxImageEffectPropFrameRange", {0, 1}, true);
  in.SetDouble("OfxImageEffectPropFrameStep", {1}, true);
  in.SetInt("OfxPropIsInteractive", {0}, true);
  in.SetDouble("OfxImageEffectPropRenderScale", {1, 1}, true);
  RegisterSet(&in);
  const OfxStatus s = Send(action, instance_.get(), in.handle(), nullptr);
  ForgetSet(&in);
  return s;
}

OfxStatus SimHost::BeginSequenceRender() {
  return SendSequenceAction("OfxImageEffectActionBeginSequenceRender");
}

OfxStatus SimHost::EndSequenceRender() {
  return SendSequenceAction("OfxImageEffectActionEndSequenceRender");
}

// Sends one render of a window whose x2 and y2 are excluded. The omit knobs leave an argument out
// entirely, so the plug-in's read of it gives kOfxStatErrUnknown.
OfxStatus SimHost::Render(OfxRectI window, double time) {
  PropertySet in;
  in.what = "render arguments";
  if (!knobs_.omit_time) in.SetDouble("OfxPropTime", {time}, true);
  in.SetString("OfxImageEffectPropFieldToRender", "OfxFieldNone", true);
  if (!knobs_.omit_render_window)
    in.SetInt("OfxImageEffectPropRenderWindow", {window.x1, window.y1, window.x2, window.y2}, true);
  in.SetDouble("OfxImageEffectPropRenderScale", {1, 1}, true);
  in.SetInt("OfxImageEffectPropSequentialRenderStatus", {1}, true);
  in.SetInt("OfxImageEffectPropInteractiveRenderStatus", {0}, true);
  RegisterSet(&in);
  const OfxStatus s = Send("OfxImageEffectActionRender", instance_.get(), in.handle(), nullptr);
  ForgetSet(&in);
  // Checked after failed renders too, so a plug-in has to release its images on each of its error
  // paths. The status is passed on unchanged.
  if (images().live() != 0) Error("render returned with images still out");
  return s;
}

// The action goes first, while the instance and its clips are still registered and the plug-in can
// use them. The sets are then forgotten before reset destroys them, whatever status came back.
OfxStatus SimHost::DestroyInstance() {
  const OfxStatus s = Send("OfxActionDestroyInstance", instance_.get(), nullptr, nullptr);
  if (instance_ != nullptr) {
    for (auto& [name, clip] : instance_->clips) ForgetSet(&clip->props);
    ForgetSet(&instance_->props);
    instance_.reset();
  }
  return s;
}

// Only tells the plug-in; plugin_ and the descriptors are kept, so a later Send still reaches it.
OfxStatus SimHost::Unload() {
  const OfxStatus s = Send("OfxActionUnload", nullptr, nullptr, nullptr);
  if (images().live() != 0) Error("images still out at unload");
  return s;
}

// Stops at the first step that does not give kOfxStatOK, so a default reply from Load or either
// describe action counts as a failure. For creating the instance the default reply is turned into
// kOfxStatOK, because a plug-in without instance data has nothing to do there.
OfxStatus SimHost::StartInstance(const std::string& context) {
  OfxStatus s = LoadPlugin();
  if (s != kOfxStatOK) return s;
  if ((s = Describe()) != kOfxStatOK) return s;
  if ((s = DescribeInContext(context)) != kOfxStatOK) return s;
  s = CreateInstance();
  return s == fendri::ofx::kOfxStatReplyDefault ? kOfxStatOK : s;
}

}  // namespace fendri::ofxsim
