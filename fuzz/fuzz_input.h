// Reads typed values off the fuzzer's input, yielding zeros once it runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fendri::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename T>
  T Take() {
    T v{};
    const std::size_t n = sizeof(T) < size_ - at_ ? sizeof(T) : size_ - at_;
    std::memcpy(&v, data_ + at_, n);
    at_ += n;
    return v;
  }
  // A value in [0, bound).
  std::uint32_t Below(std::uint32_t bound) { return bound == 0 ? 0 : Take<std::uint32_t>() % bound; }
  bool Flag() { return (Take<std::uint8_t>() & 1) != 0; }
  std::size_t remaining() const { return size_ - at_; }
  const std::uint8_t* rest() const { return data_ + at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fendri::fuzz
