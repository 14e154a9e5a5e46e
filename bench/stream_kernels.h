// The XOR kernels, written once for every vector width. Each file that
// includes this is compiled for one instruction set and defines the vector
// type and its four operations before including it.
//
//   using Vec = ...;  Vec Load(const Vec*);  void Store(Vec*, Vec);
//   void StoreNt(Vec*, Vec);  void Fence();  Vec Xor(Vec, Vec);  Vec Key();
//
// Four vectors per step, so that neither loop overhead nor the dependency on
// one register keeps a kernel from the memory's speed.
#include <cstddef>
#include <cstdint>

namespace {

inline void XorBytes(unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] ^= 0x5A;
}

template <bool kNonTemporal>
void XorKernel(void* data, std::size_t bytes) {
  constexpr std::size_t kStep = 4 * sizeof(Vec);
  auto* p = static_cast<unsigned char*>(data);
  // Non-temporal stores need aligned addresses: the head up to the first
  // aligned vector goes byte by byte.
  std::size_t head = 0;
  if constexpr (kNonTemporal) {
    head = (sizeof(Vec) - reinterpret_cast<std::uintptr_t>(p) % sizeof(Vec)) % sizeof(Vec);
    if (head > bytes) head = bytes;
    XorBytes(p, head);
  }
  const Vec k = Key();
  std::size_t i = head;
  for (; i + kStep <= bytes; i += kStep) {
    Vec* v = reinterpret_cast<Vec*>(p + i);
    const Vec a = Xor(Load(v), k), b = Xor(Load(v + 1), k);
    const Vec c = Xor(Load(v + 2), k), d = Xor(Load(v + 3), k);
    if constexpr (kNonTemporal) {
      StoreNt(v, a);
      StoreNt(v + 1, b);
      StoreNt(v + 2, c);
      StoreNt(v + 3, d);
    } else {
      Store(v, a);
      Store(v + 1, b);
      Store(v + 2, c);
      Store(v + 3, d);
    }
  }
  XorBytes(p + i, bytes - i);
  if constexpr (kNonTemporal) Fence();
}

}  // namespace
