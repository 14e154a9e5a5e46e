/*
 * Finds the effect's entry point in the built module: the DLL beside the running program is
 * loaded, its PiPL resource is copied out and split into properties, and the data of the one keyed
 * 8664 names the export to look up. EntryUnderTest runs this chain and keeps the pointer, and the
 * module is not freed here. A malformed PiPL parses to an empty list, which EntryUnderTest reports
 * as naming no entry point.
 */
#include "tests/host/module_loader.h"

#include <cstring>
#include <stdexcept>

#include "tests/host/entry_under_test.h"

namespace fendri::testing {
namespace {

// Works at any alignment; each byte is widened before its shift, since a promoted int would
// overflow for p[3] from 0x80 up.
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Four-character codes are stored little-endian: the bytes read backwards.
std::string Code(const unsigned char* p) { return std::string{char(p[3]), char(p[2]), char(p[1]), char(p[0])}; }

}  // namespace

std::vector<PiplProperty> ParsePipl(const unsigned char* bytes, std::size_t size) {
  std::vector<PiplProperty> props;
  if (size < 10 || bytes[0] != 1 || bytes[1] != 0 || Le32(bytes + 2) != 0) return {};
  const std::uint32_t count = Le32(bytes + 6);
  std::size_t at = 10;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never passes size, so the subtraction cannot wrap, and too large a count ends here.
    if (size - at < 16) return {};
    PiplProperty p;
    p.vendor = Code(bytes + at);
    p.key = Code(bytes + at + 4);
    p.id = Le32(bytes + at + 8);
    const std::uint32_t length = Le32(bytes + at + 12);
    // Rounds up to a multiple of 4: 2 becomes 4, 12 stays 12.
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
    at += 16;
    if (size - at < padded) return {};
    p.data.assign(bytes + at, bytes + at + length);
    for (std::size_t f = length; f < padded; ++f)
      if (bytes[at + f] != 0) return {};
    at += padded;
    props.push_back(std::move(p));
  }
  return at == size ? props : std::vector<PiplProperty>{};
}

std::wstring ModulePath() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring path(exe, n);
  // Without a separator npos + 1 is 0, which leaves the bare module name.
  path.erase(path.find_last_of(L"\\/") + 1);
  return path + L"Fendri_64.aex";
}

std::vector<unsigned char> PiplBytes(HMODULE module) {
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(16000), L"PIPL");
  if (res == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, res);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
  if (bytes == nullptr) return {};
  return std::vector<unsigned char>(bytes, bytes + SizeofResource(module, res));
}

HMODULE LoadedModule() {
  // A failed load is remembered too: later calls return the same null.
  static HMODULE module = LoadLibraryW(ModulePath().c_str());
  return module;
}

PF_EntryPointFunc EntryUnderTest() {
  // If the lambda throws, entry stays uninitialised and the next call runs it again.
  static const PF_EntryPointFunc entry = [] {
    HMODULE module = LoadedModule();
    if (module == nullptr) throw std::runtime_error("Fendri_64.aex did not load");
    const std::vector<unsigned char> pipl = PiplBytes(module);
    for (const PiplProperty& p : ParsePipl(pipl.data(), pipl.size())) {
      if (p.key != "8664") continue;
      // The name is a C string inside the property's data.
      const std::string name(reinterpret_cast<const char*>(p.data.data()),
                             strnlen(reinterpret_cast<const char*>(p.data.data()), p.data.size()));
      return reinterpret_cast<PF_EntryPointFunc>(
          reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
    }
    throw std::runtime_error("the PiPL names no x86-64 entry point");
  }();
  return entry;
}

}  // namespace fendri::testing
