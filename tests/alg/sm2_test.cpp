/*
 * Tests the SM2 code against two independent references: the standard's worked example and
 * OpenSSL's own SM2. Ciphertexts are handled as raw C1, C3, C2 and converted to and from DER where
 * OpenSSL takes part, so each side can decrypt what the other encrypted. Small owning pointer
 * types and a few helpers carry the set-up, and the fixture can replace the source of k to make an
 * encryption repeatable. That source is global state, so the fixture takes its own out after each
 * test.
 */
#include "alg/sm2/sm2.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alg/sm2/k_source.h"
#include "alg/sm2/util.h"
#include "alg/sm3/sm3.h"
#include "tests/alg/test_util.h"

namespace {

using zz::test::from_hex;
using Bytes = std::vector<uint8_t>;

// Turns a free function into a stateless unique_ptr deleter, so the pointer types below stay as
// small as a raw pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
// OPENSSL_free is a macro and has no address to pass as a template argument; this function gives
// it one.
void free_context(sm2_context* c) { OPENSSL_free(c); }
using Bn = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Curve = std::unique_ptr<ec_param, Deleter<ec_param_free>>;
using Point = std::unique_ptr<xy_ecpoint, Deleter<xy_ecpoint_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Context = std::unique_ptr<sm2_context, Deleter<free_context>>;

// BN_hex2bn allocates the number when it is handed a null pointer, which is why b starts as null;
// the result then owns it.
Bn bn_hex(const char* hex) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex);
  return Bn(b);
}

// Big-endian and padded on the left to the full width: the number 1 gives 31 zero bytes and then
// 01. A number that needs more than width bytes throws instead of being cut.
Bytes bn_bytes(const BIGNUM* b, int width = 32) {
  Bytes out(static_cast<size_t>(width));
  if (BN_bn2binpad(b, out.data(), width) != width) throw std::runtime_error("number too wide");
  return out;
}

// Throws on failure because the ASSERT macros of GoogleTest work only in functions that return
// void.
Curve recommended_curve() {
  Curve c(ec_param_new());
  if (!c || ec_param_init(c.get(), sm2_param_recommended, EC_PARAM_TYPE_GFP, 256) != 1) {
    throw std::runtime_error("curve set-up failed");
  }
  return c;
}

// Zeroed memory, so a field that a test leaves unset reads as null or 0. It has to come from
// OpenSSL's allocator, since the deleter gives it back there.
Context new_context() {
  return Context(static_cast<sm2_context*>(OPENSSL_zalloc(sizeof(sm2_context))));
}

// Test hook: every k comes from a fixed list, in turn.
struct FixedK {
  std::vector<Bn> values;
  size_t next = 0;
  static int source(BIGNUM* k, const BIGNUM*, void* arg) {
    auto* self = static_cast<FixedK*>(arg);
    // An exhausted list reports failure rather than handing out a value twice, so a test notices
    // when more numbers are drawn than it supplied.
    if (self->next >= self->values.size()) return 0;
    return BN_copy(k, self->values[self->next++].get()) != nullptr;
  }
};

class Sm2 : public testing::Test {
 protected:
  // The installed hook points at fixed_, which is destroyed with the fixture, so it must not
  // outlast the test.
  void TearDown() override { sm2_set_k_source(nullptr, nullptr); }
  // Stores a copy of k, so callers may pass a temporary. The list then holds this one value: a
  // second draw before the next call to inject_k fails.
  void inject_k(const BIGNUM* k) {
    fixed_.values.clear();
    fixed_.values.emplace_back(BN_dup(k));
    fixed_.next = 0;
    sm2_set_k_source(&FixedK::source, &fixed_);
  }
  FixedK fixed_;
};

// ---- OpenSSL's SM2 as the independent side -------------------------------------------------

struct OsslKey {
  Pkey pkey;
  Bytes x, y, d;
};

// Makes a fresh key pair on each call and returns its numbers as 32-byte strings beside the key
// object, so the same key can serve both implementations. Tests that use it must hold for any
// valid key.
OsslKey openssl_sm2_key() {
  OsslKey k;
  k.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  if (!k.pkey) throw std::runtime_error("SM2 key generation failed");
  BIGNUM* bx = nullptr;
  BIGNUM* by = nullptr;
  BIGNUM* bd = nullptr;
  // Each call allocates its number because the pointer passed in is null; the numbers belong to
  // this function and are freed below, the private one with its memory cleared.
  if (EVP_PKEY_get_bn_param(k.pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, &bx) != 1 ||
      EVP_PKEY_get_bn_param(k.pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &by) != 1 ||
      EVP_PKEY_get_bn_param(k.pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &bd) != 1) {
    throw std::runtime_error("SM2 key parameters unavailable");
  }
  k.x = bn_bytes(bx);
  k.y = bn_bytes(by);
  k.d = bn_bytes(bd);
  BN_free(bx);
  BN_free(by);
  BN_clear_free(bd);
  return k;
}

