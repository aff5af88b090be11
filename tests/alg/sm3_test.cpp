#include "alg/sm3/sm3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "alg/sm3/sm3_compress.h"
#include "tests/alg/test_util.h"

namespace {

using zz::test::from_hex;
using zz::test::openssl_sm3;

constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                             0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

std::array<uint8_t, 32> hash_bytes(const std::vector<uint8_t>& m) {
  std::array<uint8_t, 32> d{};
  sm3_init();
  sm3_update(m.data(), static_cast<uint32_t>(m.size()));
  sm3_final_bytes(d.data());
  return d;
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct StandardExample {
  const char* source;
  std::string message;
  std::array<uint32_t, 8> digest;
};

const StandardExample kExamples[] = {
    {"GB/T 32905, example 1", "abc",
     {0x66C7F0F4, 0x62EEEDD9, 0xD1F2D46B, 0xDC10E4E2, 0x4167C487, 0x5CF2F7A2, 0x297DA02B,
      0x8F4BA8E0}},
    {"GB/T 32905, example 2",
     "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
     {0xDEBE9FF9, 0x2275B8A1, 0x38604889, 0xC18E5A4D, 0x6FDB70E5, 0x387E5765, 0x293DCBA3,
      0x9C0C5732}},
};

TEST(Sm3, StandardExamplesAsWords) {
  for (const auto& ex : kExamples) {
    SCOPED_TRACE(ex.source);
    const auto m = bytes_of(ex.message);
    std::array<uint32_t, 8> d{};
    EXPECT_EQ(sm3_hash(m.data(), static_cast<uint32_t>(m.size()), d.data()), 1);
    EXPECT_EQ(d, ex.digest);

    sm3_init();
    sm3_update(m.data(), static_cast<uint32_t>(m.size()));
    std::array<uint32_t, 8> f{};
    sm3_final(f.data());
    EXPECT_EQ(f, ex.digest);
  }
}

TEST(Sm3, StandardExamplesAsBytes) {
  for (const auto& ex : kExamples) {
    SCOPED_TRACE(ex.source);
    std::array<uint8_t, 32> expected{};
    for (int i = 0; i < 32; ++i) expected[i] = static_cast<uint8_t>(ex.digest[i / 4] >> (24 - 8 * (i % 4)));
    EXPECT_EQ(hash_bytes(bytes_of(ex.message)), expected);
  }
}

TEST(Sm3, TwoHashesInARowAgree) {
  const auto m = bytes_of("abc");
  EXPECT_EQ(hash_bytes(m), hash_bytes(m));
}

TEST(Sm3, InitRefillsRoundConstantsAndIv) {
  sm3_hash(nullptr, 0, sm3_state.result);
  std::memset(sm3_state.T, 0xA5, sizeof sm3_state.T);
  std::memset(sm3_state.V, 0x5A, sizeof sm3_state.V);
  sm3_state.fill = 17;
  sm3_state.count = 12345;
  sm3_init();
  for (int j = 0; j < 64; ++j) EXPECT_EQ(sm3_state.T[j], j < 16 ? 0x79CC4519u : 0x7A879D8Au) << j;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sm3_state.V[i], kIv[i]);
  EXPECT_EQ(sm3_state.fill, 0u);
  EXPECT_EQ(sm3_state.count, 0u);
}

// The last block: `tail` (at most 55 bytes), the padding byte unless an earlier block had it,
// zeros and the bit length `bits`.
std::array<uint8_t, 64> last_block(const std::vector<uint8_t>& tail, uint64_t bits, bool pad = true) {
  std::array<uint8_t, 64> b{};
  std::copy(tail.begin(), tail.end(), b.begin());
  if (pad) b[tail.size()] = 0x80;
  for (int i = 0; i < 8; ++i) b[56 + i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
  return b;
}

// The number of blocks compressed by the final shows in V: the last compression leaves it alone.
TEST(Sm3, PaddingBorders) {
  struct Case {
    size_t length;
    bool v_moves_in_final;  // a block of padding and zeros goes before the length block
  };
  const Case cases[] = {{0, false}, {55, false}, {56, true}, {63, true}, {64, false}};
  std::mt19937 rng(32905);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto m = zz::test::random_bytes_seeded(rng, c.length);
    sm3_init();
    sm3_update(m.data(), static_cast<uint32_t>(m.size()));
    std::array<uint32_t, 8> v_before{};
    std::memcpy(v_before.data(), sm3_state.V, sizeof sm3_state.V);
    EXPECT_EQ(sm3_state.fill, c.length % 64);
    if (c.length == 64) {
      std::array<uint32_t, 8> expect{};
      sm3_compress(kIv, m.data(), expect.data());
      EXPECT_EQ(v_before, expect) << "a whole block is compressed by the update";
    }

    std::array<uint32_t, 8> d{};
    sm3_final(d.data());
    EXPECT_EQ(sm3_state.count, 8u * c.length) << "the byte count becomes the bit length";
    std::array<uint32_t, 8> v_after{};
    std::memcpy(v_after.data(), sm3_state.V, sizeof sm3_state.V);
    EXPECT_EQ(v_after != v_before, c.v_moves_in_final);

    // The digest rebuilt block by block with the compression function alone.
    std::array<uint32_t, 8> expect{};
    if (c.length <= 55 || c.length == 64) {
      const std::vector<uint8_t> tail(m.begin() + static_cast<long>(c.length / 64 * 64), m.end());
      sm3_compress(v_before.data(), last_block(tail, 8 * c.length).data(), expect.data());
    } else {
      std::array<uint8_t, 64> first{};
      std::copy(m.begin(), m.end(), first.begin());
      first[m.size()] = 0x80;
      std::array<uint32_t, 8> v1{};
      sm3_compress(kIv, first.data(), v1.data());
      EXPECT_EQ(v_after, v1);
      sm3_compress(v1.data(), last_block({}, 8 * c.length, false).data(), expect.data());
    }
    EXPECT_EQ(d, expect);

    std::array<uint8_t, 32> bytes{};
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(d[i / 4] >> (24 - 8 * (i % 4)));
    EXPECT_EQ(bytes, openssl_sm3(m.data(), m.size()));
  }
}

TEST(Sm3, EmptyMessageKnownDigest) {
  // GB/T 32905 has no example for the empty message: the commonly published digest, and
  // OpenSSL's.
  EXPECT_EQ(hash_bytes({}), openssl_sm3(nullptr, 0));
  const auto want = from_hex("1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
  const auto got = hash_bytes({});
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()));
}

