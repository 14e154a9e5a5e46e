// What the processor and the operating system let the pass use.
#pragma once

namespace fendri {

bool CpuHasSse41();
// AVX2 needs the OS to save the YMM registers across context switches as well
// as the processor to have it.
bool CpuHasAvx2();
// AVX-512 F, BW and VL, with the opmask and all of the ZMM state saved by the OS.
bool CpuHasAvx512();

}  // namespace fendri
