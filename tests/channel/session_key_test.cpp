// The session-key exchange against the simulated pad, whose side of it is OpenSSL's own SM2:
// a key the pad recovers equal to the host's proves the public key was assembled and used right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <vector>

#include "channel/session_key.h"
#include "device/sign_pad_device.h"
#include "sim/secure_channel.h"
#include "sim/sim_pad.h"

namespace {

using zz::channel::FeatureBlockReadLimit;
using zz::device::SignPadDevice;
using zz::device::TheDevice;
using zz::sim::SecureChannel;
using Chunk = SecureChannel::Chunk;

// Reads a 16-bit value with the low byte first, so bytes 0x70 0x00 give 112. The index is not
// checked here: at + 1 must lie inside the vector, which is why the report size is asserted before
// the fields are read.
uint16_t U16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

class SessionKey : public ::testing::Test {
protected:
  void SetUp() override {
    pad_ = bus_.AddPad();
    channel_ = SecureChannel::Attach(pad_);
    ASSERT_EQ(device().Open(1), 1u);
  }
  // The device object outlives each fixture, so it must be closed here, before the bus and the pad
  // are destroyed. Fields such as decodeMode can carry over from an earlier test, so tests that
  // depend on them set them first.
  void TearDown() override { device().Close(); }

  static SignPadDevice& device() { return TheDevice(); }

  size_t Gets(uint8_t id) const {
    const auto ids = pad_->GetRequests();
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }
  size_t Sets(uint8_t id) const { return pad_->SentFeatures(id).size(); }

  // The pad's copy is the one it recovered by decryption, so equality shows that the whole
  // exchange worked. The pointer and length tests come first, because memcmp must not run on a
  // null key.
  bool HostAndPadShareTheKey() const {
    const auto& d = TheDevice();
    return d.sessionKey != nullptr && d.sessionKeyLength == 16 && pad_->hasSessionKey &&
           std::memcmp(d.sessionKey, pad_->sessionKey.data(), 16) == 0;
  }

  // The state after an exchange that fails in its block traffic: mode 1, and each pointer cleared
  // together with its length.
  void ExpectKeyBuffersFreed() const {
    EXPECT_EQ(device().decodeMode, 1);
    EXPECT_EQ(device().sessionKey, nullptr);
    EXPECT_EQ(device().sessionKeyLength, 0);
    EXPECT_EQ(device().padPublicKey, nullptr);
    EXPECT_EQ(device().padPublicKeyLength, 0);
  }

  zz::sim::SimBus bus_;
  std::shared_ptr<zz::sim::SimPad> pad_;
  std::shared_ptr<SecureChannel> channel_;
};

TEST_F(SessionKey, EncryptedPadRecoversTheKeyFromExactlyTwoChunks) {
  // A value the exchange must replace, so that the 2 seen afterwards cannot be a leftover.
  device().decodeMode = 0;
  ASSERT_EQ(device().InitSessionKey(), 1u);
  EXPECT_EQ(device().decodeMode, 2);
  EXPECT_TRUE(HostAndPadShareTheKey());
  ASSERT_NE(device().padPublicKey, nullptr);
  EXPECT_EQ(device().padPublicKeyLength, 64);
  EXPECT_EQ(std::vector<uint8_t>(device().padPublicKey, device().padPublicKey + 64),
            channel_->PublicKey());

  const auto sent = pad_->SentFeatures(9);
  ASSERT_EQ(sent.size(), 2u);
  // Each report 9 has 64 bytes: the id, the total length in bytes 1 and 2, the offset in 3 and 4,
  // the chunk length in 5, then the data. That leaves 64 - 6 = 58 data bytes, so a block of 112
  // travels as 58 at offset 0 and 54 at offset 58.
  const uint16_t offsets[] = {0, 58};
  const uint8_t lengths[] = {58, 54};
  for (size_t i = 0; i < 2; ++i) {
    const auto& b = sent[i].bytes;
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(U16(b, 1), 112);
    EXPECT_EQ(U16(b, 3), offsets[i]);
    EXPECT_EQ(b[5], lengths[i]);
  }
  EXPECT_EQ(Sets(8), 0u);  // the pad is not switched
}

TEST_F(SessionKey, SecondExchangeDrawsANewKeyIntoTheSameBuffers) {
  ASSERT_EQ(device().InitSessionKey(), 1u);
  const uint8_t* key = device().sessionKey;
  const uint8_t* publicKey = device().padPublicKey;
  // The key has to be copied, since the second exchange writes its new key over the same buffer.
  std::vector<uint8_t> first(key, key + 16);
  ASSERT_EQ(device().InitSessionKey(), 1u);
  EXPECT_EQ(device().sessionKey, key);
  EXPECT_EQ(device().padPublicKey, publicKey);
  EXPECT_NE(std::vector<uint8_t>(key, key + 16), first);
  EXPECT_TRUE(HostAndPadShareTheKey());
  EXPECT_EQ(channel_->KeysRecovered(), 2u);
}

// Each chunk is the block's total length, the chunk's offset and its own length, so {64, 58, 6}
// carries the last six bytes of a 64-byte key.
struct ChunkCase {
  const char* name;
  std::vector<Chunk> chunks;
  bool agreed;
  friend void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }
};

