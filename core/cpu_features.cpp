/*
 * Tells which vector extensions may be used, from CPUID feature bits and, for the wider registers,
 * the state the OS has enabled. The AVX-512 test builds on the AVX2 one. Nothing is cached, so
 * each call queries the processor again, and builds without x86 SIMD answer false.
 */
#include "cpu_features.h"

#include <cstdint>

#if FENDRI_HAVE_X86_SIMD
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace fendri {
namespace {

#if FENDRI_HAVE_X86_SIMD
struct CpuidRegs {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegs Cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegs r;
#if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<std::uint32_t>(regs[0]), static_cast<std::uint32_t>(regs[1]),
       static_cast<std::uint32_t>(regs[2]), static_cast<std::uint32_t>(regs[3])};
#else
  // A leaf beyond the highest one leaves the registers zero, so its features read as absent. The
  // mask keeps the top bit, which selects the basic or extended range.
  if (leaf > static_cast<std::uint32_t>(__get_cpuid_max(leaf & 0x80000000u, nullptr))) return r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// Call only once OSXSAVE is known to be set; without it the instruction faults.
std::uint64_t Xgetbv0() {
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  std::uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
#endif
}
#endif

}  // namespace

bool CpuHasSse41() {
#if FENDRI_HAVE_X86_SIMD
  return (Cpuid(1, 0).ecx & (1u << 19)) != 0;
#else
  return false;
#endif
}

bool CpuHasAvx2() {
#if FENDRI_HAVE_X86_SIMD
  const CpuidRegs leaf1 = Cpuid(1, 0);
  const bool osxsave = (leaf1.ecx & (1u << 27)) != 0;
  const bool avx = (leaf1.ecx & (1u << 28)) != 0;
  if (!osxsave || !avx) return false;
  if ((Xgetbv0() & 0x6) != 0x6) return false;  // XMM and YMM state enabled by the OS
  return (Cpuid(7, 0).ebx & (1u << 5)) != 0;
#else
  return false;
#endif
}

bool CpuHasAvx512() {
#if FENDRI_HAVE_X86_SIMD
  // This also establishes OSXSAVE, which the register read below depends on.
  if (!CpuHasAvx2()) return false;
  // XMM, YMM, opmask, upper halves of ZMM0-15 and ZMM16-31.
  if ((Xgetbv0() & 0xE6) != 0xE6) return false;
  const std::uint32_t ebx = Cpuid(7, 0).ebx;
  const std::uint32_t f = 1u << 16, bw = 1u << 30, vl = 1u << 31;
  // All three bits must be set: a processor with the foundation bit alone gets false.
  return (ebx & (f | bw | vl)) == (f | bw | vl);
#else
  return false;
#endif
}

}  // namespace fendri
