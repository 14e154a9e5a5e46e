// Our own declarations of the parts of the OpenFX C API the plug-in uses:
// the binary interface, the suites it calls, status codes and the property and
// action strings. Layouts are those hosts use on Linux x86-64 and Win64 alike;
// the assertions at the end hold on both. Only int, unsigned int, double,
// size_t and pointers appear: Win64's 32-bit long would change layouts.
#pragma once

#include <climits>
#include <cstddef>

extern "C" {

using OfxStatus = int;
using OfxTime = double;

// These structs are declared but not defined here, so the plug-in can hold and pass back the
// host's pointers but cannot look inside them. Separate types let the compiler refuse a clip
// handle where an effect handle is expected.
struct OfxPropertySetStruct;
struct OfxImageEffectStruct;
struct OfxImageClipStruct;
struct OfxImageMemoryStruct;
struct OfxParamSetStruct;
struct OfxMutex;
using OfxPropertySetHandle = OfxPropertySetStruct*;
using OfxImageEffectHandle = OfxImageEffectStruct*;
using OfxImageClipHandle = OfxImageClipStruct*;
using OfxImageMemoryHandle = OfxImageMemoryStruct*;
using OfxParamSetHandle = OfxParamSetStruct*;
using OfxMutexHandle = OfxMutex*;

using OfxPluginEntryPoint = OfxStatus(const char* action, const void* handle,
                                      OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
using OfxThreadFunctionV1 = void(unsigned int threadIndex, unsigned int threadMax, void* customArg);

// The host passes this record to setHost. Its first member is the host's own property set, which
// must be handed back as the first argument of fetchSuite, as Load does.
struct OfxHost {
  OfxPropertySetHandle host;
  // The result is untyped: the caller casts it to the struct that matches both the name and the
  // version asked for. Load treats null as a suite the host does not offer.
  const void* (*fetchSuite)(OfxPropertySetHandle host, const char* suiteName, int suiteVersion);
};

// The record a host reads to learn what a plug-in is and how to call it. apiVersion is followed by
// four bytes of padding, which puts pluginIdentifier at 16, while the two version numbers share
// the eight bytes from 24.
struct OfxPlugin {
  const char* pluginApi;
  int apiVersion;
  const char* pluginIdentifier;
  unsigned int pluginVersionMajor;
  unsigned int pluginVersionMinor;
  // Called before the load action, and no suite may be used yet; SetHost therefore just stores the
  // pointer.
  void (*setHost)(OfxHost* host);
  // OfxPluginEntryPoint is a function type, not a pointer type, hence the star here. The same
  // holds for OfxThreadFunctionV1 in multiThread.
  OfxPluginEntryPoint* mainEntry;
};

// Pixel rectangle whose x2 and y2 are exclusive, with y growing upwards: {0, 0, 1920, 1080} is
// 1920 pixels wide and 1080 high, and its last pixel is (1919, 1079).
struct OfxRectI {
  int x1, y1, x2, y2;
};
// The same corners in OpenFX's canonical coordinates, which do not depend on render scale and so
// need fractions.
struct OfxRectD {
  double x1, y1, x2, y2;
};

// A table of functions that the host fills in. Each slot is found by position alone, so members
// the plug-in does not call must stay: without propSetDouble, a call to propSetInt would land in
// the host's propSetDouble. The int after the property name is the index of the value, from 0.
struct OfxPropertySuiteV1 {
  OfxStatus (*propSetPointer)(OfxPropertySetHandle, const char*, int, void*);
  OfxStatus (*propSetString)(OfxPropertySetHandle, const char*, int, const char*);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle, const char*, int, double);
  OfxStatus (*propSetInt)(OfxPropertySetHandle, const char*, int, int);
  // In the N forms the int is a count, not an index, and the values are read from or written to an
  // array starting at index 0.
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle, const char*, int, void* const*);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle, const char*, int, const char* const*);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle, const char*, int, const double*);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle, const char*, int, const int*);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle, const char*, int, void**);
  // Hands out a pointer to a string the host owns; the caller reads it and must not free it.
  OfxStatus (*propGetString)(OfxPropertySetHandle, const char*, int, char**);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle, const char*, int, double*);
  OfxStatus (*propGetInt)(OfxPropertySetHandle, const char*, int, int*);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle, const char*, int, void**);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle, const char*, int, char**);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle, const char*, int, double*);
  // Fetches a whole rectangle in one call, with a count of 4 for properties such as
  // kOfxImagePropBounds.
  OfxStatus (*propGetIntN)(OfxPropertySetHandle, const char*, int, int*);
  OfxStatus (*propReset)(OfxPropertySetHandle, const char*);
  // Gives the number of values a property holds.
  OfxStatus (*propGetDimension)(OfxPropertySetHandle, const char*, int*);
};