class PublicKeyChunks : public SessionKey, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(PublicKeyChunks, AssembleOrFailTheExchange) {
  // An earlier exchange leaves buffers that a failure must free.
  ASSERT_EQ(device().InitSessionKey(), 1u);
  // The records of the first exchange must go, or its two key reports would break the count of
  // zero below.
  pad_->ClearRecords();
  channel_->SetKeyChunks(GetParam().chunks);
  EXPECT_EQ(device().InitSessionKey(), GetParam().agreed ? 1u : 0u);
  if (GetParam().agreed) {
    EXPECT_EQ(device().decodeMode, 2);
    EXPECT_TRUE(HostAndPadShareTheKey());
    EXPECT_EQ(std::vector<uint8_t>(device().padPublicKey, device().padPublicKey + 64),
              channel_->PublicKey());
  } else {
    ExpectKeyBuffersFreed();
    // The host sends its encrypted key only after the public key is complete, so a bad chunk
    // leaves no report 9 set at all.
    EXPECT_EQ(Sets(9), 0u);
  }
}

// The refused cases break one rule each. Totals of 63 and 65 add up in themselves but are not the
// 64 the host expects. In LengthsPassTheTotal the second chunk ends at 52 + 12 = 64, yet the
// lengths sum to 70. A chunk at 10 with 58 bytes ends at 68. Chunks of 59 and 5 make 64, but one
// report has room for only 58.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublicKeyChunks,
    ::testing::Values(
        ChunkCase{"OutOfOrder", {{64, 58, 6}, {64, 0, 58}}, true},
        ChunkCase{"EmptyFirstChunk", {{64, 0, 0}, {64, 0, 58}, {64, 58, 6}}, true},
        ChunkCase{"OneByteChunks", [] {
                    // The smallest useful chunks need 64 reads, so the read limit for a 64-byte
                    // block must not be lower than that.
                    std::vector<Chunk> c;
                    for (uint16_t i = 0; i < 64; ++i) c.push_back({64, i, 1});
                    return c;
                  }(), true},
        ChunkCase{"TotalOneShort", {{63, 0, 58}, {63, 58, 5}}, false},
        ChunkCase{"TotalOneLong", {{65, 0, 58}, {65, 58, 7}}, false},
        ChunkCase{"LengthsPassTheTotal", {{64, 0, 58}, {64, 52, 12}}, false},
        ChunkCase{"ChunkEndsBehindTheTotal", {{64, 10, 58}}, false},
        ChunkCase{"ChunkLongerThan58", {{64, 0, 59}, {64, 59, 5}}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SessionKey, EndlessShortChunksEndAtTheBound) {
  // An empty chunk is legal but brings the block no nearer to its end, so only the read limit
  // stops the loop.
  channel_->SetKeyChunks({{64, 0, 0}});
  EXPECT_EQ(device().InitSessionKey(), 0u);
  ExpectKeyBuffersFreed();
  EXPECT_EQ(Gets(9), FeatureBlockReadLimit(64));
  EXPECT_EQ(Sets(9), 0u);
}

TEST_F(SessionKey, FailedReportsFallBackToMode1) {
  struct Fault {
    bool getMode, getBlock, setBlock;
  };
  for (const Fault f : {Fault{true, false, false}, Fault{false, true, false},
                        Fault{false, false, true}}) {
    pad_->FailGet(8, f.getMode);
    pad_->FailGet(9, f.getBlock);
    pad_->FailSet(9, f.setBlock);
    device().decodeMode = 0;
    EXPECT_EQ(device().InitSessionKey(), 0u);
    EXPECT_EQ(device().decodeMode, 1);
    // After a failed mode read nothing is claimed about the buffers, which may still hold an
    // earlier key.
    if (!f.getMode) ExpectKeyBuffersFreed();
  }
  // A failed set report ends the transfer at once.
  pad_->ClearRecords();
  pad_->FailGet(8, false);
  pad_->FailGet(9, false);
  pad_->FailSet(9, true);
  EXPECT_EQ(device().InitSessionKey(), 0u);
  // The 112-byte block needs two reports, so a count of one shows that the second was not tried
  // after the first was refused.
  EXPECT_EQ(Sets(9), 1u);
}

TEST_F(SessionKey, PadOutsideEncryptedModeKeepsEarlierBuffersAndSeesNoBlockTraffic) {
  ASSERT_EQ(device().InitSessionKey(), 1u);
  const std::vector<uint8_t> key(device().sessionKey, device().sessionKey + 16);
  for (const uint8_t mode : {1, 0, 65, 3}) {
    SCOPED_TRACE(int{mode});
    pad_->ClearRecords();
    channel_->SetMode(mode);
    device().decodeMode = 0;
    EXPECT_EQ(device().InitSessionKey(), 0u);
    EXPECT_EQ(device().decodeMode, 1);
    EXPECT_EQ(Gets(8), 1u);
    EXPECT_EQ(Gets(9), 0u);
    EXPECT_EQ(Sets(9), 0u);
    ASSERT_NE(device().sessionKey, nullptr);
    // The earlier key stays although decodeMode is now 1, so a non-null sessionKey alone does not
    // mean that the pad is encrypted.
    EXPECT_EQ(std::vector<uint8_t>(device().sessionKey, device().sessionKey + 16), key);
  }
}

TEST_F(SessionKey, ReadDeviceModeStoresOnlyModes1To64) {
  for (const auto& [answer, stored] : std::vector<std::pair<uint8_t, int32_t>>{
           {1, 1}, {2, 2}, {64, 64}, {0, -7}, {65, -7}, {255, -7}}) {
    channel_->SetMode(answer);
    // The marker -7 shows whether the read stored anything. A result of 1 means only that the
    // report arrived: answers 0, 65 and 255 also give 1 but leave decodeMode as it was.
    device().decodeMode = -7;
    EXPECT_EQ(device().ReadDeviceMode(), 1u);
    EXPECT_EQ(device().decodeMode, stored) << int{answer};
  }
  pad_->FailGet(8);
  EXPECT_EQ(device().ReadDeviceMode(), 0u);
}

TEST_F(SessionKey, SetDeviceModeRefusesWithoutASetReport) {
  // Mode m is bit m - 1 of the bitmap, so 0x3 allows modes 1 and 2, and mode 3 fails on its clear
  // bit 2.
  channel_->SetSupportedModes(0x3);
  channel_->SetMode(2);
  for (const uint8_t mode : {0, 65}) {
    pad_->ClearRecords();
    EXPECT_EQ(device().SetDeviceMode(mode), 0u);
    EXPECT_TRUE(pad_->GetRequests().empty());  // not even a read
  }
  pad_->ClearRecords();
  device().decodeMode = -7;
  EXPECT_EQ(device().SetDeviceMode(2), 1u);  // already there
  // When the pad is already in the wanted mode, the call succeeds without storing it, so
  // decodeMode keeps the marker.
  EXPECT_EQ(device().decodeMode, -7);
  EXPECT_EQ(Sets(8), 0u);
  EXPECT_EQ(device().SetDeviceMode(3), 0u);  // bitmap bit clear
  EXPECT_EQ(Sets(8), 0u);
  EXPECT_EQ(channel_->Mode(), 2);
}

TEST_F(SessionKey, SetDeviceModeCarriesTheBitmapAndStoresTheModeReadBack) {
  // Modes 1, 2, 10 and 64: bits in bitmap bytes 0, 1 and 7.
  const uint64_t bitmap = 0x8000000000000203ull;
  channel_->SetSupportedModes(bitmap);
  // The accepted modes 10, 64 and 1 each differ from the one before, because asking for the
  // current mode would send no report. Mode 9 is refused, as its bit 8 is clear.
  for (const auto& [mode, ok] :
       std::vector<std::pair<uint8_t, bool>>{{10, true}, {9, false}, {64, true}, {1, true}}) {
    SCOPED_TRACE(int{mode});
    pad_->ClearRecords();
    EXPECT_EQ(device().SetDeviceMode(mode), ok ? 1u : 0u);
    if (!ok) {
      EXPECT_EQ(Sets(8), 0u);
      continue;
    }
    const auto sent = pad_->SentFeatures(8);
    ASSERT_EQ(sent.size(), 1u);
    // The bitmap goes back to the pad low byte first after the id and the mode: bytes 2 and 3 are
    // 0x03 and 0x02, byte 9 is 0x80, and the remaining seven stay zero.
    std::vector<uint8_t> expected(17, 0);
    expected[0] = 8;
    expected[1] = mode;
    for (int i = 0; i < 8; ++i) expected[2 + i] = static_cast<uint8_t>(bitmap >> (8 * i));
    EXPECT_EQ(sent[0].bytes, expected);
    EXPECT_EQ(device().decodeMode, mode);
    EXPECT_EQ(channel_->Mode(), mode);
  }
}

TEST_F(SessionKey, NegotiateSwitchesThePadAndBackOnFailure) {
  channel_->SetMode(1);
  ASSERT_EQ(device().NegotiateSessionKey(2), 1u);
  EXPECT_EQ(device().decodeMode, 2);
  EXPECT_TRUE(HostAndPadShareTheKey());

  channel_->SetMode(1);
  pad_->ClearRecords();
  // Only the block read fails, so report 8 still works and the pad is really switched to mode 2
  // before the exchange breaks down. The second report 8 then puts mode 1 back.
  pad_->FailGet(9);
  EXPECT_EQ(device().NegotiateSessionKey(2), 0u);
  ExpectKeyBuffersFreed();
  const auto sent = pad_->SentFeatures(8);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes[1], 2);
  EXPECT_EQ(sent[1].bytes[1], 1);
  EXPECT_EQ(channel_->Mode(), 1);
}

