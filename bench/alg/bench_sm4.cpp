// One pen sample of decode mode 2, as the sample decoding deciphers it, against the quickest
// EVP way to decipher one 16-byte block under a key that changes per sample; alternating rounds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>

#include "alg/sm4/sm4.h"
#include "bench/common/alternating.h"

namespace {

constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint8_t kSample[16] = {0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                                 0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46};

// OpenSSL: the cipher fetched once, one context reused and re-keyed per sample.
void sm4_sample(benchmark::State& state) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || ctx == nullptr ||
      EVP_DecryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1) {
    state.SkipWithError("no SM4 in OpenSSL");
  } else {
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t plain[32];
    const zz::bench::Side ours = [&](int64_t reps) {
      for (int64_t i = 0; i < reps; ++i) {
        Sm4Context c;
        sm4_setkey_dec(&c, kKey);
        sm4_crypt_ecb(&c, 0, 16, kSample, plain);
        benchmark::DoNotOptimize(plain);
        benchmark::ClobberMemory();
      }
    };
    const zz::bench::Side openssl = [&](int64_t reps) {
      int n = 0;
      for (int64_t i = 0; i < reps; ++i) {
        EVP_DecryptInit_ex2(ctx, nullptr, kKey, nullptr, nullptr);
        EVP_DecryptUpdate(ctx, plain, &n, kSample, 16);
        benchmark::DoNotOptimize(plain);
        benchmark::ClobberMemory();
      }
    };
    zz::bench::CompareInRounds(state, ours, openssl);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

}  // namespace

BENCHMARK(sm4_sample)->Apply(zz::bench::AsComparison);

int main(int argc, char** argv) { return zz::bench::RunComparisons(argc, argv); }
