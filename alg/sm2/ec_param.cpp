#include "alg/sm2/ec_param.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "alg/sm2/release.h"
#include "alg/sm2/xy_ecpoint.h"

const char* const sm2_param_recommended[6] = {
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",  // p
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",  // a
    "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",  // b
    "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",  // Gx
    "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",  // Gy
    "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",  // n
};

ec_param* ec_param_new() {
  auto* ecp = static_cast<ec_param*>(OPENSSL_zalloc(sizeof(ec_param)));
  if (ecp == nullptr) return nullptr;
  ecp->ctx = BN_CTX_new();
  ecp->p = BN_new();
  ecp->a = BN_new();
  ecp->b = BN_new();
  ecp->n = BN_new();
  if (ecp->ctx == nullptr || ecp->p == nullptr || ecp->a == nullptr || ecp->b == nullptr ||
      ecp->n == nullptr) {
    ec_param_free(ecp);
    return nullptr;
  }
  return ecp;
}

int ec_param_init(ec_param* ecp, const char* const string_value[6], int32_t type,
                  int32_t point_bit_length) {
  if (ecp == nullptr || string_value == nullptr) return 0;
  ecp->type = type;
  // The _GFp and _GF2m point calls are deprecated in OpenSSL 3; the generic ones serve both
  // field types, so only the group constructor depends on the type.
  ecp->set_affine = EC_POINT_set_affine_coordinates;
  ecp->get_affine = EC_POINT_get_affine_coordinates;
  if (type == EC_PARAM_TYPE_GFP) {
    ecp->new_curve = EC_GROUP_new_curve_GFp;
#ifndef OPENSSL_NO_EC2M
  } else if (type == EC_PARAM_TYPE_GF2M) {
    ecp->new_curve = EC_GROUP_new_curve_GF2m;
#endif
  } else {
    return 0;
  }

  if (BN_hex2bn(&ecp->p, string_value[0]) == 0 || BN_hex2bn(&ecp->a, string_value[1]) == 0 ||
      BN_hex2bn(&ecp->b, string_value[2]) == 0 || BN_hex2bn(&ecp->n, string_value[5]) == 0) {
    return 0;
  }
  EC_GROUP_free(ecp->group);
  ecp->group = ecp->new_curve(ecp->p, ecp->a, ecp->b, ecp->ctx);
  if (ecp->group == nullptr) return 0;

  xy_ecpoint_free(ecp->G);
  ecp->G = xy_ecpoint_new(ecp);
  if (ecp->G == nullptr) return 0;
  if (BN_hex2bn(&ecp->G->x, string_value[3]) == 0 || BN_hex2bn(&ecp->G->y, string_value[4]) == 0 ||
      ecp->set_affine(ecp->group, ecp->G->ec_point, ecp->G->x, ecp->G->y, ecp->ctx) != 1) {
    // Reported and carried on with: G stays the point at infinity, so every use of it fails.
    std::printf("error: line: %d function: %s\n", 70, "ec_param_init");
  } else if (EC_GROUP_set_generator(ecp->group, ecp->G->ec_point, ecp->n, nullptr) != 1) {
    // Without an order and cofactor OpenSSL multiplies by the secret scalars (k, d) in time
    // that depends on them; with both it takes its constant-time ladder. The cofactor is
    // derived from n and the field size (1 for the recommended curve).
    return 0;
  }

  ecp->point_bit_length = point_bit_length;
  ecp->point_byte_length = (point_bit_length + 7) / 8;
  return 1;
}

void ec_param_free(ec_param* ecp) {
  if (ecp == nullptr) return;
  using zz::alg::release;
  release(ecp->p, BN_free);
  release(ecp->a, BN_free);
  release(ecp->b, BN_free);
  release(ecp->n, BN_free);
  release(ecp->G, xy_ecpoint_free);
  release(ecp->group, EC_GROUP_free);
  release(ecp->ctx, BN_CTX_free);
  OPENSSL_free(ecp);
}
