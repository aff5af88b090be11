// Big-endian words, as the cryptographic primitives read and write them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zz::alg {

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return std::endian::native == std::endian::little ? __builtin_bswap32(w) : w;
}

inline void store_be32(uint8_t* p, uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}

}  // namespace zz::alg
