// What the key exchange, an SM2 decryption, the decipherment of a sample and the stop leave
// behind: no freed block, no SM3 state and no stack that a call used may hold the shared point
// (x2, y2), the ephemeral k, a private key or the session key. The shared point is computed
// apart, with OpenSSL's own SM2 curve, from a k fixed through the k source.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "alg/sm2/k_source.h"
#include "alg/sm2/sm2.h"
#include "alg/sm3/sm3.h"
#include "device/sign_pad_device.h"
#include "sim/samples.h"
#include "sim/secure_channel.h"
#include "sim/sim_pad.h"
#include "tests/alg/test_util.h"
#include "tests/secrets/freed_blocks.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace zz::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kK = "6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F";
constexpr const char* kD = "1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0";

struct Bn {
  BIGNUM* b = nullptr;
  explicit Bn(const char* hex) { BN_hex2bn(&b, hex); }
  Bn() : b(BN_new()) {}
  ~Bn() { BN_clear_free(b); }
  Bytes bytes() const {
    Bytes out(32);
    BN_bn2binpad(b, out.data(), 32);
    return out;
  }
};

// OpenSSL's SM2 curve, the reference for every point the test needs.
struct RefCurve {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  ~RefCurve() { EC_GROUP_free(group); }

  // x || y of [k]P, or of [k]G without P.
  Bytes Mul(const char* k, const Bytes* p = nullptr) const {
    Bn scalar(k), x, y;
    EC_POINT* out = EC_POINT_new(group);
    EC_POINT* in = EC_POINT_new(group);
    if (p != nullptr) {
      Bn px, py;
      BN_bin2bn(p->data(), 32, px.b);
      BN_bin2bn(p->data() + 32, 32, py.b);
      EC_POINT_set_affine_coordinates(group, in, px.b, py.b, nullptr);
    } else {
      EC_POINT_copy(in, EC_GROUP_get0_generator(group));
    }
    EC_POINT_mul(group, out, nullptr, in, scalar.b, nullptr);
    EC_POINT_get_affine_coordinates(group, out, x.b, y.b, nullptr);
    EC_POINT_free(in);
    EC_POINT_free(out);
    Bytes xy = x.bytes();
    const Bytes yb = y.bytes();
    xy.insert(xy.end(), yb.begin(), yb.end());
    return xy;
  }
};

// The thread sanitizer's runtime copies memory through frames of its own, beside the library's
// and beyond what the library can reach; its build does not check the stack.
#ifdef __SANITIZE_THREAD__
constexpr bool kStackChecked = false;
#else
constexpr bool kStackChecked = true;
#endif

int FixedK(BIGNUM* k, const BIGNUM*, void*) { return BN_hex2bn(&k, kK) != 0; }

// The shared point as secrets of their own, x2 and y2, and the key stream that follows from it,
// SM3(x2 || y2 || 00000001) by OpenSSL.
void AddSharedPoint(SecretSet& s, const Bytes& xy) {
  s.Add("x2", Bytes(xy.begin(), xy.begin() + 32));
  s.Add("y2", Bytes(xy.begin() + 32, xy.end()));
  FreesNotRecorded reference;
  Bytes z = xy;
  z.insert(z.end(), {0, 0, 0, 1});
  Bytes stream(32);
  unsigned int n = 0;
  EVP_Digest(z.data(), z.size(), stream.data(), &n, EVP_sm3(), nullptr);
  s.Add("key stream", stream);
}

std::vector<std::string> InSm3State(const SecretSet& s) {
  return s.FoundIn(reinterpret_cast<const uint8_t*>(&sm3_state), sizeof sm3_state);
}

// A host window and device context, and the stop of a start made on them.
struct Host {
  ZzWindow* window = zzHostCreateWindow(240, 148);
  ZzDeviceContext* dc = zzHostCreateDC();
  ~Host() {
    QVFinalize();
    zzHostDestroyDC(dc);
    zzHostDestroyWindow(window);
  }
};