// The host's functions for effects, clips and images. As in the property suite, the order of the
// members is the interface.
struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle, OfxPropertySetHandle*);
  OfxStatus (*getParamSet)(OfxImageEffectHandle, OfxParamSetHandle*);
  // Gives back the new clip's property set, which DefineClip then fills with components and tile
  // support. It belongs to the describe-in-context step, before any instance exists.
  OfxStatus (*clipDefine)(OfxImageEffectHandle, const char*, OfxPropertySetHandle*);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle, const char*, OfxImageClipHandle*,
                             OfxPropertySetHandle*);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle, OfxPropertySetHandle*);
  // The image comes back as a property set, from which its data pointer, bounds and row bytes are
  // read. A null region leaves the choice of area to the host. Each image obtained must be given
  // back through clipReleaseImage, on error paths too.
  OfxStatus (*clipGetImage)(OfxImageClipHandle, OfxTime, const OfxRectD*, OfxPropertySetHandle*);
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle, OfxTime, OfxRectD*);
  // Returns a plain flag, not a status: non-zero means that the host wants the render to stop.
  // Compared with kOfxStatOK it would read the wrong way round.
  int (*abort)(OfxImageEffectHandle);
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle, std::size_t, OfxImageMemoryHandle*);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle);
  // Memory from imageMemoryAlloc has no address until it is locked; the pointer holds until the
  // matching unlock.
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle, void**);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle);
};

// Optional for this effect: Load keeps a null pointer when the suite is absent or lacks one of the
// three members that Usable checks, and rendering then stays on the host's thread.
struct OfxMultiThreadSuiteV1 {
  // Returns after the launched calls have finished, so customArg may point at the caller's stack.
  // The host may launch fewer threads than nThreads, and threadMax tells how many: if 8 are asked
  // for and 3 run, work cut into 8 parts would leave 5 undone, so the split must use threadMax.
  OfxStatus (*multiThread)(OfxThreadFunctionV1* func, unsigned int nThreads, void* customArg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* nCPUs);
  OfxStatus (*multiThreadIndex)(unsigned int* threadIndex);
  // Another plain flag: non-zero on a thread started by multiThread, from which multiThread must
  // not be called again.
  int (*multiThreadIsSpawnedThread)(void);
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lockCount);
  // The const applies to the handle parameter itself, not to the mutex, and does not change the
  // function's type.
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
};

}  // extern "C"

