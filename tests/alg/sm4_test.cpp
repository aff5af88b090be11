#include "alg/sm4/sm4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "tests/alg/test_util.h"

namespace {

using zz::test::from_hex;
using Bytes = std::vector<uint8_t>;

// GB/T 32907, example 1: key and plaintext are the same 16 bytes.
const Bytes kKey = from_hex("0123456789ABCDEF FEDCBA9876543210");
const Bytes kPlain = kKey;
const Bytes kCipher = from_hex("681EDF34D206965E 86B3E94F536E4246");

Bytes ecb(const Bytes& key, bool encrypt, const Bytes& in, int32_t mode_arg = 0) {
  Sm4Context ctx;
  encrypt ? sm4_setkey_enc(&ctx, key.data()) : sm4_setkey_dec(&ctx, key.data());
  Bytes out(in.size());
  sm4_crypt_ecb(&ctx, mode_arg, static_cast<int32_t>(in.size()), in.data(), out.data());
  return out;
}

Bytes cbc(const Bytes& key, bool encrypt, Bytes& iv, const Bytes& in) {
  Sm4Context ctx;
  encrypt ? sm4_setkey_enc(&ctx, key.data()) : sm4_setkey_dec(&ctx, key.data());
  Bytes out(in.size());
  sm4_crypt_cbc(&ctx, encrypt ? SM4_ENCRYPT : SM4_DECRYPT, static_cast<int32_t>(in.size()),
                iv.data(), in.data(), out.data());
  return out;
}

// OpenSSL's SM4 without padding over whole blocks.
Bytes openssl_sm4(const EVP_CIPHER* cipher, const Bytes& key, const Bytes* iv, bool encrypt,
                  const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv ? iv->data() : nullptr,
                        encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("OpenSSL SM4 failed");
  out.resize(static_cast<size_t>(n + m));
  return out;
}

TEST(Sm4, StandardExampleOneBlock) {
  SCOPED_TRACE("GB/T 32907, example 1");
  EXPECT_EQ(ecb(kKey, true, kPlain), kCipher);
  EXPECT_EQ(ecb(kKey, false, kCipher), kPlain);
  uint32_t rk[32];
  Sm4ExpandKey(rk, kKey.data());
  uint8_t out[16];
  Sm4CryptBlock(rk, kPlain.data(), out);
  EXPECT_EQ(Bytes(out, out + 16), kCipher);
}

TEST(Sm4, StandardExampleRoundKeys) {
  SCOPED_TRACE("GB/T 32907, example 1, round keys");
  const uint32_t expected[32] = {
      0xF12186F9, 0x41662B61, 0x5A6AB19A, 0x7BA92077, 0x367360F4, 0x776A0C61, 0xB6BB89B3,
      0x24763151, 0xA520307C, 0xB7584DBD, 0xC30753ED, 0x7EE55B57, 0x6988608C, 0x30D895B7,
      0x44BA14AF, 0x104495A1, 0xD120B428, 0x73B55FA3, 0xCC874966, 0x92244439, 0xE89E641F,
      0x98CA015A, 0xC7159060, 0x99E1FD2E, 0xB79BD80C, 0x1D2115B0, 0x0E228AEB, 0xF1780C81,
      0x428D3654, 0x62293496, 0x01CF72E5, 0x9124A012};
  Sm4Context enc{}, dec{};
  sm4_setkey_enc(&enc, kKey.data());
  sm4_setkey_dec(&dec, kKey.data());
  EXPECT_EQ(enc.mode, 1);
  EXPECT_EQ(dec.mode, 1);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(enc.rk[i], expected[i]) << "rk" << i;
    EXPECT_EQ(dec.rk[i], expected[31 - i]) << "reversed rk" << i;
  }
}

TEST(Sm4, StandardExampleMillionEncryptions) {
  SCOPED_TRACE("GB/T 32907, example 2");
  Sm4Context ctx;
  sm4_setkey_enc(&ctx, kKey.data());
  Bytes block = kPlain;
  for (int i = 0; i < 1000000; ++i) sm4_crypt_ecb(&ctx, 1, 16, block.data(), block.data());
  EXPECT_EQ(block, from_hex("595298C7C6FD271F 0402F804C33D3F66"));
}

TEST(Sm4, InPlaceEqualsSeparateBuffers) {
  std::mt19937 rng(32907);
  const Bytes key = zz::test::random_bytes_seeded(rng, 16);
  const Bytes data = zz::test::random_bytes_seeded(rng, 80);
  const Bytes iv0 = zz::test::random_bytes_seeded(rng, 16);
  for (bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encipher" : "decipher");
    Sm4Context ctx;
    encrypt ? sm4_setkey_enc(&ctx, key.data()) : sm4_setkey_dec(&ctx, key.data());

    Bytes in_place = data;
    sm4_crypt_ecb(&ctx, 0, 80, in_place.data(), in_place.data());
    EXPECT_EQ(in_place, ecb(key, encrypt, data));

    Bytes iv_a = iv0, iv_b = iv0;
    in_place = data;
    sm4_crypt_cbc(&ctx, encrypt ? 1 : 0, 80, iv_a.data(), in_place.data(), in_place.data());
    EXPECT_EQ(in_place, cbc(key, encrypt, iv_b, data));
    EXPECT_EQ(iv_a, iv_b);
  }
}

