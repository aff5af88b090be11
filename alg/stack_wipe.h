// Clearing what the calls a function has just made left on the stack below its frame: their
// locals and spilled registers, which a hash or a curve operation fills with the secrets it
// worked on (OpenSSL's frames included).
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>

namespace zz::alg {

// Frames below a caller reach a few kilobytes in an optimised build and tens of kilobytes in an
// unoptimised or address-sanitised one.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackScale = 1;
#else
inline constexpr size_t kStackScale = 8;
#endif

// Clears Bytes * kStackScale bytes of stack right below the calling function's frame. Never
// inlined, so that its scratch lies where the callees' frames were.
template <size_t Bytes>
[[gnu::noinline]] void WipeStackBelow() {
  uint8_t scratch[Bytes * kStackScale];
  OPENSSL_cleanse(scratch, sizeof scratch);
}

}  // namespace zz::alg
