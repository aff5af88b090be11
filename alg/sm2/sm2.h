// SM2 public-key encryption (GB/T 32918.4) with ciphertexts in the order C1 || C3 || C2, C1 as
// raw x || y. Uses the process-wide SM3 state: no other SM3 use may run at the same time.
#pragma once

#include <cstdint>

#include "alg/sm2/ec_param.h"
#include "alg/sm2/xy_ecpoint.h"

inline constexpr int SM2_MAX_MESSAGE_BYTES = 928;  // 64 + 32 + 928 = 1024 bytes of C
inline constexpr int SM2_SESSION_KEY_BYTES = 16;
inline constexpr int SM2_SESSION_CIPHER_BYTES = 64 + 32 + SM2_SESSION_KEY_BYTES;  // 112

// The working record of one encryption or decryption. Numbers are big-endian in the first
// point_byte_length bytes of their fields.
struct sm2_context {
  const uint8_t* message;        // plaintext to encrypt (borrowed)
  int32_t message_byte_length;   // 1 to SM2_MAX_MESSAGE_BYTES
  uint8_t* decrypted;            // where decryption writes the plaintext (borrowed)
  int32_t message_bit_length;    // 8 * message_byte_length
  uint8_t private_key[64];
  uint8_t public_key_x[64];
  uint8_t public_key_y[64];
  uint8_t C[1024];   // C1 || C3 || C2
  uint8_t C1[1024];  // x1 || y1
  uint8_t C2[1024];  // x2 || y2 (and the KDF counter) while deriving, then C2
  uint8_t C3[1024];  // the 32-byte check value
};

// Encrypts message under the public key into C. 1 on success; 0 when the public key is not a
// point of the curve other than infinity, the lengths are out of range, or OpenSSL fails.
int Sm2Encrypt(ec_param* ecp, sm2_context* ctx);
// Decrypts C (with message_byte_length bytes of C2) with private_key into decrypted, which is
// written only when the check value matches. 1 on success, 0 otherwise.
int Sm2Decrypt(ec_param* ecp, sm2_context* ctx);

// Draws a random 16-byte session key into key and its 112-byte ciphertext under the public key
// (publicX, publicY: 32 bytes each, big-endian) into output. 1 on success; 0 on failure, with
// key and output untouched.
int Sm2EncryptSessionKey(uint8_t* key, uint8_t* output, const uint8_t* publicX,
                         const uint8_t* publicY);
