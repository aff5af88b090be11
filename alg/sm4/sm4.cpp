#include "alg/sm4/sm4.h"

#include <array>
#include <bit>
#include <cstring>

#include "alg/byte_order.h"

namespace {

using zz::alg::load_be32;
using zz::alg::store_be32;

constexpr uint8_t kSbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

constexpr uint32_t kFK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// CKi: byte j (most significant first) is (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, SM4_NUM_ROUNDS> kCK = [] {
  std::array<uint32_t, SM4_NUM_ROUNDS> ck{};
  for (uint32_t i = 0; i < SM4_NUM_ROUNDS; ++i) {
    for (uint32_t j = 0; j < 4; ++j) ck[i] = ck[i] << 8 | (((4 * i + j) * 7) & 0xFF);
  }
  return ck;
}();

constexpr uint32_t L(uint32_t b) {
  return b ^ std::rotl(b, 2) ^ std::rotl(b, 10) ^ std::rotl(b, 18) ^ std::rotl(b, 24);
}
constexpr uint32_t L_key(uint32_t b) { return b ^ std::rotl(b, 13) ^ std::rotl(b, 23); }

// The S-box and a linear transform folded together, one table per byte position:
// table[k][x] = lin(S(x) placed in byte k, most significant first). Since lin is linear,
// lin(tau(x)) is the XOR of four lookups.
using Tables = std::array<std::array<uint32_t, 256>, 4>;

template <uint32_t (*Lin)(uint32_t)>
constexpr Tables fold() {
  Tables t{};
  for (int k = 0; k < 4; ++k) {
    for (int x = 0; x < 256; ++x) t[k][x] = Lin(static_cast<uint32_t>(kSbox[x]) << (24 - 8 * k));
  }
  return t;
}

constexpr auto kT = fold<L>();
constexpr auto kTKey = fold<L_key>();

// The 32 rounds X(i+4) = X(i) ^ T(X(i+1) ^ X(i+2) ^ X(i+3) ^ k(i)), which the key expansion
// (with T', the CK constants and every X kept as a round key) and the block transform (with T
// and the round keys) share. The rounds form one chain, so a round's latency is what counts:
// the next round's input U(i+1) = X(i+2) ^ X(i+3) ^ X(i+4) ^ k(i+1) is taken as
// (X(i) ^ X(i+2) ^ X(i+3) ^ k(i+1)) ^ T(U(i)), whose first part is ready before T(U(i)) is,
// instead of waiting for X(i+4) first.
enum class Keep { kNone, kInOrder, kReversed };

template <Keep kKeep>
inline void run_rounds(const Tables& t, const uint32_t k[SM4_NUM_ROUNDS], uint32_t x[4],
                       uint32_t* all) {
  uint32_t a = x[0], b = x[1], c = x[2], d = x[3];
  uint32_t u = b ^ c ^ d ^ k[0];
  auto step = [&](uint32_t& x0, uint32_t x2, uint32_t x3, int i) {
    // Byte 2 of U takes two instructions to index, the others one: the lookups of bytes 3
    // and 0 go into the early part, those of bytes 2 and 1 join last. The empty asm keeps the
    // compiler from chaining the XORs in another order, which costs a cycle or two per round.
    const uint64_t w = u;  // 64-bit, so that the index of byte 1 needs no further zero-extension
    const uint32_t outer = t[0][w >> 24] ^ t[3][w & 0xFF];
    const uint32_t inner = t[1][(w >> 16) & 0xFF] ^ t[2][(w >> 8) & 0xFF];
    const uint32_t k_next = i + 1 < SM4_NUM_ROUNDS ? k[i + 1] : 0;
    uint32_t early = x0 ^ x2 ^ x3 ^ k_next ^ outer;
    asm("" : "+r"(early));
    u = early ^ inner;
    x0 ^= outer ^ inner;
    if constexpr (kKeep == Keep::kInOrder) all[i] = x0;
    if constexpr (kKeep == Keep::kReversed) all[SM4_NUM_ROUNDS - 1 - i] = x0;
  };
  for (int i = 0; i < SM4_NUM_ROUNDS; i += 4) {
    step(a, c, d, i);
    step(b, d, a, i + 1);
    step(c, a, b, i + 2);
    step(d, b, c, i + 3);
  }
  x[0] = a;
  x[1] = b;
  x[2] = c;
  x[3] = d;
}

inline void xor_block(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < SM4_BLOCK_SIZE; ++i) dst[i] = a[i] ^ b[i];
}

int32_t whole_blocks(int32_t length) { return length > 0 ? length / SM4_BLOCK_SIZE : 0; }

template <Keep kKeep>
void expand_key(uint32_t rk[32], const uint8_t key[16]) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = load_be32(key + 4 * i) ^ kFK[i];
  run_rounds<kKeep>(kTKey, kCK.data(), k, rk);
}

}  // namespace

void Sm4ExpandKey(uint32_t rk[32], const uint8_t key[16]) { expand_key<Keep::kInOrder>(rk, key); }

void Sm4CryptBlock(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
  uint32_t x[4];
  for (int i = 0; i < 4; ++i) x[i] = load_be32(in + 4 * i);
  run_rounds<Keep::kNone>(kT, rk, x, nullptr);
  // X35, X34, X33, X32.
  for (int i = 0; i < 4; ++i) store_be32(out + 4 * i, x[3 - i]);
}

void sm4_setkey_enc(Sm4Context* ctx, const uint8_t key[16]) {
  ctx->mode = 1;
  Sm4ExpandKey(ctx->rk, key);
}

// The expansion writes its keys straight into reversed places, which is the same as expanding
// and then swapping rk_i with rk_31-i.
void sm4_setkey_dec(Sm4Context* ctx, const uint8_t key[16]) {
  ctx->mode = 1;
  expand_key<Keep::kReversed>(ctx->rk, key);
}

void sm4_crypt_ecb(Sm4Context* ctx, int32_t /*mode*/, int32_t length, const uint8_t* input,
                   uint8_t* output) {
  for (int32_t n = whole_blocks(length); n > 0; --n) {
    Sm4CryptBlock(ctx->rk, input, output);
    input += SM4_BLOCK_SIZE;
    output += SM4_BLOCK_SIZE;
  }
}

void sm4_crypt_cbc(Sm4Context* ctx, int32_t mode, int32_t length, uint8_t iv[16],
                   const uint8_t* input, uint8_t* output) {
  for (int32_t n = whole_blocks(length); n > 0; --n) {
    if (mode == SM4_ENCRYPT) {
      xor_block(output, input, iv);
      Sm4CryptBlock(ctx->rk, output, output);
      std::memcpy(iv, output, SM4_BLOCK_SIZE);
    } else {
      uint8_t saved[SM4_BLOCK_SIZE];
      std::memcpy(saved, input, SM4_BLOCK_SIZE);
      Sm4CryptBlock(ctx->rk, input, output);
      xor_block(output, output, iv);
      std::memcpy(iv, saved, SM4_BLOCK_SIZE);
    }
    input += SM4_BLOCK_SIZE;
    output += SM4_BLOCK_SIZE;
  }
}
