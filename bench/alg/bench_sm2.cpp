// The session-key encryption against OpenSSL's SM2 encryption of 16 bytes (both on the
// constant-time multiplication), in alternating rounds.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdint>

#include "alg/sm2/sm2.h"
#include "bench/common/alternating.h"

namespace {

// One key pair serves both sides: OpenSSL uses pkey, the other side its public point as x and y.
// If generation fails, pkey stays null and the coordinates zero.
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
      // Pads on the left, so a coordinate with only 31 significant bytes still fills 32, with a
      // leading zero.
      BN_bn2binpad(bx, x, 32);
      BN_bn2binpad(by, y, 32);
    }
    // Freeing null does nothing, so this also holds when a coordinate was never fetched.
    BN_free(bx);
    BN_free(by);
  }
  ~Key() { EVP_PKEY_free(pkey); }
};

// OpenSSL: one operation context made once and reused; each operation encrypts 16 bytes.
void sm2_session_key(benchmark::State& state) {
  const Key k;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
  if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) != 1) {
    state.SkipWithError("no SM2 in OpenSSL");
  } else {
    // Shared by both lambdas and only ever ORed into, so one failure in any round sticks until the
    // check after the comparison.
    bool failed = false;
    const zz::bench::Side ours = [&](int64_t reps) {
      uint8_t session[16], out[112];
      for (int64_t i = 0; i < reps; ++i) {
        failed |= Sm2EncryptSessionKey(session, out, k.x, k.y) != 1;
        benchmark::DoNotOptimize(out);
      }
    };
    const zz::bench::Side openssl = [&](int64_t reps) {
      const uint8_t session[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      uint8_t out[256];
      for (int64_t i = 0; i < reps; ++i) {
        // The call reads n as the buffer's capacity and overwrites it with the ciphertext's
        // length, which can vary between encryptions, so it is reset each time.
        size_t n = sizeof out;
        failed |= EVP_PKEY_encrypt(ctx, out, &n, session, sizeof session) != 1;
        benchmark::DoNotOptimize(out);
      }
    };
    zz::bench::CompareInRounds(state, ours, openssl);
    if (failed) state.SkipWithError("an encryption failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

BENCHMARK(sm2_session_key)->Apply(zz::bench::AsComparison);

int main(int argc, char** argv) { return zz::bench::RunComparisons(argc, argv); }
