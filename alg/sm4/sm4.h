// SM4 block cipher (GB/T 32907): key set-up, one block, ECB and CBC over whole blocks.
// Stateless apart from the caller's context and buffers; any number of threads may use it.
#pragma once

#include <cstdint>

inline constexpr int SM4_BLOCK_SIZE = 16;
inline constexpr int SM4_KEY_SIZE = 16;
inline constexpr int SM4_NUM_ROUNDS = 32;
inline constexpr int32_t SM4_ENCRYPT = 1;  // the CBC mode value that enciphers
inline constexpr int32_t SM4_DECRYPT = 0;

struct Sm4Context {
  int32_t mode;     // 1 after either key set-up; no transform reads it
  uint32_t rk[32];  // round keys in the order the rounds use them
};

// Round keys for enciphering.
void sm4_setkey_enc(Sm4Context* ctx, const uint8_t key[16]);
// Round keys for deciphering: the enciphering keys in reverse order.
void sm4_setkey_dec(Sm4Context* ctx, const uint8_t key[16]);
void Sm4ExpandKey(uint32_t rk[32], const uint8_t key[16]);
// One block through the 32 rounds; in and out may be the same buffer.
void Sm4CryptBlock(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]);

// Lengths: only the whole 16-byte blocks of `length` are transformed; the bytes of a final
// partial block are neither read nor written, and a length of 0 or less writes nothing.
// The direction is the context's; `mode` is not consulted.
void sm4_crypt_ecb(Sm4Context* ctx, int32_t mode, int32_t length, const uint8_t* input,
                   uint8_t* output);
// CBC: mode SM4_ENCRYPT (1) enciphers, any other value deciphers; the context must be set up
// for the same direction. iv is the chaining value, left ready for a following call.
// Input and output may be the same buffer.
void sm4_crypt_cbc(Sm4Context* ctx, int32_t mode, int32_t length, uint8_t iv[16],
                   const uint8_t* input, uint8_t* output);