class SecretsLeftBehind : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FreeHooksInstalled()) << "OpenSSL allocated before the hooks were set";
    sm2_set_k_source(FixedK, nullptr);
  }
  void TearDown() override { sm2_set_k_source(nullptr, nullptr); }

  RefCurve ref_;
};

TEST_F(SecretsLeftBehind, ExchangeSamplesAndStopThroughTheExports) {
  sim::SimBus bus;
  auto pad = bus.AddPad({.sampleLength = 16});
  pad->SetDecodeModeAnswer(0, 0);
  auto channel = sim::SecureChannel::Attach(pad);
  // The pad's recovery of the key is OpenSSL's own decryption, outside what is under test.
  pad->SetFeatureHandler(
      9, [channel](uint8_t* data, uint32_t length) { return channel->AnswerBlock(data, length); },
      [channel, raw = pad.get()](const uint8_t* data, uint32_t length) {
        FreesNotRecorded pads_own;
        return channel->TakeBlock(data, length, raw);
      });
  Host host;
  const Bytes publicKey = channel->PublicKey();
  const Bytes xy = ref_.Mul(kK, &publicKey);
  DeviceInfoBlock info{};

  FreeRecording recording;
  ASSERT_EQ(QVInitalize(host.window, host.window, host.dc, &info), 0);
  ASSERT_TRUE(pad->hasSessionKey);
  ASSERT_EQ(device::TheDevice().decodeMode, 2);
  for (uint16_t i = 0; i < 8; ++i) {
    {
      FreesNotRecorded pads_own;
      ASSERT_TRUE(sim::PushPenSample(*pad, sim::SampleCoding::Enciphered,
                                     {0, static_cast<uint16_t>(3000 + 200 * i), 2500, 400, i}));
    }
    ZzMessage m{};
    EXPECT_EQ(zzHostWaitMessage(host.window, 2000, &m), 1);
  }
  EXPECT_EQ(QVFinalize(), 0);
  const std::vector<FreedBlock> freed = recording.Stop();
  EXPECT_FALSE(freed.empty());

  SecretSet secrets;
  AddSharedPoint(secrets, xy);
  secrets.Add("k", Bn(kK).bytes());
  secrets.Add("session key", Bytes(pad->sessionKey.begin(), pad->sessionKey.end()));
  EXPECT_EQ(SecretsIn(freed, secrets), std::vector<std::string>{});
  EXPECT_EQ(InSm3State(secrets), std::vector<std::string>{});
}

TEST_F(SecretsLeftBehind, EncryptionRecordAndDecryption) {
  const Bytes publicKey = ref_.Mul(kD);
  const Bytes xy = ref_.Mul(kK, &publicKey);  // [d]C1 = [k]P
  std::array<uint8_t, 16> message;
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));

  const std::unique_ptr<ec_param, void (*)(ec_param*)> curveHeld(ec_param_new(), ec_param_free);
  ec_param* curve = curveHeld.get();
  ASSERT_EQ(ec_param_init(curve, sm2_param_recommended, EC_PARAM_TYPE_GFP, 256), 1);
  const auto clearFree = [](sm2_context* c) { OPENSSL_clear_free(c, sizeof *c); };
  const std::unique_ptr<sm2_context, decltype(clearFree)> ctxHeld(
      static_cast<sm2_context*>(OPENSSL_zalloc(sizeof(sm2_context))), clearFree);
  sm2_context* ctx = ctxHeld.get();
  ctx->message = message.data();
  ctx->message_byte_length = 16;
  ctx->message_bit_length = 128;
  std::memcpy(ctx->public_key_x, publicKey.data(), 32);
  std::memcpy(ctx->public_key_y, publicKey.data() + 32, 32);
  ASSERT_EQ(Sm2Encrypt(curve, ctx), 1);
  ASSERT_EQ(Bytes(ctx->C, ctx->C + 64), ref_.Mul(kK));
  SecretSet shared;
  AddSharedPoint(shared, xy);
  // The working record goes back to its owner, who may free it without clearing it.
  EXPECT_EQ(shared.FoundIn(reinterpret_cast<const uint8_t*>(ctx), sizeof *ctx),
            std::vector<std::string>{});
  const Bytes d = Bn(kD).bytes();
  std::memcpy(ctx->private_key, d.data(), 32);
  std::array<uint8_t, 16> decrypted{};
  ctx->decrypted = decrypted.data();

  FreeRecording recording;
  const int result = Sm2Decrypt(curve, ctx);
  const std::vector<FreedBlock> freed = recording.Stop();
  ASSERT_EQ(result, 1);
  EXPECT_EQ(decrypted, message);
  EXPECT_FALSE(freed.empty());

  SecretSet secrets;
  AddSharedPoint(secrets, xy);
  secrets.Add("d", d);
  secrets.Add("message", Bytes(message.begin(), message.end()));
  EXPECT_EQ(SecretsIn(freed, secrets), std::vector<std::string>{});
  EXPECT_EQ(InSm3State(secrets), std::vector<std::string>{});
}

