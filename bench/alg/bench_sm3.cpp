// SM3 against OpenSSL's, one whole hash per operation, the two in alternating rounds.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "alg/sm3/sm3.h"
#include "bench/common/alternating.h"

namespace {

// Hashes one fixed message through both implementations and hands the two lambdas to
// CompareInRounds, which calls them one after the other, so they can share the message and the
// digest buffer. The bytes are the same in every run and repeat after 256, since 131 is odd.
std::vector<uint8_t> message(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

// OpenSSL the quickest EVP way: the digest fetched once, one context reused for every hash.
void sm3_hash(benchmark::State& state) {
  const auto m = message(static_cast<size_t>(state.range(0)));
  EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) {
    state.SkipWithError("no SM3 in OpenSSL");
  } else {
    uint8_t digest[32];
    const zz::bench::Side ours = [&](int64_t reps) {
      for (int64_t i = 0; i < reps; ++i) {
        // No context is passed, so the hash under way is state that these three calls share out of
        // sight, and they must run in this order.
        sm3_init();
        sm3_update(m.data(), static_cast<uint32_t>(m.size()));
        sm3_final_bytes(digest);
        benchmark::DoNotOptimize(digest);
      }
    };
    const zz::bench::Side openssl = [&](int64_t reps) {
      unsigned int len = 0;
      for (int64_t i = 0; i < reps; ++i) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), m.size());
        EVP_DigestFinal_ex(ctx, digest, &len);
        benchmark::DoNotOptimize(digest);
      }
    };
    zz::bench::CompareInRounds(state, ours, openssl);
  }
  // Reached on the skip path too, where either pointer may be null; both free functions accept
  // that.
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

}  // namespace

BENCHMARK(sm3_hash)->ArgName("bytes")->Arg(68)->Arg(1024)->Arg(64 * 1024)->Apply(
    zz::bench::AsComparison);

int main(int argc, char** argv) { return zz::bench::RunComparisons(argc, argv); }
