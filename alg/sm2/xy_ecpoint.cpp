#include "alg/sm2/xy_ecpoint.h"

#include <openssl/crypto.h>

#include "alg/sm2/ec_param.h"
#include "alg/sm2/release.h"

namespace {

// x, y := the affine coordinates of ec_point; fails for the point at infinity.
int refresh(xy_ecpoint* p, ec_param* ecp) {
  return ecp->get_affine(ecp->group, p->ec_point, p->x, p->y, ecp->ctx) == 1 ? 1 : 0;
}

}  // namespace

xy_ecpoint* xy_ecpoint_new(ec_param* ecp) {
  auto* p = static_cast<xy_ecpoint*>(OPENSSL_zalloc(sizeof(xy_ecpoint)));
  if (p == nullptr) return nullptr;
  p->x = BN_new();
  p->y = BN_new();
  p->ec_point = EC_POINT_new(ecp->group);
  if (p->x == nullptr || p->y == nullptr || p->ec_point == nullptr) {
    xy_ecpoint_free(p);
    return nullptr;
  }
  return p;
}

void xy_ecpoint_free(xy_ecpoint* p) {
  if (p == nullptr) return;
  // The shared point [k]P is one of these: its coordinates must not outlive it in freed memory.
  zz::alg::release(p->x, BN_clear_free);
  zz::alg::release(p->y, BN_clear_free);
  zz::alg::release(p->ec_point, EC_POINT_clear_free);
  OPENSSL_free(p);
}

int xy_ecpoint_init_xy(xy_ecpoint* result, const BIGNUM* x, const BIGNUM* y, ec_param* ecp) {
  if (ecp->set_affine(ecp->group, result->ec_point, x, y, ecp->ctx) != 1) return 0;
  return refresh(result, ecp);
}

int xy_ecpoint_mul(xy_ecpoint* result, const xy_ecpoint* a, const BIGNUM* k, ec_param* ecp) {
  if (EC_POINT_mul(ecp->group, result->ec_point, nullptr, a->ec_point, k, ecp->ctx) != 1) return 0;
  return refresh(result, ecp);
}

int xy_ecpoint_add(xy_ecpoint* result, const xy_ecpoint* a, const xy_ecpoint* b, ec_param* ecp) {
  if (EC_POINT_add(ecp->group, result->ec_point, a->ec_point, b->ec_point, ecp->ctx) != 1) return 0;
  return refresh(result, ecp);
}

int xy_ecpoint_init_ec_point(xy_ecpoint* result, const EC_POINT* point, ec_param* ecp) {
  if (ecp->get_affine(ecp->group, point, result->x, result->y, ecp->ctx) != 1) return 0;
  return ecp->set_affine(ecp->group, result->ec_point, result->x, result->y, ecp->ctx) == 1 ? 1 : 0;
}
