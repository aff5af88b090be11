#include "alg/sm3/sm3.h"

#include <array>
#include <bit>
#include <cstring>

#include <immintrin.h>
#include <openssl/crypto.h>

#include "alg/byte_order.h"
#include "alg/stack_wipe.h"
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

[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline __m128i rotl4(__m128i x, int n) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// The message expansion four words at a time, one group of four ahead of the rounds that
// need it: the group g = W(4g) .. W(4g+3) comes from groups g-4 .. g-1, held in w0 .. w3.
struct VectorExpansion {
  __m128i w0, w1, w2, w3;

  [[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] void load(const uint8_t block[64],
                                                                  uint32_t W[68]) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const auto* in = reinterpret_cast<const __m128i*>(block);
    auto* w = reinterpret_cast<__m128i*>(W);
    w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), swap);
    w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), swap);
    w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), swap);
    w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), swap);
    _mm_store_si128(w + 0, w0);
    _mm_store_si128(w + 1, w1);
    _mm_store_si128(w + 2, w2);
    _mm_store_si128(w + 3, w3);
  }

  // With w0 = group k: W' for rounds 4k .. 4k+3 into Wp, and group k+4 into W while there is
  // one. Only three words of a group depend on words already known; the fourth needs
  // W(j-3) = W(j), the group's first, so it is computed without that term and mended after,
  // P1 being a sum of rotations.
  [[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] void step(int k, uint32_t W[68],
                                                                  uint32_t Wp[64]) {
    _mm_store_si128(reinterpret_cast<__m128i*>(Wp) + k, _mm_xor_si128(w0, w1));
    if (k + 4 > 16) {
      w0 = w1;
      w1 = w2;
      w2 = w3;
      return;
    }
    const __m128i m9 = _mm_alignr_epi8(w2, w1, 12);
    const __m128i m3 = _mm_srli_si128(w3, 4);
    const __m128i m13 = _mm_alignr_epi8(w1, w0, 12);
    const __m128i m6 = _mm_alignr_epi8(w3, w2, 8);
    const __m128i x = _mm_xor_si128(_mm_xor_si128(w0, m9), rotl4(m3, 15));
    const __m128i p1 = _mm_xor_si128(x, _mm_xor_si128(rotl4(x, 15), rotl4(x, 23)));
    __m128i n = _mm_xor_si128(_mm_xor_si128(p1, rotl4(m13, 7)), m6);
    // P1(x <<< 15) = x <<< 15 ^ x <<< 30 ^ x <<< 6, added to the fourth word only.
    const __m128i first = _mm_slli_si128(n, 12);
    n = _mm_xor_si128(n, _mm_xor_si128(rotl4(first, 15),
                                       _mm_xor_si128(rotl4(first, 30), rotl4(first, 6))));
    _mm_store_si128(reinterpret_cast<__m128i*>(W) + k + 4, n);
    w0 = w1;
    w1 = w2;
    w2 = w3;
    w3 = n;
  }
};

// One round with the registers renamed instead of moved: the caller rotates the argument order.
// Without the vector expansion (kVector), the word W(j+4) that the round needs is expanded just
// before it, which keeps the expansion scalar and interleaved with the rounds.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)                        \
  do {                                                                      \
    if constexpr (!kVector) {                                               \
      if ((j) + 4 >= 16) W[(j) + 4] = expand(W, (j) + 4);                   \
    }                                                                       \
    const uint32_t a12 = std::rotl(A, 12);                                  \
    uint32_t a12t = a12 + kTRot[j];                                         \
    keep_apart(a12t);                                                       \
    const uint32_t ss1 = std::rotl(a12t + E, 7);                            \
    const uint32_t ss2 = ss1 ^ a12;                                         \
    uint32_t tt1 = FF(A, B, C) + D + (kVector ? Wp[j] : W[j] ^ W[(j) + 4]); \
    uint32_t tt2 = GG(E, F, G) + H + W[j];                                  \
    keep_apart(tt1);                                                        \
    keep_apart(tt2);                                                        \
    D = tt1 + ss2;                                                          \
    H = P0(tt2 + ss1);                                                      \
    B = std::rotl(B, 9);                                                    \
    F = std::rotl(F, 19);                                                   \
  } while (0)

