// Curve parameters of one elliptic curve over OpenSSL's big numbers.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>

struct xy_ecpoint;

using ec_new_curve_fn = EC_GROUP* (*)(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                                      BN_CTX* ctx);
using ec_set_affine_fn = int (*)(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                 const BIGNUM* y, BN_CTX* ctx);
using ec_get_affine_fn = int (*)(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                 BIGNUM* y, BN_CTX* ctx);

inline constexpr int32_t EC_PARAM_TYPE_GFP = 0;
inline constexpr int32_t EC_PARAM_TYPE_GF2M = 1;

struct ec_param {
  BN_CTX* ctx;       // scratch for every operation on this curve
  BIGNUM* p;         // field prime, or field polynomial for a binary field
  BIGNUM* a;
  BIGNUM* b;
  BIGNUM* n;         // order of G
  xy_ecpoint* G;
  EC_GROUP* group;   // from p, a and b, then given G, n and the cofactor
  int32_t type;      // EC_PARAM_TYPE_GFP or EC_PARAM_TYPE_GF2M
  int32_t point_bit_length;
  int32_t point_byte_length;  // width of every coordinate in byte form
  ec_new_curve_fn new_curve;
  ec_set_affine_fn set_affine;
  ec_get_affine_fn get_affine;
};

// The recommended 256-bit prime curve of GB/T 32918.5: p, a, b, Gx, Gy, n.
extern const char* const sm2_param_recommended[6];

// A record with ctx, p, a, b and n allocated and the rest unset; null when an allocation fails.
ec_param* ec_param_new();
// Fills the record from {p, a, b, Gx, Gy, n} in hexadecimal. A base point that cannot be set is
// reported on standard output and not treated as a failure; else the group gets G, n and its
// cofactor, which put OpenSSL on its constant-time multiplication. Returns 1, or 0 when the
// numbers or the group cannot be made.
int ec_param_init(ec_param* ecp, const char* const string_value[6], int32_t type,
                  int32_t point_bit_length);
// Frees the record and all it holds; null does nothing.
void ec_param_free(ec_param* ecp);