TEST(Sm4, EcbDirectionIsTheKeySetUpsWhateverTheMode) {
  for (int32_t mode : {0, 1, 2, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(ecb(kKey, true, kPlain, mode), kCipher);
    EXPECT_EQ(ecb(kKey, false, kCipher, mode), kPlain);
  }
}

TEST(Sm4, CbcChainingValueAfterTwoBlocks) {
  std::mt19937 rng(2);
  const Bytes key = zz::test::random_bytes_seeded(rng, 16);
  const Bytes plain = zz::test::random_bytes_seeded(rng, 32);
  const Bytes iv0 = zz::test::random_bytes_seeded(rng, 16);

  Bytes iv = iv0;
  const Bytes cipher = cbc(key, true, iv, plain);
  EXPECT_EQ(iv, Bytes(cipher.begin() + 16, cipher.end())) << "enciphering";

  // The chaining value carries on: two calls of one block each equal one call of two.
  Bytes iv_split = iv0;
  Bytes first = cbc(key, true, iv_split, Bytes(plain.begin(), plain.begin() + 16));
  Bytes second = cbc(key, true, iv_split, Bytes(plain.begin() + 16, plain.end()));
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, cipher);

  iv = iv0;
  EXPECT_EQ(cbc(key, false, iv, cipher), plain);
  EXPECT_EQ(iv, Bytes(cipher.begin() + 16, cipher.end())) << "deciphering";

  // Any mode value other than 1 deciphers.
  Sm4Context dec;
  sm4_setkey_dec(&dec, key.data());
  iv = iv0;
  Bytes out(32);
  sm4_crypt_cbc(&dec, 7, 32, iv.data(), cipher.data(), out.data());
  EXPECT_EQ(out, plain);
}

TEST(Sm4, AgreesWithOpenSsl) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 64; ++trial) {
    const Bytes key = zz::test::random_bytes_seeded(rng, 16);
    const Bytes data = zz::test::random_bytes_seeded(rng, 16 * (1 + rng() % 32));
    const Bytes iv0 = zz::test::random_bytes_seeded(rng, 16);
    SCOPED_TRACE(trial);
    EXPECT_EQ(ecb(key, true, data), openssl_sm4(EVP_sm4_ecb(), key, nullptr, true, data));
    EXPECT_EQ(ecb(key, false, data), openssl_sm4(EVP_sm4_ecb(), key, nullptr, false, data));
    Bytes iv = iv0;
    EXPECT_EQ(cbc(key, true, iv, data), openssl_sm4(EVP_sm4_cbc(), key, &iv0, true, data));
    iv = iv0;
    EXPECT_EQ(cbc(key, false, iv, data), openssl_sm4(EVP_sm4_cbc(), key, &iv0, false, data));
  }
}

// A partial last block is left alone: neither read (the guard bytes would change the result)
// nor written.
TEST(Sm4, PartialBlockIsNeitherReadNorWritten) {
  std::mt19937 rng(5);
  const Bytes key = zz::test::random_bytes_seeded(rng, 16);
  const Bytes data = zz::test::random_bytes_seeded(rng, 48);
  const Bytes iv0 = zz::test::random_bytes_seeded(rng, 16);
  for (bool encrypt : {true, false}) {
    for (int32_t length : {1, 15, 17, 31, 33, 47}) {
      SCOPED_TRACE(testing::Message() << (encrypt ? "encipher " : "decipher ") << length);
      const size_t whole = static_cast<size_t>(length / 16 * 16);
      Sm4Context ctx;
      encrypt ? sm4_setkey_enc(&ctx, key.data()) : sm4_setkey_dec(&ctx, key.data());

      // Exactly `length` bytes of input on the heap, so that ASan sees any read past them.
      std::vector<uint8_t> in(data.begin(), data.begin() + length);
      Bytes out(48, 0xEE);
      sm4_crypt_ecb(&ctx, 0, length, in.data(), out.data());
      const Bytes want = ecb(key, encrypt, Bytes(data.begin(), data.begin() + static_cast<long>(whole)));
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(whole), out.end(),
                              [](uint8_t b) { return b == 0xEE; }));

      Bytes iv = iv0, iv_ref = iv0;
      out.assign(48, 0xEE);
      sm4_crypt_cbc(&ctx, encrypt ? 1 : 0, length, iv.data(), in.data(), out.data());
      const Bytes want_cbc =
          cbc(key, encrypt, iv_ref, Bytes(data.begin(), data.begin() + static_cast<long>(whole)));
      EXPECT_TRUE(std::equal(want_cbc.begin(), want_cbc.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(whole), out.end(),
                              [](uint8_t b) { return b == 0xEE; }));
      EXPECT_EQ(iv, iv_ref);
    }
  }
}

TEST(Sm4, ZeroOrNegativeLengthWritesNothing) {
  Sm4Context ctx;
  sm4_setkey_enc(&ctx, kKey.data());
  for (int32_t length : {0, -1, -16, INT32_MIN}) {
    SCOPED_TRACE(length);
    Bytes out(32, 0xEE);
    Bytes iv(16, 0x11);
    sm4_crypt_ecb(&ctx, 0, length, kPlain.data(), out.data());
    EXPECT_EQ(out, Bytes(32, 0xEE));
    sm4_crypt_cbc(&ctx, 1, length, iv.data(), kPlain.data(), out.data());
    EXPECT_EQ(out, Bytes(32, 0xEE));
    EXPECT_EQ(iv, Bytes(16, 0x11));
  }
}

TEST(Sm4, Length16TransformsExactlyOneBlock) {
  Sm4Context ctx;
  sm4_setkey_enc(&ctx, kKey.data());
  Bytes in = kPlain;
  in.resize(32, 0x42);
  Bytes out(32, 0xEE);
  sm4_crypt_ecb(&ctx, 0, 16, in.data(), out.data());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), kCipher);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(16, 0xEE));
}

}  // namespace
