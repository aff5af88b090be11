#include "alg/sm2/util.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "alg/byte_order.h"
#include "alg/sm2/k_source.h"
#include "alg/sm3/sm3.h"

namespace {

sm2_k_source k_source = nullptr;
void* k_source_arg = nullptr;

}  // namespace

uint8_t* sm2_kdf(uint8_t* z, int32_t klen, int32_t zlen) {
  if (z == nullptr || klen <= 0 || zlen <= 0) return nullptr;
  const int32_t blocks = klen / 256 + (klen % 256 != 0);
  auto* out = static_cast<uint8_t*>(OPENSSL_malloc(static_cast<size_t>(blocks) * SM3_DIGEST_SIZE));
  if (out == nullptr) return nullptr;
  for (int32_t ct = 1; ct <= blocks; ++ct) {
    zz::alg::store_be32(z + zlen, static_cast<uint32_t>(ct));
    sm3_init();
    sm3_update(z, static_cast<uint32_t>(zlen) + 4);
    sm3_final_bytes(out + (ct - 1) * SM3_DIGEST_SIZE);
  }
  // The state held x2 || y2 and the chaining value from which the key stream follows.
  sm3_clear();
  return out;
}

int random_bytes(uint8_t* output, int32_t bits) {
  if (output == nullptr || bits < 8) return 0;
  const int bytes = bits / 8;
  BIGNUM* r = BN_new();
  const int ok = r != nullptr && BN_rand(r, 8 * bytes, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                 BN_bn2binpad(r, output, bytes) == bytes;
  BN_clear_free(r);
  return ok ? 1 : 0;
}

void sm2_set_k_source(sm2_k_source source, void* arg) {
  k_source = source;
  k_source_arg = arg;
}

int sm2_draw_k(BIGNUM* k, const BIGNUM* n) {
  if (k_source != nullptr) return k_source(k, n, k_source_arg);
  return BN_rand_range(k, n);
}
