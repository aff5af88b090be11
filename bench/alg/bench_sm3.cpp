// SM3 throughput against OpenSSL's, one whole hash per iteration.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "alg/sm3/sm3.h"
#include "bench/alg/ratio_report.h"

namespace {

std::vector<uint8_t> message(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

void sm3_zz(benchmark::State& state) {
  const auto m = message(static_cast<size_t>(state.range(0)));
  uint8_t digest[32];
  for (auto _ : state) {
    sm3_init();
    sm3_update(m.data(), static_cast<uint32_t>(m.size()));
    sm3_final_bytes(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The quickest EVP way: the digest fetched once, one context reused for every hash.
void sm3_openssl(benchmark::State& state) {
  const auto m = message(static_cast<size_t>(state.range(0)));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) state.SkipWithError("no SM3 in OpenSSL");
  uint8_t digest[32];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, m.data(), m.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(68)->Arg(1024)->Arg(64 * 1024); }

}  // namespace

BENCHMARK(sm3_zz)->Name("sm3/zz")->Apply(sizes);
BENCHMARK(sm3_openssl)->Name("sm3/openssl")->Apply(sizes);

int main(int argc, char** argv) { return zz::bench::run_with_ratios(argc, argv); }