TEST(Sm3, AnySplitGivesOneDigest) {
  std::mt19937 rng(7);
  const auto m = zz::test::random_bytes_seeded(rng, 300);
  const auto whole = hash_bytes(m);
  auto split_hash = [&](const std::vector<uint32_t>& pieces) {
    sm3_init();
    size_t at = 0;
    for (uint32_t n : pieces) {
      sm3_update(m.data() + at, n);
      at += n;
    }
    sm3_update(m.data() + at, static_cast<uint32_t>(m.size() - at));
    std::array<uint8_t, 32> d{};
    sm3_final_bytes(d.data());
    return d;
  };
  // Every single cut, including empty pieces at either end.
  for (uint32_t cut = 0; cut <= m.size(); ++cut) ASSERT_EQ(split_hash({cut}), whole) << cut;
  // One byte at a time, with empty updates between.
  std::vector<uint32_t> ones;
  for (size_t i = 0; i < m.size(); ++i) {
    ones.push_back(1);
    ones.push_back(0);
  }
  EXPECT_EQ(split_hash(ones), whole);
  // Random pieces across block borders.
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint32_t> pieces;
    size_t total = 0;
    while (true) {
      const uint32_t n = rng() % 130;
      if (total + n > m.size()) break;
      pieces.push_back(n);
      total += n;
    }
    ASSERT_EQ(split_hash(pieces), whole) << trial;
  }
}

TEST(Sm3, AgreesWithOpenSslOnEveryLengthUpTo1000) {
  std::mt19937 rng(1000);
  for (size_t n = 0; n <= 1000; ++n) {
    const auto m = zz::test::random_bytes_seeded(rng, n);
    ASSERT_EQ(hash_bytes(m), openssl_sm3(m.data(), m.size())) << "length " << n;
  }
}

// Each build of the compression function, whichever this machine picks, gives the same result.
TEST(Sm3, CompressBuildsAgree) {
  if (!sm3_compress_bmi_available()) GTEST_SKIP() << "no BMI1 and BMI2 here";
  std::mt19937 rng(11);
  for (int trial = 0; trial < 1000; ++trial) {
    const auto block = zz::test::random_bytes_seeded(rng, 64);
    uint32_t v[8];
    for (auto& w : v) w = static_cast<uint32_t>(rng());
    uint32_t a[8], b[8];
    sm3_compress_portable(v, block.data(), a);
    sm3_compress_bmi(v, block.data(), b);
    ASSERT_TRUE(std::equal(a, a + 8, b)) << trial;
    if (sm3_compress_avx2_available()) {
      uint32_t c[8];
      sm3_compress_avx2(v, block.data(), c);
      ASSERT_TRUE(std::equal(a, a + 8, c)) << "vector expansion, trial " << trial;
    }
  }
}

TEST(Sm3, CompressMayWriteOverItsInput) {
  std::mt19937 rng(3);
  const auto block = zz::test::random_bytes_seeded(rng, 64);
  uint32_t separate[8];
  sm3_compress(kIv, block.data(), separate);
  uint32_t v[8];
  std::memcpy(v, kIv, sizeof v);
  sm3_compress(v, block.data(), v);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], separate[i]);
}

}  // namespace