namespace fendri::ofx {

// Status codes.
inline constexpr OfxStatus kOfxStatOK = 0;
// The general failure. Describe and the clip handlers turn a host error into this one unless it
// was kOfxStatErrMemory.
inline constexpr OfxStatus kOfxStatFailed = 1;
inline constexpr OfxStatus kOfxStatErrFatal = 2;
inline constexpr OfxStatus kOfxStatErrUnknown = 3;
// Load returns this when the property or image effect suite is unusable, and DescribeInContext
// when the context is neither filter nor general.
inline constexpr OfxStatus kOfxStatErrMissingHostFeature = 4;
inline constexpr OfxStatus kOfxStatErrUnsupported = 5;
inline constexpr OfxStatus kOfxStatErrExists = 6;
inline constexpr OfxStatus kOfxStatErrFormat = 7;
// Kept distinct from other failures on its way through the handlers, so the host can tell a
// shortage of memory from a broken effect.
inline constexpr OfxStatus kOfxStatErrMemory = 8;
// The handlers return this for a null descriptor or instance.
inline constexpr OfxStatus kOfxStatErrBadHandle = 9;
inline constexpr OfxStatus kOfxStatErrBadIndex = 10;
inline constexpr OfxStatus kOfxStatErrValue = 11;
// The three replies answer an action and are not errors. kOfxStatReplyDefault says the effect
// leaves the action to the host's default behaviour, so a test for "not kOfxStatOK" would misread
// them.
inline constexpr OfxStatus kOfxStatReplyYes = 12;
inline constexpr OfxStatus kOfxStatReplyNo = 13;
inline constexpr OfxStatus kOfxStatReplyDefault = 14;
// Image effect codes are numbered from 1000, apart from the general codes above.
inline constexpr OfxStatus kOfxStatErrImageFormat = 1000;

// API identity and suites.
inline constexpr char kOfxImageEffectPluginApi[] = "OfxImageEffectPluginAPI";
// The version of the plug-in interface, separate from the suite versions that Load passes to
// fetchSuite.
inline constexpr int kOfxImageEffectPluginApiVersion = 1;
// Load asks for these suites by name at version 1, matching the V1 structs. A later version could
// have another layout and would need its own struct.
inline constexpr char kOfxPropertySuite[] = "OfxPropertySuite";
inline constexpr char kOfxImageEffectSuite[] = "OfxImageEffectSuite";
inline constexpr char kOfxMultiThreadSuite[] = "OfxMultiThreadSuite";

// Actions.
inline constexpr char kOfxActionLoad[] = "OfxActionLoad";
// Actions arrive as text from another binary, so they must be compared by content; equal strings
// need not have equal addresses.
inline constexpr char kOfxActionUnload[] = "OfxActionUnload";
inline constexpr char kOfxActionDescribe[] = "OfxActionDescribe";
inline constexpr char kOfxActionCreateInstance[] = "OfxActionCreateInstance";
inline constexpr char kOfxActionDestroyInstance[] = "OfxActionDestroyInstance";
// Sent once for each context the host wants to use, after the plain describe action; the context's
// name is in the in-arguments.
inline constexpr char kOfxImageEffectActionDescribeInContext[] =
    "OfxImageEffectActionDescribeInContext";
// The answer goes into the out-arguments: GetClipPreferences writes the alpha state and the
// component choices there.
inline constexpr char kOfxImageEffectActionGetClipPreferences[] =
    "OfxImageEffectActionGetClipPreferences";
inline constexpr char kOfxImageEffectActionGetRegionOfDefinition[] =
    "OfxImageEffectActionGetRegionOfDefinition";
inline constexpr char kOfxImageEffectActionGetRegionsOfInterest[] =
    "OfxImageEffectActionGetRegionsOfInterest";
inline constexpr char kOfxImageEffectActionIsIdentity[] = "OfxImageEffectActionIsIdentity";
// Begin and end bracket a run of render actions.
inline constexpr char kOfxImageEffectActionBeginSequenceRender[] =
    "OfxImageEffectActionBeginSequenceRender";
inline constexpr char kOfxImageEffectActionRender[] = "OfxImageEffectActionRender";
inline constexpr char kOfxImageEffectActionEndSequenceRender[] =
    "OfxImageEffectActionEndSequenceRender";

// Properties.
inline constexpr char kOfxPropTime[] = "OfxPropTime";
inline constexpr char kOfxPropLabel[] = "OfxPropLabel";
inline constexpr char kOfxPropShortLabel[] = "OfxPropShortLabel";
inline constexpr char kOfxPropLongLabel[] = "OfxPropLongLabel";
inline constexpr char kOfxPropPluginDescription[] = "OfxPropPluginDescription";
// Holds several ints rather than one; Describe sets indices 0 to 2 from kVersion.
inline constexpr char kOfxPropVersion[] = "OfxPropVersion";
inline constexpr char kOfxPropVersionLabel[] = "OfxPropVersionLabel";
inline constexpr char kOfxImageEffectPluginPropGrouping[] = "OfxImageEffectPluginPropGrouping";
// A list with one value per index: Describe puts the filter context at 0 and the general one at 1.
// Pixel depths are listed the same way, at 0 to 2.
inline constexpr char kOfxImageEffectPropSupportedContexts[] = "OfxImageEffectPropSupportedContexts";
inline constexpr char kOfxImageEffectPropSupportedPixelDepths[] =
    "OfxImageEffectPropSupportedPixelDepths";
inline constexpr char kOfxImageEffectPropSupportedComponents[] =
    "OfxImageEffectPropSupportedComponents";
inline constexpr char kOfxImageEffectPluginRenderThreadSafety[] =
    "OfxImageEffectPluginRenderThreadSafety";
// Tells the host whether to split a frame over its threads. Describe sets 0 when the thread suite
// was found and 1 otherwise, so it relies on Load having run first.
inline constexpr char kOfxImageEffectPluginPropHostFrameThreading[] =
    "OfxImageEffectPluginPropHostFrameThreading";
inline constexpr char kOfxImageEffectPluginPropSingleInstance[] =
    "OfxImageEffectPluginPropSingleInstance";
inline constexpr char kOfxImageEffectPropSupportsMultiResolution[] =
    "OfxImageEffectPropSupportsMultiResolution";
inline constexpr char kOfxImageEffectPropSupportsTiles[] = "OfxImageEffectPropSupportsTiles";
inline constexpr char kOfxImageEffectPropTemporalClipAccess[] =
    "OfxImageEffectPropTemporalClipAccess";
// The string differs from the name of the header's macro for it.
inline constexpr char kOfxImageEffectPropSupportsMultipleClipDepths[] =
    "OfxImageEffectPropMultipleClipDepths";
inline constexpr char kOfxImageEffectPropSupportsMultipleClipPARs[] =
    "OfxImageEffectPropSupportsMultipleClipPARs";
inline constexpr char kOfxImageEffectPluginPropFieldRenderTwiceAlways[] =
    "OfxImageEffectPluginPropFieldRenderTwiceAlways";
inline constexpr char kOfxImageEffectPropContext[] = "OfxImageEffectPropContext";
inline constexpr char kOfxImageClipPropOptional[] = "OfxImageClipPropOptional";
inline constexpr char kOfxImageEffectPropPixelDepth[] = "OfxImageEffectPropPixelDepth";
inline constexpr char kOfxImageEffectPropComponents[] = "OfxImageEffectPropComponents";
// Takes one of the three alpha strings among the enumeration values below, not an int.
inline constexpr char kOfxImageEffectPropPreMultiplication[] =
    "OfxImageEffectPropPreMultiplication";
// Four ints in the order of OfxRectI, in pixels. Rendering must write within this window, which
// can be smaller than the image when the host uses tiles.
inline constexpr char kOfxImageEffectPropRenderWindow[] = "OfxImageEffectPropRenderWindow";
// Points at pixel (x1, y1) of the image's bounds, the bottom left one, not at pixel (0, 0).
inline constexpr char kOfxImagePropData[] = "OfxImagePropData";
inline constexpr char kOfxImagePropBounds[] = "OfxImagePropBounds";
// The distance in bytes from one row to the one above it; it may include padding or be negative.
// With bounds starting at (10, 20), 4-byte pixels and 256 row bytes, pixel (12, 21) lies 1 * 256 +
// 2 * 4 = 264 bytes after the data pointer.
inline constexpr char kOfxImagePropRowBytes[] = "OfxImagePropRowBytes";
// Clip-preference names: a prefix and the clip's name. Hosts may keep the
// name pointers, so they are whole static strings.
inline constexpr char kOfxImageClipPropComponentsSource[] = "OfxImageClipPropComponents_Source";
// The part after the underscore must equal kOfxImageEffectOutputClipName, so renaming a clip means
// changing both strings; the Source pair works the same way.
inline constexpr char kOfxImageClipPropComponentsOutput[] = "OfxImageClipPropComponents_Output";

// Enumeration values.
inline constexpr char kOfxImageEffectContextFilter[] = "OfxImageEffectContextFilter";
inline constexpr char kOfxImageEffectContextGeneral[] = "OfxImageEffectContextGeneral";
inline constexpr char kOfxBitDepthByte[] = "OfxBitDepthByte";
inline constexpr char kOfxBitDepthShort[] = "OfxBitDepthShort";
inline constexpr char kOfxBitDepthFloat[] = "OfxBitDepthFloat";
inline constexpr char kOfxImageComponentRGBA[] = "OfxImageComponentRGBA";
inline constexpr char kOfxImageOpaque[] = "OfxImageOpaque";
// This string and the next do not follow their constants' names: they contain "Alpha" and a
// lower-case m. The host compares the text, so it must not be rebuilt from the name.
inline constexpr char kOfxImagePreMultiplied[] = "OfxImageAlphaPremultiplied";
inline constexpr char kOfxImageUnPreMultiplied[] = "OfxImageAlphaUnPremultiplied";
inline constexpr char kOfxImageEffectRenderFullySafe[] = "OfxImageEffectRenderFullySafe";
// OpenFX fixes these two clip names for the filter context; a host looks for them by this exact
// text.
inline constexpr char kOfxImageEffectSimpleSourceClipName[] = "Source";
inline constexpr char kOfxImageEffectOutputClipName[] = "Output";

}  // namespace fendri::ofx

