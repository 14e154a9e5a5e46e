// Checks of the real module that only make sense under Windows (or wine).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/host/module_loader.h"

namespace fendri::testing {
namespace {

// The property with this key; the test fails (and this returns an empty one)
// when there is not exactly one.
PiplProperty Property(const std::vector<PiplProperty>& props, const std::string& key) {
  const PiplProperty* found = nullptr;
  int count = 0;
  for (const PiplProperty& p : props)
    if (p.key == key) found = &p, ++count;
  EXPECT_EQ(count, 1) << "PiPL properties with key " << key;
  return count == 1 ? *found : PiplProperty{};
}

std::uint32_t Word(const std::vector<PiplProperty>& props, const std::string& key) {
  const PiplProperty p = Property(props, key);
  std::uint32_t v = 0;
  EXPECT_EQ(p.data.size(), sizeof v) << key;
  if (p.data.size() == sizeof v) std::memcpy(&v, p.data.data(), sizeof v);
  return v;
}

TEST(ModuleTest, PiplNamesTheEffectAndItsEntryPoint) {
  ASSERT_NE(LoadedModule(), nullptr);
  const std::vector<unsigned char> bytes = PiplBytes(LoadedModule());
  ASSERT_EQ(bytes.size(), 278u);
  const std::vector<PiplProperty> props = ParsePipl(bytes.data(), bytes.size());
  const char* keys[] = {"kind", "name", "catg", "8664", "ePVR", "eSVR",
                        "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL"};
  const std::uint32_t lengths[] = {4, 8, 8, 16, 4, 4, 4, 2, 4, 4, 12, 4};
  ASSERT_EQ(props.size(), 12u);
  for (std::size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].vendor, "8BIM") << i;
    EXPECT_EQ(props[i].key, keys[i]) << i;
    EXPECT_EQ(props[i].id, 0u) << i;
    EXPECT_EQ(props[i].data.size(), lengths[i]) << keys[i];
  }
  // The host calls the function the PiPL names, so it must be the export.
  FARPROC by_ordinal = GetProcAddress(LoadedModule(), MAKEINTRESOURCEA(1));
  EXPECT_EQ(reinterpret_cast<void*>(by_ordinal), reinterpret_cast<void*>(EntryUnderTest()));
  const PiplProperty entry = Property(props, "8664");
  EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), std::string("EntryPointFunc\0\0", 16));
}

// What the host reads from the PiPL and what GLOBAL_SETUP reports must agree.
TEST(ModuleTest, PiplAgreesWithGlobalSetup) {
  const std::vector<unsigned char> bytes = PiplBytes(LoadedModule());
  const std::vector<PiplProperty> props = ParsePipl(bytes.data(), bytes.size());
  ASSERT_EQ(props.size(), 12u);
  sim::SimHost host(EntryUnderTest());
  ASSERT_EQ(host.Load(), PF_Err_NONE);
  EXPECT_EQ(Word(props, "eVER"), host.out_data().my_version);
  EXPECT_EQ(Word(props, "eGL2"), static_cast<std::uint32_t>(host.out_data().out_flags2));
  EXPECT_EQ(Word(props, "eGLO") ^ static_cast<std::uint32_t>(host.out_data().out_flags),
            0x00000001u | 0x00800000u);
  EXPECT_EQ(host.Unload(), PF_Err_NONE);
  EXPECT_EQ(host.handles().live, 0);
}

// Loading and unloading with no command in between leaves nothing behind: the
// module goes away and its file is free to be replaced.
TEST(ModuleTest, LoadAndUnloadLeaveNothingBehind) {
  wchar_t dir[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  const std::wstring copy = std::wstring(dir) + L"Fendri_load_test.aex";
  ASSERT_TRUE(CopyFileW(ModulePath().c_str(), copy.c_str(), FALSE));
  for (int round = 0; round < 3; ++round) {
    HMODULE m = LoadLibraryW(copy.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(GetProcAddress(m, "EntryPointFunc"), nullptr);
    ASSERT_TRUE(FreeLibrary(m));
    EXPECT_EQ(GetModuleHandleW(copy.c_str()), nullptr) << "still loaded after FreeLibrary";
  }
  EXPECT_TRUE(DeleteFileW(copy.c_str()));
}

}  // namespace
}  // namespace fendri::testing
