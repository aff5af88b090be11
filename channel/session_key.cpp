// The session-key exchange over feature reports 8 (the pad's working mode) and 9 (a carrier for
// blocks longer than one report). Runs on the host's thread inside the start-up, before the
// reading thread exists, so nothing else touches the key buffers or the decode mode meanwhile.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "alg/sm2/sm2.h"
#include "channel/session_key.h"
#include "device/device_use.h"
#include "device/sign_pad_device.h"

namespace zz::device {

namespace hid = platform::hid;
using namespace channel;

namespace {

bool GetModeReport(hid::DeviceHandle handle, uint8_t report[kModeReportLength]) {
  std::memset(report, 0, kModeReportLength);
  report[0] = kModeReportId;
  return hid::GetFeature(handle, report, kModeReportLength);
}

// Mode m (1 to 64) is supported when bit (m - 1) mod 8 of bitmap byte (m - 1) div 8 is set; the
// bitmap starts at answer byte 1, where the current mode took the report ID's place.
bool ModeSupported(const uint8_t answer[kModeReportLength], uint8_t mode) {
  const unsigned index = mode - 1u;
  return (answer[1 + index / 8] >> (index % 8)) & 1u;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void WriteU16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Drops a key buffer; the bytes are wiped first so that no key outlives its use in memory.
void FreeKeyBuffer(uint8_t*& buffer, uint16_t& length, size_t size) {
  if (buffer == nullptr) return;
  OPENSSL_cleanse(buffer, size);
  delete[] buffer;
  buffer = nullptr;
  length = 0;
}

// Allocates the buffer when it is absent and zeroes it; false when memory is short.
bool PrepareKeyBuffer(uint8_t*& buffer, size_t size) {
  if (buffer == nullptr) buffer = new (std::nothrow) uint8_t[size];
  if (buffer == nullptr) return false;
  std::memset(buffer, 0, size);
  return true;
}

}  // namespace

uint32_t SignPadDevice::ReadDeviceMode() {
  DeviceUse use(*this);
  if (!use) return 0;
  uint8_t report[kModeReportLength];
  if (!GetModeReport(deviceHandle, report)) return 0;
  // A mode byte outside 1 to 64 reads like a pad that is not in encrypted mode.
  if (report[0] >= 1 && report[0] <= kMaxDeviceMode) decodeMode = report[0];
  return 1;
}

uint32_t SignPadDevice::SetDeviceMode(uint8_t mode) {
  if (mode == 0 || mode > kMaxDeviceMode) return 0;
  DeviceUse use(*this);
  if (!use) return 0;
  uint8_t report[kModeReportLength];
  if (!GetModeReport(deviceHandle, report)) return 0;
  if (report[0] == mode) return 1;
  if (!ModeSupported(report, mode)) return 0;
  // The set request carries the answer's bitmap one place further up, behind the new mode.
  std::memmove(report + 1, report, kModeReportLength - 1);
  report[0] = kModeReportId;
  report[1] = mode;
  if (!hid::SetFeature(deviceHandle, report, kModeReportLength)) return 0;
  if (!GetModeReport(deviceHandle, report)) return 0;
  decodeMode = report[0];
  return 1;
}

uint32_t SignPadDevice::ReadFeatureBlock(uint8_t* destination, uint32_t expectedLength) {
  if (destination == nullptr) return 0;
  DeviceUse use(*this);
  if (!use) return 0;
  uint8_t report[kBlockReportLength] = {};
  report[0] = kBlockReportId;
  if (!hid::GetFeature(deviceHandle, report, kBlockReportLength)) return 0;
  // The answer carries its fields from byte 0 on, where the request had the report ID.
  const uint32_t total = ReadU16(report);
  if (total != expectedLength) return 0;
  uint32_t received = 0;
  uint32_t reads = 1;
  const uint32_t readLimit = FeatureBlockReadLimit(total);
  for (;;) {
    const uint32_t offset = ReadU16(report + 2);
    const uint32_t chunk = report[4];
    if (chunk > kBlockChunkMax || offset + chunk > total) return 0;
    std::memcpy(destination + offset, report + 5, chunk);
    received += chunk;
    if (received >= total) break;
    // A pad that keeps answering short chunks would keep the host reading for ever.
    if (reads == readLimit) return 0;
    std::memset(report, 0, sizeof report);
    report[0] = kBlockReportId;
    if (!hid::GetFeature(deviceHandle, report, kBlockReportLength)) return 0;
    ++reads;
  }
  return received == total ? 1 : 0;
}

uint32_t SignPadDevice::WriteFeatureBlock(const uint8_t* data, uint32_t length) {
  // The total travels in 16 bits and a chunk holds 1 to 58 bytes: an empty or longer block
  // cannot be described to the pad.
  if (data == nullptr || length == 0 || length > kBlockMaxLength) return 0;
  uint8_t report[kBlockReportLength] = {};
  report[0] = kBlockReportId;
  DeviceUse use(*this);
  if (!use) return 0;
  uint32_t offset = 0;
  // Bytes behind a shorter final chunk keep those of the chunk before; they carry no meaning.
  for (;;) {
    const uint32_t chunk = length - offset < kBlockChunkMax ? length - offset : kBlockChunkMax;
    std::memcpy(report + 6, data + offset, chunk);
    WriteU16(report + 1, length);
    WriteU16(report + 3, offset);
    report[5] = static_cast<uint8_t>(chunk);
    if (!hid::SetFeature(deviceHandle, report, kBlockReportLength)) return 0;
    offset += chunk;
    if (offset == length) return 1;
  }
}

namespace {

// The exchange once the pad is in encrypted mode: read the pad's public key, encrypt a fresh
// key under it and hand the ciphertext to the pad. On failure both key buffers are dropped.
uint32_t AgreeKey(SignPadDevice& device) {
  if (PrepareKeyBuffer(device.sessionKey, kSessionKeyLength)) {
    device.sessionKeyLength = kSessionKeyLength;
    device.padPublicKeyLength = kPadPublicKeyLength;
    if (PrepareKeyBuffer(device.padPublicKey, kPadPublicKeyLength) &&
        device.ReadFeatureBlock(device.padPublicKey, kPadPublicKeyLength)) {
      uint8_t block[kKeyCiphertextLength] = {};
      if (Sm2EncryptSessionKey(device.sessionKey, block, device.padPublicKey,
                               device.padPublicKey + kPadPublicKeyLength / 2) &&
          device.WriteFeatureBlock(block, kKeyCiphertextLength)) {
        return 1;
      }
    }
  }
  FreeKeyBuffer(device.sessionKey, device.sessionKeyLength, kSessionKeyLength);
  FreeKeyBuffer(device.padPublicKey, device.padPublicKeyLength, kPadPublicKeyLength);
  return 0;
}

}  // namespace

uint32_t SignPadDevice::InitSessionKey() {
  // One use for the whole exchange keeps the pad open from the mode read to the last chunk.
  DeviceUse use(*this);
  uint32_t result = 0;
  if (use && ReadDeviceMode() && decodeMode == kEncryptedMode) result = AgreeKey(*this);
  if (result == 0) decodeMode = kFallbackMode;
  return result;
}

uint32_t SignPadDevice::NegotiateSessionKey(uint8_t mode) {
  DeviceUse use(*this);
  uint32_t result = 0;
  if (use && SetDeviceMode(mode) && decodeMode == kEncryptedMode) result = AgreeKey(*this);
  if (result == 0) {
    SetDeviceMode(kFallbackMode);
    decodeMode = kFallbackMode;
  }
  return result;
}

}  // namespace zz::device