// Layouts as measured on both platforms.
static_assert(sizeof(OfxStatus) == 4 && sizeof(OfxTime) == 8);
// Restricts the build to 64-bit targets: with 4-byte pointers the offsets below would not hold.
static_assert(sizeof(OfxPropertySetHandle) == 8 && sizeof(OfxImageEffectHandle) == 8 &&
              sizeof(OfxImageClipHandle) == 8 && sizeof(OfxMutexHandle) == 8);
static_assert(sizeof(OfxPlugin) == 48 && alignof(OfxPlugin) == 8);
// Pins each field, padding included, because the host reads this record directly from the
// plug-in's memory.
static_assert(offsetof(OfxPlugin, pluginApi) == 0 && offsetof(OfxPlugin, apiVersion) == 8 &&
              offsetof(OfxPlugin, pluginIdentifier) == 16 &&
              offsetof(OfxPlugin, pluginVersionMajor) == 24 &&
              offsetof(OfxPlugin, pluginVersionMinor) == 28 && offsetof(OfxPlugin, setHost) == 32 &&
              offsetof(OfxPlugin, mainEntry) == 40);
static_assert(sizeof(OfxHost) == 16 && offsetof(OfxHost, host) == 0 &&
              offsetof(OfxHost, fetchSuite) == 8);