#define SM3_ROUND4(j, FF, GG)                                \
  STEP((j) / 4);                                             \
  SM3_ROUND(A, B, C, D, E, F, G, H, (j) + 0, FF, GG);        \
  SM3_ROUND(D, A, B, C, H, E, F, G, (j) + 1, FF, GG);        \
  SM3_ROUND(C, D, A, B, G, H, E, F, (j) + 2, FF, GG);        \
  SM3_ROUND(B, C, D, A, F, G, H, E, (j) + 3, FF, GG)

// The compression body, expanded once per build; STEP(k) runs before rounds 4k .. 4k+3.
#define SM3_COMPRESS_ROUNDS                                               \
  const uint32_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];              \
  const uint32_t v4 = v[4], v5 = v[5], v6 = v[6], v7 = v[7];              \
  uint32_t A = v0, B = v1, C = v2, D = v3, E = v4, F = v5, G = v6, H = v7; \
  SM3_ROUND4(0, FF0, GG0);                                                \
  SM3_ROUND4(4, FF0, GG0);                                                \
  SM3_ROUND4(8, FF0, GG0);                                                \
  SM3_ROUND4(12, FF0, GG0);                                               \
  SM3_ROUND4(16, FF1, GG1);                                               \
  SM3_ROUND4(20, FF1, GG1);                                               \
  SM3_ROUND4(24, FF1, GG1);                                               \
  SM3_ROUND4(28, FF1, GG1);                                               \
  SM3_ROUND4(32, FF1, GG1);                                               \
  SM3_ROUND4(36, FF1, GG1);                                               \
  SM3_ROUND4(40, FF1, GG1);                                               \
  SM3_ROUND4(44, FF1, GG1);                                               \
  SM3_ROUND4(48, FF1, GG1);                                               \
  SM3_ROUND4(52, FF1, GG1);                                               \
  SM3_ROUND4(56, FF1, GG1);                                               \
  SM3_ROUND4(60, FF1, GG1);                                               \
  out[0] = A ^ v0;                                                        \
  out[1] = B ^ v1;                                                        \
  out[2] = C ^ v2;                                                        \
  out[3] = D ^ v3;                                                        \
  out[4] = E ^ v4;                                                        \
  out[5] = F ^ v5;                                                        \
  out[6] = G ^ v6;                                                        \
  out[7] = H ^ v7

// The scalar body, inlined into one function per instruction set it is built for.
[[gnu::always_inline]] inline void compress_body(const uint32_t v[8], const uint8_t block[64],
                                                 uint32_t out[8]) {
  constexpr bool kVector = false;
  [[maybe_unused]] const uint32_t* Wp = nullptr;
  uint32_t W[68];
  for (int j = 0; j < 16; ++j) W[j] = load_be32(block + 4 * j);
#define STEP(k) \
  do {          \
  } while (0)
  SM3_COMPRESS_ROUNDS;
#undef STEP
}

[[gnu::target("avx2,bmi,bmi2")]] void compress_vector(const uint32_t v[8],
                                                      const uint8_t block[64], uint32_t out[8]) {
  constexpr bool kVector = true;
  alignas(16) uint32_t W[68];
  alignas(16) uint32_t Wp[64];
  VectorExpansion x;
  x.load(block, W);
#define STEP(k) x.step(k, W, Wp)
  SM3_COMPRESS_ROUNDS;
#undef STEP
}

#undef SM3_COMPRESS_ROUNDS
#undef SM3_ROUND4
#undef SM3_ROUND

using CompressFn = void (*)(const uint32_t*, const uint8_t*, uint32_t*);

// The portable build until the library's static initialisation has looked at the processor,
// so that a hash run from another static initialiser works too.
CompressFn compress_fn = sm3_compress_portable;

const bool compress_picked = [] {
  __builtin_cpu_init();
  if (sm3_compress_avx2_available()) {
    compress_fn = sm3_compress_avx2;
  } else if (sm3_compress_bmi_available()) {
    compress_fn = sm3_compress_bmi;
  }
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

// The message expansion on the vector unit, which the rounds leave idle.
[[gnu::target("avx2,bmi,bmi2")]] void sm3_compress_avx2(const uint32_t v[8],
                                                        const uint8_t block[64], uint32_t out[8]) {
  compress_vector(v, block, out);
}

bool sm3_compress_avx2_available() {
  return sm3_compress_bmi_available() && __builtin_cpu_supports("avx2");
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

void sm3_clear() {
  OPENSSL_cleanse(&sm3_state, sizeof sm3_state);
  // Below the caller lie the frames of the compressions it just ran, with the message words.
  zz::alg::WipeStackBelow<4096>();
}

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