TEST_F(SessionKey, ShortBlocksTravelAsOneReport) {
  channel_->SetKeyChunks({{58, 0, 58}});
  std::vector<uint8_t> block(58, 0xEE);
  EXPECT_EQ(device().ReadFeatureBlock(block.data(), 58), 1u);
  EXPECT_EQ(Gets(9), 1u);
  const auto key = channel_->PublicKey();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), key.begin()));

  std::vector<uint8_t> data(59);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(device().WriteFeatureBlock(data.data(), 58), 1u);
  EXPECT_EQ(device().WriteFeatureBlock(data.data(), 59), 1u);
  const auto sent = pad_->SentFeatures(9);
  // The 58-byte block takes one report and the 59-byte block two, so the last report holds a
  // single byte at offset 58, whose value is 58 + 1 = 59.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(U16(sent[0].bytes, 1), 58);
  EXPECT_EQ(sent[0].bytes[5], 58);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 58, sent[0].bytes.begin() + 6));
  EXPECT_EQ(U16(sent[2].bytes, 1), 59);
  EXPECT_EQ(U16(sent[2].bytes, 3), 58);
  EXPECT_EQ(sent[2].bytes[5], 1);
  EXPECT_EQ(sent[2].bytes[6], 59);

  // A block that no chunk can describe is not sent.
  pad_->ClearRecords();
  EXPECT_EQ(device().WriteFeatureBlock(data.data(), 0), 0u);
  EXPECT_EQ(device().ReadFeatureBlock(nullptr, 64), 0u);
  EXPECT_EQ(Sets(9), 0u);
}

TEST_F(SessionKey, ClosedDeviceSendsNothing) {
  device().Close();
  pad_->ClearRecords();
  // The buffer, the lengths and the mode below are all acceptable on an open device, so only the
  // closed state can cause the refusals.
  uint8_t block[112] = {};
  device().decodeMode = 0;
  EXPECT_EQ(device().InitSessionKey(), 0u);
  // Even without a pad, a failed exchange sets decodeMode to 1.
  EXPECT_EQ(device().decodeMode, 1);
  EXPECT_EQ(device().ReadDeviceMode(), 0u);
  EXPECT_EQ(device().SetDeviceMode(2), 0u);
  EXPECT_EQ(device().ReadFeatureBlock(block, 64), 0u);
  EXPECT_EQ(device().WriteFeatureBlock(block, 112), 0u);
  EXPECT_TRUE(pad_->GetRequests().empty());
  EXPECT_TRUE(pad_->Sent().empty());
}

}  // namespace
