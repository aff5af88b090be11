// Key derivation and random bytes for the SM2 operations.
#pragma once

#include <cstdint>

// KDF over SM3: z holds zlen bytes followed by 4 free bytes for the counter. Returns a new
// buffer of ceil(klen / 256) * 32 bytes (CRYPTO_free it; it holds key material), or null when
// klen or zlen is not positive or the allocation fails.
uint8_t* sm2_kdf(uint8_t* z, int32_t klen, int32_t zlen);
// Fills bits / 8 bytes with random bits. 1 on success, 0 when the generator fails.
int random_bytes(uint8_t* output, int32_t bits);
