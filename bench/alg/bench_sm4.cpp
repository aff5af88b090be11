// One pen sample of decode mode 2, as the sample decoding deciphers it, against the quickest
// EVP way to decipher one 16-byte block under a key that changes per sample.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>

#include "alg/sm4/sm4.h"
#include "bench/alg/ratio_report.h"

namespace {

constexpr uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                              0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

void sample_zz(benchmark::State& state) {
  uint8_t sample[16] = {0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                        0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46};
  uint8_t plain[16];
  for (auto _ : state) {
    Sm4Context ctx;
    sm4_setkey_dec(&ctx, kKey);
    sm4_crypt_ecb(&ctx, 0, 16, sample, plain);
    benchmark::DoNotOptimize(plain);
    benchmark::ClobberMemory();
  }
}

// The cipher fetched once, one context reused and re-keyed per sample, one 16-byte update.
void sample_openssl(benchmark::State& state) {
  uint8_t sample[16] = {0x68, 0x1E, 0xDF, 0x34, 0xD2, 0x06, 0x96, 0x5E,
                        0x86, 0xB3, 0xE9, 0x4F, 0x53, 0x6E, 0x42, 0x46};
  uint8_t plain[32];
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (cipher == nullptr || ctx == nullptr ||
      EVP_DecryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) != 1) {
    state.SkipWithError("no SM4 in OpenSSL");
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  for (auto _ : state) {
    EVP_DecryptInit_ex2(ctx, nullptr, kKey, nullptr, nullptr);
    EVP_DecryptUpdate(ctx, plain, &n, sample, 16);
    benchmark::DoNotOptimize(plain);
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

}  // namespace

BENCHMARK(sample_zz)->Name("sm4_sample/zz");
BENCHMARK(sample_openssl)->Name("sm4_sample/openssl");

int main(int argc, char** argv) { return zz::bench::run_with_ratios(argc, argv); }
