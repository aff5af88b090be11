// The session-key encryption against OpenSSL's SM2 encryption of 16 bytes.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "alg/sm2/sm2.h"
#include "bench/alg/ratio_report.h"

namespace {

struct Key {
  EVP_PKEY* pkey = nullptr;
  uint8_t x[32] = {};
  uint8_t y[32] = {};
  Key() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    BIGNUM* bx = nullptr;
    BIGNUM* by = nullptr;
    if (pkey != nullptr && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X, &bx) == 1 &&
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &by) == 1) {
      BN_bn2binpad(bx, x, 32);
      BN_bn2binpad(by, y, 32);
    }
    BN_free(bx);
    BN_free(by);
  }
  ~Key() { EVP_PKEY_free(pkey); }
};

const Key& key() {
  static const Key k;
  return k;
}

void session_key_zz(benchmark::State& state) {
  const Key& k = key();
  uint8_t session[16], out[112];
  for (auto _ : state) {
    if (Sm2EncryptSessionKey(session, out, k.x, k.y) != 1) state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(out);
  }
}

// One operation context made once and reused; each iteration encrypts 16 fresh bytes.
void session_key_openssl(benchmark::State& state) {
  const Key& k = key();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) != 1) state.SkipWithError("no SM2 in OpenSSL");
  uint8_t session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[256];
  for (auto _ : state) {
    size_t n = sizeof out;
    if (EVP_PKEY_encrypt(ctx, out, &n, session, sizeof session) != 1) {
      state.SkipWithError("encryption failed");
    }
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

BENCHMARK(session_key_zz)->Name("sm2_session_key/zz")->Unit(benchmark::kMicrosecond);
BENCHMARK(session_key_openssl)->Name("sm2_session_key/openssl")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return zz::bench::run_with_ratios(argc, argv); }
