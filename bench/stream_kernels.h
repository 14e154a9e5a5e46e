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

inline void XorBytes(const unsigned char* src, unsigned char* dst, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] ^ 0x5A;
}

// dst = src ^ key, byte for byte; src == dst is the in-place form.
template <bool kNonTemporal>
void XorKernel(const void* source, void* dest, std::size_t bytes) {
  constexpr std::size_t kStep = 4 * sizeof(Vec);
  const auto* s = static_cast<const unsigned char*>(source);
  auto* d = static_cast<unsigned char*>(dest);
  // Non-temporal stores need aligned addresses: the head up to the first
  // aligned vector goes byte by byte.
  std::size_t head = 0;
  if constexpr (kNonTemporal) {
    head = (sizeof(Vec) - reinterpret_cast<std::uintptr_t>(d) % sizeof(Vec)) % sizeof(Vec);
    if (head > bytes) head = bytes;
    XorBytes(s, d, head);
  }
  const Vec k = Key();
  std::size_t i = head;
  for (; i + kStep <= bytes; i += kStep) {
    const Vec* in = reinterpret_cast<const Vec*>(s + i);
    Vec* out = reinterpret_cast<Vec*>(d + i);
    const Vec a = Xor(Load(in), k), b = Xor(Load(in + 1), k);
    const Vec c = Xor(Load(in + 2), k), e = Xor(Load(in + 3), k);
    if constexpr (kNonTemporal) {
      StoreNt(out, a);
      StoreNt(out + 1, b);
      StoreNt(out + 2, c);
      StoreNt(out + 3, e);
    } else {
      Store(out, a);
      Store(out + 1, b);
      Store(out + 2, c);
      Store(out + 3, e);
    }
  }
  XorBytes(s + i, d + i, bytes - i);
  if constexpr (kNonTemporal) Fence();
}

}  // namespace
