// A simulated OpenFX host for the tests: it owns the host descriptor, the
// property, image-effect and multi-thread suites, the effect descriptors,
// instances, clips and images, and drives a plug-in through its two entry
// functions. It records every call, counts fetched and released images, checks
// every handle the plug-in passes back, and has a knob for each failure a host
// can produce.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hostsim/world_buffer.h"
#include "ofx/ofx_api.h"

namespace fendri::ofxsim {

// One property: a type and a list of values.
struct Property {
  enum class Type { kInt, kDouble, kString, kPointer };
  Type type = Type::kInt;
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<void*> pointers;
  bool read_only = false;
  std::size_t size() const;
};

// A property set; the plug-in sees its address as an OfxPropertySetHandle.
struct PropertySet {
  std::string what;  // for messages: "descriptor", "image", ...
  std::map<std::string, Property> props;
  // Properties the plug-in may write that the host has not predeclared.
  bool open = false;

  void Set(const std::string& name, Property::Type type, int index, const void* value);
  void SetString(const std::string& name, const std::string& value, bool read_only = false);
  void SetInt(const std::string& name, std::vector<int> values, bool read_only = false);
  void SetDouble(const std::string& name, std::vector<double> values, bool read_only = false);
  void SetPointer(const std::string& name, void* value, bool read_only = false);
  const Property* Find(const std::string& name) const;
  std::string String(const std::string& name, int index = 0) const;  // "" if absent
  int Int(const std::string& name, int index = 0, int otherwise = -1) const;
  OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
};

// What a clip hands out from clipGetImage.
struct ImageOffer {
  std::string depth = "OfxBitDepthByte";
  std::string components = "OfxImageComponentRGBA";
  std::string premultiplication = "OfxImageAlphaUnPremultiplied";
  OfxRectI bounds{0, 0, 8, 4};
  bool top_down = false;  // negative row bytes: the lowest row highest in memory
  std::int32_t pad_bytes = 12;
  std::size_t storage_bytes_per_pixel = 0;  // 0: as the depth says
  // Lies the host may tell about the image it hands over.
  bool null_data = false;
  int rowbytes_shrink = 0;  // subtracted from the magnitude of the row bytes
  std::set<std::string> missing;  // image properties left out
};

struct SimClip {
  std::string name;
  PropertySet props;
  ImageOffer offer;
  std::unique_ptr<sim::WorldBuffer> pixels;  // the same storage on every fetch
};

struct SimEffect {
  enum class Kind { kDescriptor, kContext, kInstance };
  Kind kind;
  PropertySet props;
  std::map<std::string, std::unique_ptr<SimClip>> clips;
};

// Failures and behaviours the host can be told to show.
struct Knobs {
  bool null_host = false;            // setHost(nullptr)
  bool null_fetch_suite = false;     // OfxHost::fetchSuite is null
  std::set<std::string> missing_suites;
  bool null_suite_member = false;    // every suite handed out lacks its first member
  std::map<std::string, OfxStatus> fail_get;  // property name -> status of every get
  std::map<std::string, OfxStatus> fail_set;  // property name -> status of every set
  OfxStatus get_property_set_status = 0;
  OfxStatus clip_define_status = 0;
  std::map<std::string, OfxStatus> clip_get_handle_status;  // by clip name
  std::map<std::string, OfxStatus> get_image_status;        // by clip name
  bool get_image_gives_null = false;  // OK, but no handle
  int abort_after = -1;  // abort() answers 1 once it has been asked this many times
  unsigned int cpus = 4;
  OfxStatus num_cpus_status = 0;
  unsigned int threads_started = 0;  // 0: as many as asked
  OfxStatus multi_thread_status = 0;  // returned without running anything
  bool spawned_thread = false;        // multiThreadIsSpawnedThread says yes
  bool omit_render_window = false;
  bool omit_time = false;
};

struct ImageCounts {
  int fetched = 0;
  int released = 0;
  int live() const { return fetched - released; }
};

class SimHost {
 public:
  using CountFunction = int (*)();
  using PluginFunction = OfxPlugin* (*)(int);
  SimHost(CountFunction count, PluginFunction get);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  Knobs& knobs() { return knobs_; }
  PropertySet& host_props() { return host_props_; }

