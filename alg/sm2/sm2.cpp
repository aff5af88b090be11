#include "alg/sm2/sm2.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "alg/sm2/k_source.h"
#include "alg/stack_wipe.h"
#include "alg/sm2/util.h"
#include "alg/sm3/sm3.h"

namespace {

// A fresh k gives a zero key stream with probability 2^-(8 * length); a source that keeps giving
// one (a broken test hook) must not hang the caller.
constexpr int kMaxDraws = 64;

bool all_zero(const uint8_t* p, int32_t n) {
  uint8_t acc = 0;
  for (int32_t i = 0; i < n; ++i) acc |= p[i];
  return acc == 0;
}

// k in [1, n - 1].
bool draw_k(BIGNUM* k, const BIGNUM* n) {
  for (int i = 0; i < kMaxDraws; ++i) {
    if (sm2_draw_k(k, n) != 1) return false;
    if (!BN_is_zero(k)) return true;
  }
  return false;
}

// Coordinates of at most 32 bytes keep x2 || y2 and the counter within the fixed buffers.
bool lengths_ok(const ec_param* ecp, const sm2_context* ctx) {
  return ecp->point_byte_length > 0 && ecp->point_byte_length <= 32 &&
         ctx->message_byte_length > 0 && ctx->message_byte_length <= SM2_MAX_MESSAGE_BYTES &&
         ctx->message_bit_length == 8 * ctx->message_byte_length;
}

// Sets p from x, y and accepts it only as a point of the curve other than infinity, given in
// canonical form: OpenSSL reduces coordinates silently, so x + p would pass for x.
bool set_valid_point(xy_ecpoint* p, const BIGNUM* x, const BIGNUM* y, ec_param* ecp) {
  return xy_ecpoint_init_xy(p, x, y, ecp) == 1 && BN_cmp(p->x, x) == 0 && BN_cmp(p->y, y) == 0 &&
         EC_POINT_is_at_infinity(ecp->group, p->ec_point) == 0 &&
         EC_POINT_is_on_curve(ecp->group, p->ec_point, ecp->ctx) == 1;
}

// x || y, each in its fixed-width byte form.
bool put_xy(uint8_t* out, const xy_ecpoint* p, int32_t width) {
  return BN_bn2binpad(p->x, out, width) == width && BN_bn2binpad(p->y, out + width, width) == width;
}

// SM3(x2 || message || y2) into digest, over a buffer of its own.
bool check_value(const xy_ecpoint* s, const uint8_t* message, int32_t length, int32_t width,
                 uint8_t digest[32]) {
  const size_t size = static_cast<size_t>(2 * width + length);
  auto* buf = static_cast<uint8_t*>(OPENSSL_zalloc(size));
  if (buf == nullptr) return false;
  const bool ok = BN_bn2binpad(s->x, buf, width) == width &&
                  BN_bn2binpad(s->y, buf + width + length, width) == width;
  if (ok) {
    std::memcpy(buf + width, message, static_cast<size_t>(length));
    sm3_init();
    sm3_update(buf, static_cast<uint32_t>(size));
    sm3_final_bytes(digest);
    sm3_clear();  // the block buffer keeps the tail of y2
  }
  OPENSSL_clear_free(buf, size);
  return ok;
}

}  // namespace

int Sm2Encrypt(ec_param* ecp, sm2_context* ctx) {
  if (ecp == nullptr || ctx == nullptr || ctx->message == nullptr || !lengths_ok(ecp, ctx)) {
    return 0;
  }
  const int32_t w = ecp->point_byte_length;
  const int32_t len = ctx->message_byte_length;

  BIGNUM* px = BN_new();
  BIGNUM* py = BN_new();
  BIGNUM* k = BN_new();
  xy_ecpoint* P = xy_ecpoint_new(ecp);
  xy_ecpoint* c1 = xy_ecpoint_new(ecp);
  xy_ecpoint* S = xy_ecpoint_new(ecp);
  int ok = 0;

  if (px != nullptr && py != nullptr && k != nullptr && P != nullptr && c1 != nullptr &&
      S != nullptr && BN_bin2bn(ctx->public_key_x, w, px) != nullptr &&
      BN_bin2bn(ctx->public_key_y, w, py) != nullptr && set_valid_point(P, px, py, ecp)) {
    for (int draw = 0; draw < kMaxDraws && ok == 0; ++draw) {
      if (!draw_k(k, ecp->n)) break;
      if (xy_ecpoint_mul(c1, ecp->G, k, ecp) != 1 || xy_ecpoint_mul(S, P, k, ecp) != 1 ||
          !put_xy(ctx->C1, c1, w) || !put_xy(ctx->C2, S, w)) {
        break;
      }
      uint8_t* t = sm2_kdf(ctx->C2, ctx->message_bit_length, 2 * w);
      if (t == nullptr) break;
      const size_t t_size = static_cast<size_t>((ctx->message_bit_length + 255) / 256 * 32);
      if (all_zero(t, len)) {
        OPENSSL_clear_free(t, t_size);
        continue;
      }
      for (int32_t i = 0; i < len; ++i) ctx->C2[i] = ctx->message[i] ^ t[i];
      OPENSSL_clear_free(t, t_size);
      // Behind C2 the buffer still holds the rest of x2 || y2 and the counter.
      OPENSSL_cleanse(ctx->C2 + len, static_cast<size_t>(2 * w + 4 - std::min(len, 2 * w + 4)));
      if (!check_value(S, ctx->message, len, w, ctx->C3)) break;
      std::memcpy(ctx->C, ctx->C1, static_cast<size_t>(2 * w));
      std::memcpy(ctx->C + 2 * w, ctx->C3, SM3_DIGEST_SIZE);
      std::memcpy(ctx->C + 2 * w + SM3_DIGEST_SIZE, ctx->C2, static_cast<size_t>(len));
      ok = 1;
    }
  }

  BN_free(px);
  BN_free(py);
  BN_clear_free(k);
  xy_ecpoint_free(P);
  xy_ecpoint_free(c1);
  xy_ecpoint_free(S);
  return ok;
}

