// Takes typed values off the front of a fuzzer's input; past its end everything reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zz::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }
  template <typename T>
  T Take() {
    T value{};
    const size_t n = sizeof(T) < left() ? sizeof(T) : left();
    if (n > 0) std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  uint8_t Byte() { return Take<uint8_t>(); }
  bool Bit() { return (Byte() & 1) != 0; }
  std::vector<uint8_t> Bytes(size_t n) {
    if (n > left()) n = left();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace zz::fuzz