// Four ints without padding, so a rectangle has the same layout as the four values of a bounds
// property.
static_assert(sizeof(OfxRectI) == 16 && alignof(OfxRectI) == 4 && offsetof(OfxRectI, y2) == 12);
static_assert(sizeof(OfxRectD) == 32 && alignof(OfxRectD) == 8 && offsetof(OfxRectD, y2) == 24);
// Confirms a 32-bit two's complement int, the type in which coordinates, row bytes and statuses
// cross the interface.
static_assert(INT_MIN == -2147483647 - 1 && sizeof(int) == 4);

// Eighteen function pointers of 8 bytes each.
static_assert(sizeof(OfxPropertySuiteV1) == 144);
// The size alone would miss two swapped members: exchanging propSetDouble and propSetInt still
// gives 144 bytes, but it breaks the offsets 16 and 24.
static_assert(offsetof(OfxPropertySuiteV1, propSetPointer) == 0 &&
              offsetof(OfxPropertySuiteV1, propSetString) == 8 &&
              offsetof(OfxPropertySuiteV1, propSetDouble) == 16 &&
              offsetof(OfxPropertySuiteV1, propSetInt) == 24 &&
              offsetof(OfxPropertySuiteV1, propSetPointerN) == 32 &&
              offsetof(OfxPropertySuiteV1, propSetStringN) == 40 &&
              offsetof(OfxPropertySuiteV1, propSetDoubleN) == 48 &&
              offsetof(OfxPropertySuiteV1, propSetIntN) == 56 &&
              offsetof(OfxPropertySuiteV1, propGetPointer) == 64 &&
              offsetof(OfxPropertySuiteV1, propGetString) == 72 &&
              offsetof(OfxPropertySuiteV1, propGetDouble) == 80 &&
              offsetof(OfxPropertySuiteV1, propGetInt) == 88 &&
              offsetof(OfxPropertySuiteV1, propGetPointerN) == 96 &&
              offsetof(OfxPropertySuiteV1, propGetStringN) == 104 &&
              offsetof(OfxPropertySuiteV1, propGetDoubleN) == 112 &&
              offsetof(OfxPropertySuiteV1, propGetIntN) == 120 &&
              offsetof(OfxPropertySuiteV1, propReset) == 128 &&
              offsetof(OfxPropertySuiteV1, propGetDimension) == 136);

