// A curve point with its affine coordinates kept beside it.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>

struct ec_param;

struct xy_ecpoint {
  BIGNUM* x;
  BIGNUM* y;
  EC_POINT* ec_point;  // on the curve's group; x and y are refreshed whenever it is set
};

// Null when an allocation fails.
xy_ecpoint* xy_ecpoint_new(ec_param* ecp);
// Clears and frees; null does nothing.
void xy_ecpoint_free(xy_ecpoint* p);

// Each returns 1, or 0 when the point cannot be set or its affine coordinates cannot be read
// (a point off the curve, or the point at infinity).
int xy_ecpoint_init_xy(xy_ecpoint* result, const BIGNUM* x, const BIGNUM* y, ec_param* ecp);
// result = [k]a.
int xy_ecpoint_mul(xy_ecpoint* result, const xy_ecpoint* a, const BIGNUM* k, ec_param* ecp);
// result = a + b.
int xy_ecpoint_add(xy_ecpoint* result, const xy_ecpoint* a, const xy_ecpoint* b, ec_param* ecp);
int xy_ecpoint_init_ec_point(xy_ecpoint* result, const EC_POINT* point, ec_param* ecp);