int Sm2Decrypt(ec_param* ecp, sm2_context* ctx) {
  if (ecp == nullptr || ctx == nullptr || ctx->decrypted == nullptr || !lengths_ok(ecp, ctx)) {
    return 0;
  }
  const int32_t w = ecp->point_byte_length;
  const int32_t len = ctx->message_byte_length;
  std::memcpy(ctx->C1, ctx->C, static_cast<size_t>(2 * w));
  std::memcpy(ctx->C3, ctx->C + 2 * w, SM3_DIGEST_SIZE);
  std::memcpy(ctx->C2, ctx->C + 2 * w + SM3_DIGEST_SIZE, static_cast<size_t>(len));

  BIGNUM* x1 = BN_new();
  BIGNUM* y1 = BN_new();
  BIGNUM* d = BN_new();
  xy_ecpoint* c1 = xy_ecpoint_new(ecp);
  xy_ecpoint* S = xy_ecpoint_new(ecp);
  const size_t m_size = static_cast<size_t>(len);
  auto* m = static_cast<uint8_t*>(OPENSSL_malloc(m_size));
  uint8_t z[64 + 4] = {};
  int ok = 0;

  if (x1 != nullptr && y1 != nullptr && d != nullptr && c1 != nullptr && S != nullptr &&
      m != nullptr && BN_bin2bn(ctx->C1, w, x1) != nullptr &&
      BN_bin2bn(ctx->C1 + w, w, y1) != nullptr && BN_bin2bn(ctx->private_key, w, d) != nullptr &&
      set_valid_point(c1, x1, y1, ecp) &&
      xy_ecpoint_mul(S, c1, d, ecp) == 1 && put_xy(z, S, w)) {
    uint8_t* t = sm2_kdf(z, ctx->message_bit_length, 2 * w);
    if (t != nullptr) {
      const size_t t_size = static_cast<size_t>((ctx->message_bit_length + 255) / 256 * 32);
      if (!all_zero(t, len)) {
        for (int32_t i = 0; i < len; ++i) m[i] = ctx->C2[i] ^ t[i];
        uint8_t u[SM3_DIGEST_SIZE];
        if (check_value(S, m, len, w, u) && CRYPTO_memcmp(u, ctx->C3, SM3_DIGEST_SIZE) == 0) {
          std::memcpy(ctx->decrypted, m, m_size);
          ok = 1;
        }
      }
      OPENSSL_clear_free(t, t_size);
    }
  }

  OPENSSL_cleanse(z, sizeof z);
  OPENSSL_clear_free(m, m_size);
  BN_free(x1);
  BN_free(y1);
  BN_clear_free(d);
  xy_ecpoint_free(c1);
  xy_ecpoint_free(S);
  return ok;
}

int Sm2EncryptSessionKey(uint8_t* key, uint8_t* output, const uint8_t* publicX,
                         const uint8_t* publicY) {
  if (key == nullptr || output == nullptr || publicX == nullptr || publicY == nullptr) return 0;
  uint8_t session_key[SM2_SESSION_KEY_BYTES];
  if (random_bytes(session_key, 8 * SM2_SESSION_KEY_BYTES) != 1) return 0;

  auto* ctx = static_cast<sm2_context*>(OPENSSL_zalloc(sizeof(sm2_context)));
  ec_param* ecp = ec_param_new();
  int ok = 0;
  if (ctx != nullptr && ecp != nullptr &&
      ec_param_init(ecp, sm2_param_recommended, EC_PARAM_TYPE_GFP, 256) == 1) {
    ctx->message = session_key;
    ctx->message_byte_length = SM2_SESSION_KEY_BYTES;
    ctx->message_bit_length = 8 * SM2_SESSION_KEY_BYTES;
    std::memcpy(ctx->public_key_x, publicX, static_cast<size_t>(ecp->point_byte_length));
    std::memcpy(ctx->public_key_y, publicY, static_cast<size_t>(ecp->point_byte_length));
    if (Sm2Encrypt(ecp, ctx) == 1) {
      // Key and output are written together, and only once the encryption has succeeded.
      std::memcpy(output, ctx->C, SM2_SESSION_CIPHER_BYTES);
      std::memcpy(key, session_key, SM2_SESSION_KEY_BYTES);
      ok = 1;
    }
  }
  OPENSSL_cleanse(session_key, sizeof session_key);
  OPENSSL_clear_free(ctx, sizeof(sm2_context));
  ec_param_free(ecp);
  // The key, x2 and y2 passed through the frames of everything called here, OpenSSL's too.
  zz::alg::WipeStackBelow<8192>();
  return ok;
}