  // The protocol, step by step, as hosts drive it.
  OfxStatus LoadPlugin();  // count, plug-in record checks, setHost, Load
  OfxStatus Describe();
  OfxStatus DescribeInContext(const std::string& context);
  OfxStatus CreateInstance();  // clips from the context's clip descriptors
  OfxStatus GetClipPreferences(PropertySet* out);
  OfxStatus BeginSequenceRender();
  OfxStatus Render(OfxRectI window, double time = 0.0);
  OfxStatus EndSequenceRender();
  OfxStatus DestroyInstance();
  OfxStatus Unload();
  // LoadPlugin, Describe, DescribeInContext(filter) and CreateInstance, stopping
  // at the first that fails.
  OfxStatus StartInstance(const std::string& context = "OfxImageEffectContextFilter");
  OfxStatus Send(const char* action, const void* handle, OfxPropertySetHandle in_args,
                 OfxPropertySetHandle out_args);

  // Sets what a clip of the instance hands out; the pixels start at zero.
  sim::WorldBuffer& SetImage(const std::string& clip, const ImageOffer& offer);
  SimClip* InstanceClip(const std::string& clip);

  const OfxPlugin* plugin() const { return plugin_; }
  SimEffect* descriptor() { return descriptor_.get(); }
  SimEffect* context() { return context_.get(); }
  SimEffect* instance() { return instance_.get(); }

  ImageCounts images() const;
  // Every problem the host found with what the plug-in did.
  std::vector<std::string> errors() const;
  // Every call the plug-in made, as "function name-or-detail".
  std::vector<std::string> calls() const;
  int CallCount(const std::string& prefix) const;
  int abort_calls() const { return abort_calls_.load(); }
  std::vector<unsigned int> thread_requests() const;  // nThreads of each multiThread call
  std::set<std::string> fetched_suites() const;

  // Host side of the suites; public for the C callbacks.
  void Record(const std::string& call);
  void Error(const std::string& what);
  bool KnownSet(OfxPropertySetHandle h) const;
  SimEffect* KnownEffect(OfxImageEffectHandle h) const;
  SimClip* KnownClip(OfxImageClipHandle h) const;
  OfxStatus FetchImage(SimClip* clip, OfxPropertySetHandle* out);
  OfxStatus ReleaseImage(OfxPropertySetHandle h);
  int Abort(OfxImageEffectHandle h);
  OfxStatus MultiThread(OfxThreadFunctionV1* f, unsigned int n, void* arg);
  const void* FetchSuite(const char* name, int version);
  void RegisterSet(PropertySet* set);
  void ForgetSet(PropertySet* set);

  static SimHost* Current();

 private:
  OfxStatus SendSequenceAction(const char* action);

  CountFunction count_;
  PluginFunction get_;
  OfxPlugin* plugin_ = nullptr;
  Knobs knobs_;
  PropertySet host_props_;
  OfxHost host_{};
  std::unique_ptr<SimEffect> descriptor_, context_, instance_;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> errors_;
  std::set<const PropertySet*> sets_;
  std::map<OfxPropertySetHandle, std::unique_ptr<PropertySet>> images_;
  ImageCounts counts_;
  std::vector<unsigned int> thread_requests_;
  std::set<std::string> fetched_suites_;
  std::atomic<int> abort_calls_{0};
  std::vector<std::unique_ptr<PropertySet>> action_args_;
};

// Bytes per pixel of an RGBA image of the given depth string (0 if unknown).
std::size_t RgbaBytesPerPixel(const std::string& depth);

}  // namespace fendri::ofxsim
