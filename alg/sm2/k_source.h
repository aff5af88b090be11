// Where the ephemeral k of an SM2 encryption comes from. Not part of the module's interface:
// tests replace the random k with a known one to check encryption against fixed vectors.
#pragma once

#include <openssl/bn.h>

// Sets k to a value in [0, n); 1 on success, 0 on failure.
using sm2_k_source = int (*)(BIGNUM* k, const BIGNUM* n, void* arg);

// A null source restores OpenSSL's random generator.
void sm2_set_k_source(sm2_k_source source, void* arg);
int sm2_draw_k(BIGNUM* k, const BIGNUM* n);