// Thirteen pointers of 8 bytes; a member added or lost changes the total.
static_assert(sizeof(OfxImageEffectSuiteV1) == 104);
// abort returns int and its neighbours a status, yet each takes one 8-byte slot, so the offsets
// rise evenly.
static_assert(offsetof(OfxImageEffectSuiteV1, getPropertySet) == 0 &&
              offsetof(OfxImageEffectSuiteV1, getParamSet) == 8 &&
              offsetof(OfxImageEffectSuiteV1, clipDefine) == 16 &&
              offsetof(OfxImageEffectSuiteV1, clipGetHandle) == 24 &&
              offsetof(OfxImageEffectSuiteV1, clipGetPropertySet) == 32 &&
              offsetof(OfxImageEffectSuiteV1, clipGetImage) == 40 &&
              offsetof(OfxImageEffectSuiteV1, clipReleaseImage) == 48 &&
              offsetof(OfxImageEffectSuiteV1, clipGetRegionOfDefinition) == 56 &&
              offsetof(OfxImageEffectSuiteV1, abort) == 64 &&
              offsetof(OfxImageEffectSuiteV1, imageMemoryAlloc) == 72 &&
              offsetof(OfxImageEffectSuiteV1, imageMemoryFree) == 80 &&
              offsetof(OfxImageEffectSuiteV1, imageMemoryLock) == 88 &&
              offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == 96);

// Nine pointers of 8 bytes, counting the mutex functions and multiThreadIndex, which Usable does
// not require.
static_assert(sizeof(OfxMultiThreadSuiteV1) == 72);
// multiThreadIsSpawnedThread sits at 24 only because multiThreadIndex keeps its slot at 16.
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThread) == 0 &&
              offsetof(OfxMultiThreadSuiteV1, multiThreadNumCPUs) == 8 &&
              offsetof(OfxMultiThreadSuiteV1, multiThreadIndex) == 16 &&
              offsetof(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread) == 24 &&
              offsetof(OfxMultiThreadSuiteV1, mutexCreate) == 32 &&
              offsetof(OfxMultiThreadSuiteV1, mutexDestroy) == 40 &&
              offsetof(OfxMultiThreadSuiteV1, mutexLock) == 48 &&
              offsetof(OfxMultiThreadSuiteV1, mutexUnLock) == 56 &&
              offsetof(OfxMultiThreadSuiteV1, mutexTryLock) == 64);
