#include "alg/sm3/sm3.h"

#include <array>
#include <bit>
#include <cstring>

#include "alg/byte_order.h"
#include "alg/sm3/sm3_compress.h"

Sm3State sm3_state;

namespace {

using zz::alg::load_be32;
using zz::alg::store_be32;

constexpr uint32_t kIv[SM3_DIGEST_WORDS] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                            0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
constexpr uint32_t kT0 = 0x79CC4519;   // rounds 0 to 15
constexpr uint32_t kT16 = 0x7A879D8A;  // rounds 16 to 63

constexpr uint32_t T(int j) { return j < 16 ? kT0 : kT16; }

// Tj <<< (j mod 32) for every round, folded at compile time. The state's T still holds the
// plain values; they are the same constants, so the compression need not read them back.
constexpr std::array<uint32_t, SM3_NUM_ROUNDS> kTRot = [] {
  std::array<uint32_t, SM3_NUM_ROUNDS> t{};
  for (int j = 0; j < SM3_NUM_ROUNDS; ++j) t[j] = std::rotl(T(j), j % 32);
  return t;
}();

void fill_T(uint32_t t[SM3_NUM_ROUNDS]) {
  for (int j = 0; j < SM3_NUM_ROUNDS; ++j) t[j] = T(j);
}

inline uint32_t P0(uint32_t x) { return x ^ std::rotl(x, 9) ^ std::rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ std::rotl(x, 15) ^ std::rotl(x, 23); }
inline uint32_t FF0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t GG0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Majority and choice, in forms with fewer operations than the standard's.
inline uint32_t FF1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t GG1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

// The rounds form one chain through E: E, SS1, TT2, P0, the next E. Everything that does not
// need the new E or SS1 is summed first, so that E meets a single addition on its way into
// SS1 (a three-term LEA takes two cycles) and SS1 a single one into TT1 and TT2. The empty asm
// keeps the compiler from adding in another order.
[[gnu::always_inline]] inline void keep_apart(uint32_t& x) { asm("" : "+r"(x)); }

inline uint32_t expand(const uint32_t* W, int j) {
  return P1(W[j - 16] ^ W[j - 9] ^ std::rotl(W[j - 3], 15)) ^ std::rotl(W[j - 13], 7) ^ W[j - 6];
}

// One round with the registers renamed instead of moved: the caller rotates the argument order.
// The word W(j+4) that the round needs is expanded just before it, which keeps the expansion
// scalar and interleaved with the rounds.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)        \
  do {                                                      \
    if ((j) + 4 >= 16) W[(j) + 4] = expand(W, (j) + 4);     \
    const uint32_t a12 = std::rotl(A, 12);                  \
    uint32_t a12t = a12 + kTRot[j];                         \
    keep_apart(a12t);                                       \
    const uint32_t ss1 = std::rotl(a12t + E, 7);            \
    const uint32_t ss2 = ss1 ^ a12;                         \
    uint32_t tt1 = FF(A, B, C) + D + (W[j] ^ W[(j) + 4]);   \
    uint32_t tt2 = GG(E, F, G) + H + W[j];                  \
    keep_apart(tt1);                                        \
    keep_apart(tt2);                                        \
    D = tt1 + ss2;                                          \
    H = P0(tt2 + ss1);                                      \
    B = std::rotl(B, 9);                                    \
    F = std::rotl(F, 19);                                   \
  } while (0)

#define SM3_ROUND4(j, FF, GG)                                \
  SM3_ROUND(A, B, C, D, E, F, G, H, (j) + 0, FF, GG);        \
  SM3_ROUND(D, A, B, C, H, E, F, G, (j) + 1, FF, GG);        \
  SM3_ROUND(C, D, A, B, G, H, E, F, (j) + 2, FF, GG);        \
  SM3_ROUND(B, C, D, A, F, G, H, E, (j) + 3, FF, GG)

// The compression body, inlined into one function per instruction set it is built for.
[[gnu::always_inline]] inline void compress_body(const uint32_t v[8], const uint8_t block[64],
                                                 uint32_t out[8]) {
  uint32_t W[68];
  for (int j = 0; j < 16; ++j) W[j] = load_be32(block + 4 * j);

  const uint32_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
  const uint32_t v4 = v[4], v5 = v[5], v6 = v[6], v7 = v[7];
  uint32_t A = v0, B = v1, C = v2, D = v3, E = v4, F = v5, G = v6, H = v7;

  SM3_ROUND4(0, FF0, GG0);
  SM3_ROUND4(4, FF0, GG0);
  SM3_ROUND4(8, FF0, GG0);
  SM3_ROUND4(12, FF0, GG0);
  SM3_ROUND4(16, FF1, GG1);
  SM3_ROUND4(20, FF1, GG1);
  SM3_ROUND4(24, FF1, GG1);
  SM3_ROUND4(28, FF1, GG1);
  SM3_ROUND4(32, FF1, GG1);
  SM3_ROUND4(36, FF1, GG1);
  SM3_ROUND4(40, FF1, GG1);
  SM3_ROUND4(44, FF1, GG1);
  SM3_ROUND4(48, FF1, GG1);
  SM3_ROUND4(52, FF1, GG1);
  SM3_ROUND4(56, FF1, GG1);
  SM3_ROUND4(60, FF1, GG1);

  out[0] = A ^ v0;
  out[1] = B ^ v1;
  out[2] = C ^ v2;
  out[3] = D ^ v3;
  out[4] = E ^ v4;
  out[5] = F ^ v5;
  out[6] = G ^ v6;
  out[7] = H ^ v7;
}

#undef SM3_ROUND4
#undef SM3_ROUND

using CompressFn = void (*)(const uint32_t*, const uint8_t*, uint32_t*);

// The portable build until the library's static initialisation has looked at the processor,
// so that a hash run from another static initialiser works too.
CompressFn compress_fn = sm3_compress_portable;

const bool compress_picked = [] {
  __builtin_cpu_init();
  if (sm3_compress_bmi_available()) compress_fn = sm3_compress_bmi;
  return true;
}();

}  // namespace