// C1 || C3 || C2 (C1 as raw x || y) to SEQUENCE { INTEGER x1, INTEGER y1, OCTET STRING C3,
// OCTET STRING C2 }, the form OpenSSL reads.
Bytes raw_to_der(const Bytes& raw) {
  // Builds the sequence from generic ASN.1 values, which needs no ciphertext template. The input
  // must hold at least the 96 bytes of C1 and C3; the rest, whatever its length, becomes the last
  // octet string.
  STACK_OF(ASN1_TYPE)* seq = sk_ASN1_TYPE_new_null();
  auto push_int = [&](const uint8_t* p) {
    // Going through a number gives the INTEGER its shortest form: leading zero bytes drop out, and
    // DER puts a 00 in front when the top bit is set. Copying the 32 bytes as they stand could
    // yield an invalid or negative value.
    BIGNUM* b = BN_bin2bn(p, 32, nullptr);
    ASN1_TYPE* t = ASN1_TYPE_new();
    // ASN1_TYPE_set takes over the value it is given, so freeing the sequence's elements later
    // frees the integers and strings too.
    ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(b, nullptr));
    BN_free(b);
    sk_ASN1_TYPE_push(seq, t);
  };
  auto push_octets = [&](const uint8_t* p, size_t n) {
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(s, p, static_cast<int>(n));
    ASN1_TYPE* t = ASN1_TYPE_new();
    ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
    sk_ASN1_TYPE_push(seq, t);
  };
  push_int(raw.data());
  push_int(raw.data() + 32);
  push_octets(raw.data() + 64, 32);
  push_octets(raw.data() + 96, raw.size() - 96);
  unsigned char* der = nullptr;
  // With der null the encoder allocates the buffer itself, hence the OPENSSL_free after the copy.
  const int n = i2d_ASN1_SEQUENCE_ANY(seq, &der);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  if (n <= 0) throw std::runtime_error("DER encoding failed");
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// The inverse of raw_to_der. C3 and C2 already stand in the raw order, so they are copied as they
// are and only the two integers need work.
Bytes der_to_raw(const Bytes& der) {
  const unsigned char* p = der.data();
  STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  if (seq == nullptr || sk_ASN1_TYPE_num(seq) != 4) throw std::runtime_error("not a ciphertext");
  Bytes raw;
  for (int i = 0; i < 2; ++i) {
    BIGNUM* b = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
    // The INTEGER may have lost leading zero bytes; padding to 32 puts them back. Without it C3
    // would start too early in the raw form for about one ciphertext in 128.
    const Bytes c = bn_bytes(b);
    BN_free(b);
    raw.insert(raw.end(), c.begin(), c.end());
  }
  for (int i = 2; i < 4; ++i) {
    const ASN1_OCTET_STRING* s = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
    raw.insert(raw.end(), s->data, s->data + s->length);
  }
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return raw;
}