TEST_F(SecretsLeftBehind, StackAfterTheSessionKeyEncryption) {
  if (!kStackChecked) GTEST_SKIP() << "the sanitizer's runtime keeps copies on the stack";
  const Bytes publicKey = ref_.Mul(kD);
  const Bytes xy = ref_.Mul(kK, &publicKey);
  uint8_t key[16] = {}, out[112] = {};

  const int result = Sm2EncryptSessionKey(key, out, publicKey.data(), publicKey.data() + 32);
  const Bytes stack = StackLeftovers();
  ASSERT_EQ(result, 1);

  SecretSet secrets;
  AddSharedPoint(secrets, xy);
  secrets.Add("k", Bn(kK).bytes());
  secrets.Add("session key", Bytes(key, key + 16));
  EXPECT_EQ(secrets.FoundIn(stack.data(), stack.size()), std::vector<std::string>{});
}

// GB/T 32907, example 1: the key and its last four round keys, rk31 to rk28, the first four
// a decryption uses; any four in a row give the key back.
const Bytes kSm4Key = from_hex("0123456789ABCDEFFEDCBA9876543210");
constexpr uint32_t kLastRoundKeys[4] = {0x9124A012, 0x01CF72E5, 0x62293496, 0x428D3654};

TEST_F(SecretsLeftBehind, StackAfterASampleIsDeciphered) {
  if (!kStackChecked) GTEST_SKIP() << "the sanitizer's runtime keeps copies on the stack";
  device::SignPadDevice dev;
  std::array<uint8_t, 16> key;
  std::copy(kSm4Key.begin(), kSm4Key.end(), key.begin());
  dev.decodeMode = 2;
  dev.inputReportLength = 16;
  dev.sessionKey = key.data();
  dev.sessionKeyLength = 16;
  Bytes plain = sim::LongSample({1, 0x1357, 0x2468, 0x0ACE, 0x5A5AC3C3}, 16);
  for (size_t i = 11; i < 16; ++i) plain[i] = static_cast<uint8_t>(0x71 + 13 * i);
  Bytes sample = plain;
  ASSERT_TRUE(sim::EncipherSample(&sample, key));
  PenPointEx record{};

  const uint32_t result = dev.DecodeSample15(sample.data(), &record);
  const Bytes stack = StackLeftovers();
  dev.sessionKey = nullptr;
  dev.sessionKeyLength = 0;
  ASSERT_EQ(result, 1u);
  EXPECT_EQ(record.x, 0x1357u);

  SecretSet secrets;
  secrets.Add("deciphered block", plain);
  // As words in memory, in the order a decryption uses them and in the order of the expansion.
  Bytes roundKeys(sizeof kLastRoundKeys);
  std::memcpy(roundKeys.data(), kLastRoundKeys, roundKeys.size());
  secrets.Add("round keys", roundKeys);
  const uint32_t expansionOrder[4] = {kLastRoundKeys[3], kLastRoundKeys[2], kLastRoundKeys[1],
                                      kLastRoundKeys[0]};
  std::memcpy(roundKeys.data(), expansionOrder, roundKeys.size());
  secrets.Add("round keys in expansion order", roundKeys);
  EXPECT_EQ(secrets.FoundIn(stack.data(), stack.size()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zz::test