void sm3_compress_portable(const uint32_t v[8], const uint8_t block[64], uint32_t out[8]) {
  compress_body(v, block, out);
}

// Non-destructive rotations (rorx) and and-not save a good part of the round's moves.
[[gnu::target("bmi,bmi2")]] void sm3_compress_bmi(const uint32_t v[8], const uint8_t block[64],
                                                  uint32_t out[8]) {
  compress_body(v, block, out);
}

bool sm3_compress_bmi_available() {
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

void sm3_compress(const uint32_t v[8], const uint8_t block[64], uint32_t out[8]) {
  compress_fn(v, block, out);
}

void sm3_init() {
  Sm3State& s = sm3_state;
  s.count = 0;
  s.fill = 0;
  fill_T(s.T);
  std::memcpy(s.V, kIv, sizeof s.V);
}

void sm3_update(const uint8_t* data, uint32_t length) {
  Sm3State& s = sm3_state;
  uint32_t left = length;
  while (left > 0) {
    // A whole block straight from the input needs no copy into the buffer first.
    if (s.fill == 0 && left >= SM3_BLOCK_SIZE) {
      sm3_compress(s.V, data, s.result);
      std::memcpy(s.V, s.result, sizeof s.V);
      data += SM3_BLOCK_SIZE;
      left -= SM3_BLOCK_SIZE;
      continue;
    }
    const uint32_t n = left < SM3_BLOCK_SIZE - s.fill ? left : SM3_BLOCK_SIZE - s.fill;
    std::memcpy(s.block + s.fill, data, n);
    s.fill += n;
    data += n;
    left -= n;
    if (s.fill == SM3_BLOCK_SIZE) {
      sm3_compress(s.V, s.block, s.result);
      std::memcpy(s.V, s.result, sizeof s.V);
      s.fill = 0;
    }
  }
  s.count += length;
}

void sm3_final(uint32_t digest[8]) {
  Sm3State& s = sm3_state;
  s.count *= 8;
  std::memset(s.block + s.fill, 0, SM3_BLOCK_SIZE - s.fill);
  s.block[s.fill] = 0x80;
  if (s.fill > 55) {
    // No room for the length: the padding byte ends this block, the length goes in one more.
    sm3_compress(s.V, s.block, s.result);
    std::memcpy(s.V, s.result, sizeof s.V);
    s.fill = 0;
    std::memset(s.block, 0, SM3_BLOCK_SIZE);
  }
  for (int i = 0; i < 8; ++i) s.block[56 + i] = static_cast<uint8_t>(s.count >> (8 * (7 - i)));
  sm3_compress(s.V, s.block, s.result);
  std::memcpy(digest, s.result, sizeof s.result);
}

void sm3_final_words(uint32_t digest[8]) { sm3_final(digest); }

void sm3_final_bytes(uint8_t digest[32]) {
  uint32_t words[SM3_DIGEST_WORDS] = {};
  sm3_final(words);
  for (int i = 0; i < SM3_DIGEST_WORDS; ++i) store_be32(digest + 4 * i, words[i]);
}

int sm3_hash(const uint8_t* data, uint32_t length, uint32_t digest[8]) {
  sm3_init();
  sm3_update(data, length);
  sm3_final_words(digest);
  return 1;
}