// OpenSSL's SM2 encryption or decryption of `in` under `key`.
bool openssl_sm2(EVP_PKEY* key, bool encrypt, const Bytes& in, Bytes& out) {
  // Both directions have the same signature, so one pointer serves the size query and the real
  // call that follow.
  auto* op = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  size_t n = 0;
  bool ok = ctx != nullptr &&
            (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            op(ctx, nullptr, &n, in.data(), in.size()) == 1;
  if (ok) {
    out.resize(n);
    ok = op(ctx, out.data(), &n, in.data(), in.size()) == 1;
    // The size query may return more than is needed; the second call sets n to the length really
    // written, so the buffer is trimmed to it.
    out.resize(n);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

bool openssl_decrypt(EVP_PKEY* key, const Bytes& der, Bytes& plain) {
  return openssl_sm2(key, false, der, plain);
}

// Failure here means the reference side did not work, not that the tested code is wrong, so it
// throws instead of returning a result to check.
Bytes openssl_encrypt(EVP_PKEY* key, const Bytes& plain) {
  Bytes out;
  if (!openssl_sm2(key, true, plain, out)) throw std::runtime_error("OpenSSL SM2 encryption failed");
  return out;
}

// Our decryption of raw C1 || C3 || C2 with private key d; nullopt-like empty on failure.
bool our_decrypt(ec_param* curve, const Bytes& d, const Bytes& raw, Bytes& plain) {
  // Expects at least 96 bytes in raw: 64 of C1 and 32 of C3. What remains is the message length,
  // so 112 bytes give a message of 16.
  Context ctx = new_context();
  const auto len = static_cast<int32_t>(raw.size() - 96);
  // The 0xEE fill lets a caller see whether a failed decryption wrote anything to the output.
  plain.assign(raw.size() - 96, 0xEE);
  std::memcpy(ctx->private_key, d.data(), 32);
  std::memcpy(ctx->C, raw.data(), raw.size());
  ctx->message_byte_length = len;
  // The context carries the length in bits as well as in bytes, and the two have to agree; a test
  // below covers a pair that does not.
  ctx->message_bit_length = 8 * len;
  ctx->decrypted = plain.data();
  return Sm2Decrypt(curve, ctx.get()) == 1;
}

// ---- The curve --------------------------------------------------------------------------------

TEST_F(Sm2, RecommendedCurveMatchesOpenSslsSm2Curve) {
  EC_GROUP* ref = EC_GROUP_new_by_curve_name(NID_sm2);
  ASSERT_NE(ref, nullptr);
  Bn p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  ASSERT_EQ(EC_GROUP_get_curve(ref, p.get(), a.get(), b.get(), nullptr), 1);
  ASSERT_EQ(EC_POINT_get_affine_coordinates(ref, EC_GROUP_get0_generator(ref), gx.get(), gy.get(),
                                            nullptr),
            1);
  // In the order of the parameter table: p, a, b, the generator's x and y, then the order n. The
  // index shown by the trace is the index into that table.
  const BIGNUM* want[6] = {p.get(), a.get(), b.get(), gx.get(), gy.get(), EC_GROUP_get0_order(ref)};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string hex = sm2_param_recommended[i];
    // Checks the text as well as the value: 64 digits with leading zeros kept and no lowercase
    // letters. BN_cmp alone would accept a shorter or lowercase spelling.
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_TRUE(std::none_of(hex.begin(), hex.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_EQ(BN_cmp(bn_hex(sm2_param_recommended[i]).get(), want[i]), 0);
  }

  Curve c = recommended_curve();
  EXPECT_EQ(c->type, EC_PARAM_TYPE_GFP);
  EXPECT_EQ(c->point_bit_length, 256);
  EXPECT_EQ(c->point_byte_length, 32);
  // Compares function addresses: the type passed to ec_param_init decides which OpenSSL
  // constructor the curve uses.
  EXPECT_EQ(c->new_curve, &EC_GROUP_new_curve_GFp);
  EXPECT_EQ(BN_cmp(c->G->x, gx.get()), 0);
  EXPECT_EQ(BN_cmp(c->G->y, gy.get()), 0);
  EXPECT_EQ(EC_POINT_is_on_curve(c->group, c->G->ec_point, c->ctx), 1);
  // Generator, order and cofactor 1 on the group, as on OpenSSL's: without the last two OpenSSL
  // multiplies by the secret k and d in variable time instead of with its ladder.
  ASSERT_NE(EC_GROUP_get0_generator(c->group), nullptr);
  // EC_GROUP_cmp returns 0 for equal groups, so this is a check for equality, not for failure.
  EXPECT_EQ(EC_GROUP_cmp(c->group, ref, c->ctx), 0);
  EXPECT_TRUE(BN_is_one(EC_GROUP_get0_cofactor(c->group)));
  EXPECT_EQ(BN_cmp(EC_GROUP_get0_order(c->group), want[5]), 0);
  EC_GROUP_free(ref);
}

TEST_F(Sm2, BaseTypeOneTakesTheBinaryFieldConstructor) {
#ifndef OPENSSL_NO_EC2M
  // sect163k1: x^163 + x^7 + x^6 + x^3 + 1, a = b = 1.
  const char* const k163[6] = {"0800000000000000000000000000000000000000C9", "1", "1",
                               "02FE13C0537BBC11ACAA07D793DE4E6D5E5C94EEE8",
                               "0289070FB05D38FF58321F2E800536D538CCDAA3D9",
                               "04000000000000000000020108A2E0CC0D99F8A5EF"};
  Curve c(ec_param_new());
  ASSERT_EQ(ec_param_init(c.get(), k163, EC_PARAM_TYPE_GF2M, 163), 1);
  EXPECT_EQ(c->new_curve, &EC_GROUP_new_curve_GF2m);
  // 163 bits round up to 21 bytes, since 20 bytes hold just 160. The prime curve's 256 divides
  // evenly and would not show a missing round-up.
  EXPECT_EQ(c->point_byte_length, 21);
  EXPECT_EQ(EC_POINT_is_on_curve(c->group, c->G->ec_point, c->ctx), 1);
  // The cofactor is the curve's own, not taken for 1.
  EC_GROUP* ref = EC_GROUP_new_by_curve_name(NID_sect163k1);
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(EC_GROUP_get0_generator(c->group), nullptr);
  EXPECT_EQ(EC_GROUP_cmp(c->group, ref, c->ctx), 0);
  EXPECT_EQ(BN_get_word(EC_GROUP_get0_cofactor(c->group)), 2u);
  EC_GROUP_free(ref);
#else
  GTEST_SKIP() << "OpenSSL without binary fields";
#endif
}

// Pins down that a generator off the curve is reported on standard output while the call still
// returns 1, so callers cannot learn of it from the result.
TEST_F(Sm2, BaseOffTheCurveIsReportedAndInitStillSucceeds) {
  const char* table[6];
  // Copies the six pointers, not the strings, so replacing an entry leaves the shared table as it
  // was for the other tests.
  std::copy(sm2_param_recommended, sm2_param_recommended + 6, table);
  table[4] = "1";  // Gy
  Curve c(ec_param_new());
  testing::internal::CaptureStdout();
  const int r = ec_param_init(c.get(), table, EC_PARAM_TYPE_GFP, 256);
  // The whole printed line is compared, number included, so any change to that message shows up
  // here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: line: 70 function: ec_param_init\n");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c->point_byte_length, 32);
}

// A unique_ptr does not call its deleter on null, so the other tests do not reach this case; it
// needs direct calls.
TEST_F(Sm2, FreeOfNullDoesNothing) {
  ec_param_free(nullptr);
  xy_ecpoint_free(nullptr);
}

// Reaches the double of the generator in two ways, by the scalar 2 and by adding the point to
// itself, and expects the same coordinates from both.
TEST_F(Sm2, PointOperations) {
  Curve c = recommended_curve();
  Point twice(xy_ecpoint_new(c.get())), sum(xy_ecpoint_new(c.get())), copy(xy_ecpoint_new(c.get()));
  Bn two = bn_hex("2");
  ASSERT_EQ(xy_ecpoint_mul(twice.get(), c->G, two.get(), c.get()), 1);
  ASSERT_EQ(xy_ecpoint_add(sum.get(), c->G, c->G, c.get()), 1);
  EXPECT_EQ(BN_cmp(twice->x, sum->x), 0);
  EXPECT_EQ(BN_cmp(twice->y, sum->y), 0);
  // Starting from OpenSSL's point alone, this must fill in the affine x too, which the second
  // check below reads.
  ASSERT_EQ(xy_ecpoint_init_ec_point(copy.get(), sum->ec_point, c.get()), 1);
  EXPECT_EQ(EC_POINT_cmp(c->group, copy->ec_point, twice->ec_point, c->ctx), 0);
  EXPECT_EQ(BN_cmp(copy->x, twice->x), 0);
  // [n]G is the point at infinity, which has no affine coordinates.
  EXPECT_EQ(xy_ecpoint_mul(copy.get(), c->G, c->n, c.get()), 0);
  // A point off the curve cannot be set.
  Bn one = bn_hex("1");
  EXPECT_EQ(xy_ecpoint_init_xy(copy.get(), one.get(), one.get(), c.get()), 0);
}

// ---- The standard's encryption example --------------------------------------------------------

// GM/T 0003.5-2012, annex C (GB/T 32918.5): encryption on the recommended curve.
constexpr const char* kExampleSource = "GM/T 0003.5-2012 annex C, encryption example";
// D is the private key, X and Y are the public point that belongs to it, and K is the random
// number the example's encryption draws.
constexpr const char* kExampleD = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
constexpr const char* kExampleX = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
constexpr const char* kExampleY = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
constexpr const char* kExampleK = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21";
const std::string kExampleMessage = "encryption standard";
const Bytes kExampleCipher = from_hex(
    "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"   // x1
    "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"   // y1
    "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"   // C3
    "21886CA989CA9C7D58087307CA93092D651EFA");                           // C2

// Multiplying the generator by the private key must give the published public key. If this fails,
// the fault lies in the curve or the point arithmetic, not in the encryption built on them.
TEST_F(Sm2, StandardExampleKeyPair) {
  SCOPED_TRACE(kExampleSource);
  Curve c = recommended_curve();
  Point pub(xy_ecpoint_new(c.get()));
  ASSERT_EQ(xy_ecpoint_mul(pub.get(), c->G, bn_hex(kExampleD).get(), c.get()), 1);
  EXPECT_EQ(BN_cmp(pub->x, bn_hex(kExampleX).get()), 0);
  EXPECT_EQ(BN_cmp(pub->y, bn_hex(kExampleY).get()), 0);
}

TEST_F(Sm2, StandardExampleDecrypts) {
  SCOPED_TRACE(kExampleSource);
  Curve c = recommended_curve();
  Bytes plain;
  ASSERT_TRUE(our_decrypt(c.get(), from_hex(kExampleD), kExampleCipher, plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kExampleMessage);
}

// Encryption is random by nature; with k fixed to the example's value the result is determined, so
// it can be compared byte for byte.
TEST_F(Sm2, StandardExampleEncryptsWithItsK) {
  SCOPED_TRACE(kExampleSource);
  Curve c = recommended_curve();
  inject_k(bn_hex(kExampleK).get());
  Context ctx = new_context();
  const Bytes m(kExampleMessage.begin(), kExampleMessage.end());
  ctx->message = m.data();
  ctx->message_byte_length = static_cast<int32_t>(m.size());
  ctx->message_bit_length = 8 * static_cast<int32_t>(m.size());
  const Bytes x = from_hex(kExampleX), y = from_hex(kExampleY);
  std::memcpy(ctx->public_key_x, x.data(), 32);
  std::memcpy(ctx->public_key_y, y.data(), 32);
  ASSERT_EQ(Sm2Encrypt(c.get(), ctx.get()), 1);
  // 115 bytes: 64 of C1, 32 of C3 and 19 of C2, one for each character of the message. The checks
  // after it make sure the separate C1 and C3 fields hold the same bytes as the joined form.
  EXPECT_EQ(Bytes(ctx->C, ctx->C + kExampleCipher.size()), kExampleCipher);
  EXPECT_EQ(Bytes(ctx->C1, ctx->C1 + 64), Bytes(kExampleCipher.begin(), kExampleCipher.begin() + 64));
  EXPECT_EQ(Bytes(ctx->C3, ctx->C3 + 32),
            Bytes(kExampleCipher.begin() + 64, kExampleCipher.begin() + 96));
}

TEST_F(Sm2, AnyChangedByteOfC3OrC2FailsAndWritesNothing) {
  Curve c = recommended_curve();
  const Bytes d = from_hex(kExampleD);
  // Starts behind C1 and covers the 51 bytes of C3 and C2, flipping the lowest and then the
  // highest bit of each: 102 decryptions, each of which must fail.
  for (size_t i = 64; i < kExampleCipher.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80}) {
      Bytes bad = kExampleCipher;
      bad[i] ^= flip;
      Bytes plain;
      EXPECT_FALSE(our_decrypt(c.get(), d, bad, plain)) << "byte " << i;
      // The helper filled plain with 0xEE, so equality shows that no part of the unverified
      // message was written out.
      EXPECT_EQ(plain, Bytes(plain.size(), 0xEE)) << "byte " << i;
    }
  }
  // A C1 off the curve fails too.
  Bytes bad = kExampleCipher;
  // Byte 63 is the last one of y1. Changing it while x1 stays gives a pair that no longer
  // satisfies the curve equation.
  bad[63] ^= 1;
  Bytes plain;
  EXPECT_FALSE(our_decrypt(c.get(), d, bad, plain));
}

// ---- Interoperation with OpenSSL ---------------------------------------------------------------

TEST_F(Sm2, SessionKeyCiphertextDecryptsWithOpenSsl) {
  const OsslKey k = openssl_sm2_key();
  for (int trial = 0; trial < 8; ++trial) {
    uint8_t key[16], out[112];
    // The session key is an output here: the call makes up the 16 bytes and returns them together
    // with their encryption.
    ASSERT_EQ(Sm2EncryptSessionKey(key, out, k.x.data(), k.y.data()), 1);
    const Bytes raw(out, out + 112);
    // Bytes 0 to 63 are a point of the curve.
    Curve c = recommended_curve();
    Point p(xy_ecpoint_new(c.get()));
    // BN_bin2bn fills the point's own numbers and returns them, so the coordinates passed in are
    // the very fields of p.
    EXPECT_EQ(xy_ecpoint_init_xy(p.get(), BN_bin2bn(out, 32, p->x), BN_bin2bn(out + 32, 32, p->y),
                                 c.get()),
              1);
    Bytes plain;
    ASSERT_TRUE(openssl_decrypt(k.pkey.get(), raw_to_der(raw), plain)) << trial;
    EXPECT_EQ(plain, Bytes(key, key + 16));
    // The same ciphertext goes through our decryption too, so a mismatch can be laid to one side
    // or the other.
    ASSERT_TRUE(our_decrypt(c.get(), k.d, raw, plain));
    EXPECT_EQ(plain, Bytes(key, key + 16));
  }
}

TEST_F(Sm2, OpenSslCiphertextDecryptsWithOurs) {
  const OsslKey k = openssl_sm2_key();
  Curve c = recommended_curve();
  // The fixed seed repeats the messages from run to run; the key and OpenSSL's random number still
  // differ each time.
  std::mt19937 rng(32918);
  // 31, 32 and 33 lie around the 32-byte output block of SM3, on which the key stream is built.
  // 928 is the longest message tried, and one byte more is refused by the encryption test further
  // down.
  for (size_t len : {1u, 16u, 31u, 32u, 33u, 100u, 928u}) {
    SCOPED_TRACE(len);
    const Bytes m = zz::test::random_bytes_seeded(rng, len);
    const Bytes raw = der_to_raw(openssl_encrypt(k.pkey.get(), m));
    // Catches a conversion that lost or added bytes before it could look like a decryption
    // failure.
    ASSERT_EQ(raw.size(), 96 + len);
    Bytes plain;
    ASSERT_TRUE(our_decrypt(c.get(), k.d, raw, plain));
    EXPECT_EQ(plain, m);
  }
}

// Coordinates below 2^248 travel with a leading zero byte, into the ciphertext, the KDF and C3;
// OpenSSL decrypts only if every one of them was formed that way.
TEST_F(Sm2, ShortCoordinatesKeepTheirLeadingZeroByte) {
  const OsslKey key = openssl_sm2_key();
  Curve c = recommended_curve();
  Point pub(xy_ecpoint_new(c.get())), kg(xy_ecpoint_new(c.get())), kp(xy_ecpoint_new(c.get()));
  ASSERT_EQ(xy_ecpoint_init_xy(pub.get(), BN_bin2bn(key.x.data(), 32, pub->x),
                               BN_bin2bn(key.y.data(), 32, pub->y), c.get()),
            1);
  bool found_c1 = false, found_shared = false;
  Bn k(BN_new());
  // Tries k = 1, 2, 3 and so on until both kinds of short coordinate have turned up. A coordinate
  // has a zero top byte about once in 256, and each point has two, so a hit comes about every 128
  // tries and the limit of 20000 is ample.
  for (BN_ULONG i = 1; i < 20000 && !(found_c1 && found_shared); ++i) {
    BN_set_word(k.get(), i);
    ASSERT_EQ(xy_ecpoint_mul(kg.get(), c->G, k.get(), c.get()), 1);
    ASSERT_EQ(xy_ecpoint_mul(kp.get(), pub.get(), k.get(), c.get()), 1);
    // At most 248 bits means that the number fits 31 bytes, so the first of its 32 bytes is zero.
    // kg is what travels as C1, and kp is the shared point that enters the KDF and C3.
    const bool short_c1 = BN_num_bits(kg->x) <= 248 || BN_num_bits(kg->y) <= 248;
    const bool short_shared = BN_num_bits(kp->x) <= 248 || BN_num_bits(kp->y) <= 248;
    // Encrypts only for a k that shows a kind not seen before, so at most two encryptions run
    // however long the search takes.
    if ((short_c1 && !found_c1) || (short_shared && !found_shared)) {
      found_c1 |= short_c1;
      found_shared |= short_shared;
      SCOPED_TRACE(testing::Message() << "k = " << i);
      // The wrapper takes no k of its own, so the hook is the way to make it use the one just
      // found.
      inject_k(k.get());
      uint8_t session[16], out[112];
      ASSERT_EQ(Sm2EncryptSessionKey(session, out, key.x.data(), key.y.data()), 1);
      // The expected C1 is built from the point computed above, with bn_bytes supplying the
      // leading zeros.
      EXPECT_EQ(Bytes(out, out + 64), [&] {
        Bytes b = bn_bytes(kg->x);
        const Bytes y = bn_bytes(kg->y);
        b.insert(b.end(), y.begin(), y.end());
        return b;
      }());
      Bytes plain;
      ASSERT_TRUE(openssl_decrypt(key.pkey.get(), raw_to_der(Bytes(out, out + 112)), plain));
      EXPECT_EQ(plain, Bytes(session, session + 16));
      sm2_set_k_source(nullptr, nullptr);
    }
  }
  EXPECT_TRUE(found_c1);
  EXPECT_TRUE(found_shared);
}

// ---- The session-key wrapper --------------------------------------------------------------------

TEST_F(Sm2, BadPublicKeysFailAndLeaveTheBuffersAlone) {
  const Bytes zero(32, 0);
  const Bytes gx = from_hex(sm2_param_recommended[3]);
  Bytes gy_plus_one = from_hex(sm2_param_recommended[4]);
  // Flipping the lowest bit moves y by one while x stays the same, which takes the point off the
  // curve.
  gy_plus_one[31] ^= 1;
  const Bytes p = from_hex(sm2_param_recommended[0]);
  // A point of the curve with a small x, given as x + p: OpenSSL would reduce it to the point.
  Bytes big_x, its_y;
  {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* pt = EC_POINT_new(g);
    Bn x(BN_new()), y(BN_new());
    // The x has to be small: x + p must still fit 32 bytes, and p lies close below 2^256. The loop
    // ends as soon as big_x is filled.
    for (BN_ULONG i = 1; big_x.empty(); ++i) {
      BN_set_word(x.get(), i);
      // Not each x has a point, as the curve equation may have no square root there; about half of
      // the values are skipped.
      if (EC_POINT_set_compressed_coordinates(g, pt, x.get(), 0, nullptr) != 1) continue;
      ASSERT_EQ(EC_POINT_get_affine_coordinates(g, pt, x.get(), y.get(), nullptr), 1);
      its_y = bn_bytes(y.get());
      BN_add(x.get(), x.get(), EC_GROUP_get0_field(g));
      big_x = bn_bytes(x.get());
    }
    EC_POINT_free(pt);
    EC_GROUP_free(g);
  }
  // Holds references, so the byte strings above must outlive the table of cases.
  struct Case {
    const char* name;
    const Bytes& x;
    const Bytes& y;
  };
  const Case cases[] = {
      {"64 zero bytes", zero, zero},
      {"off the curve", gx, gy_plus_one},
      {"coordinates of p", p, p},
      {"x not reduced modulo p", big_x, its_y},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    uint8_t key[16], out[112];
    // Both buffers start with a known pattern. A rejected public key must leave even the session
    // key untouched, so a caller who misses the result cannot take a fresh-looking key from it.
    std::memset(key, 0xEE, sizeof key);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Sm2EncryptSessionKey(key, out, cs.x.data(), cs.y.data()), 0);
    EXPECT_TRUE(std::all_of(out, out + 112, [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(key, key + 16, [](uint8_t b) { return b == 0xEE; }));
  }
  uint8_t key[16], out[112];
  EXPECT_EQ(Sm2EncryptSessionKey(nullptr, out, gx.data(), gx.data()), 0);
  EXPECT_EQ(Sm2EncryptSessionKey(key, nullptr, gx.data(), gx.data()), 0);
}

TEST_F(Sm2, EncryptRejectsLengthsOutsideItsBuffers) {
  Curve c = recommended_curve();
  const Bytes x = from_hex(kExampleX), y = from_hex(kExampleY);
  // Longer than the greatest length tried, so reading 929 bytes would still stay inside the
  // message.
  const Bytes m(1000, 0x41);
  // Empty, negative, and one more than the 928 bytes that decrypt above.
  for (int32_t len : {0, -1, 929}) {
    Context ctx = new_context();
    ctx->message = m.data();
    ctx->message_byte_length = len;
    ctx->message_bit_length = 8 * len;
    std::memcpy(ctx->public_key_x, x.data(), 32);
    std::memcpy(ctx->public_key_y, y.data(), 32);
    EXPECT_EQ(Sm2Encrypt(c.get(), ctx.get()), 0) << len;
  }
  Context ctx = new_context();
  ctx->message = m.data();
  ctx->message_byte_length = 16;
  // 16 bytes need 128 bits of key stream; 64 bits would cover just the first 8, so the mismatch
  // must be refused.
  ctx->message_bit_length = 64;  // key stream shorter than the message
  std::memcpy(ctx->public_key_x, x.data(), 32);
  std::memcpy(ctx->public_key_y, y.data(), 32);
  EXPECT_EQ(Sm2Encrypt(c.get(), ctx.get()), 0);
}

// No k is injected here, so both the session key and the random number come from the normal
// source. Equal results would mean that one of them repeats.
TEST_F(Sm2, TwoCallsGiveDifferentKeysAndCiphertexts) {
  const Bytes x = from_hex(kExampleX), y = from_hex(kExampleY);
  uint8_t k1[16], k2[16], c1[112], c2[112];
  ASSERT_EQ(Sm2EncryptSessionKey(k1, c1, x.data(), y.data()), 1);
  ASSERT_EQ(Sm2EncryptSessionKey(k2, c2, x.data(), y.data()), 1);
  EXPECT_NE(Bytes(k1, k1 + 16), Bytes(k2, k2 + 16));
  EXPECT_NE(Bytes(c1, c1 + 64), Bytes(c2, c2 + 64));
  Curve c = recommended_curve();
  // The arrays decay to pointers inside the pairs, so their lengths have to be written out again
  // below.
  for (auto [key, cipher] : {std::pair{k1, c1}, std::pair{k2, c2}}) {
    Bytes plain;
    ASSERT_TRUE(our_decrypt(c.get(), from_hex(kExampleD), Bytes(cipher, cipher + 112), plain));
    EXPECT_EQ(plain, Bytes(key, key + 16));
  }
}

// ---- Key derivation and random bytes ------------------------------------------------------------

TEST_F(Sm2, KdfIsSm3OfZAndACounter) {
  std::mt19937 rng(9);
  Bytes z = zz::test::random_bytes_seeded(rng, 64);
  // Leaves four bytes behind the 64 of input, the width of the counter.
  z.resize(68);
  auto with_counter = [&](uint8_t ct) {
    // Copies just the first 64 bytes and adds its own big-endian counter, so the expected hash
    // does not depend on what the four spare bytes hold.
    Bytes in(z.begin(), z.begin() + 64);
    in.insert(in.end(), {0, 0, 0, ct});
    return zz::test::openssl_sm3(in.data(), in.size());
  };
  // Lengths in bits: half a block, exactly one block, and one bit more, which calls for a second
  // block with counter 2.
  for (int32_t klen : {128, 256, 257}) {
    SCOPED_TRACE(klen);
    uint8_t* t = sm2_kdf(z.data(), klen, 64);
    ASSERT_NE(t, nullptr);
    const auto b1 = with_counter(1);
    // Compares all 32 bytes even when 128 bits were asked for, so the returned buffer must hold
    // whole blocks. For 257 bits the same applies to bytes 32 to 63.
    EXPECT_TRUE(std::equal(b1.begin(), b1.end(), t));
    if (klen > 256) {
      const auto b2 = with_counter(2);
      EXPECT_TRUE(std::equal(b2.begin(), b2.end(), t + 32));
    }
    // The caller owns the key stream, which comes from OpenSSL's allocator.
    OPENSSL_free(t);
  }
  EXPECT_EQ(sm2_kdf(z.data(), 0, 64), nullptr);
}

TEST_F(Sm2, RandomBytesKeepALeadingZeroByte) {
  uint8_t buf[17];
  bool seen_leading_zero = false;
  // A random first byte is zero about once in 256 tries, so 100000 rounds without one would be
  // practically impossible unless leading zeros were lost on the way.
  for (int i = 0; i < 100000 && !seen_leading_zero; ++i) {
    std::memset(buf, 0xEE, sizeof buf);
    // The length is given in bits: 128 fills 16 bytes, and the seventeenth is there to show an
    // overrun.
    ASSERT_EQ(random_bytes(buf, 128), 1);
    EXPECT_EQ(buf[16], 0xEE) << "wrote past 16 bytes";
    seen_leading_zero = buf[0] == 0;
  }
  EXPECT_TRUE(seen_leading_zero);
  // A request for no bits is an error, not an empty success.
  EXPECT_EQ(random_bytes(buf, 0), 0);
}

}  // namespace
