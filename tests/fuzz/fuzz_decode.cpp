// The sample decoders in every mode, each fed a sample in a buffer of exactly the report's
// sample length, then the checks and filter the reading threads run on the record.
#include <cstring>
#include <memory>

#include "device/decode.h"
#include "device/sign_pad_device.h"
#include "tests/fuzz/fuzz_input.h"

using zz::device::SignPadDevice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Input in(data, size);
  SignPadDevice device;
  device.decodeMode = in.Byte() % 4 - 1;  // -1 (none), 0 plain, 1 masked, 2 enciphered
  if (in.Bit()) {
    device.xorKey = new uint8_t[1]{in.Byte()};
  }
  if (in.Bit()) {
    device.sessionKeyLength = 16;
    device.sessionKey = new uint8_t[16];
    const auto key = in.Bytes(16);
    std::memset(device.sessionKey, 0, 16);
    if (!key.empty()) std::memcpy(device.sessionKey, key.data(), key.size());
  }
  device.largeModel = in.Bit() ? 1 : 0;
  // Lengths the reading threads serve: 10, or 15 and more.
  const uint8_t pick = in.Byte();
  const uint32_t length = pick < 64 ? 10 : 15 + pick % 50;
  device.inputReportLength = length;
  const auto bytes = in.Bytes(length);
  std::unique_ptr<uint8_t[]> sample(new uint8_t[length]);
  std::memset(sample.get(), 0, length);
  if (!bytes.empty()) std::memcpy(sample.get(), bytes.data(), bytes.size());

  if (length == 10) {
    PenPoint record{};
    device.DecodeSample10(sample.get(), &record);
  } else {
    PenPointEx record{};
    if (device.DecodeSample15(sample.get(), &record) == 1) {
      PenPoint copy{record.status, record.x, record.y, record.pressure};
      device.ValidatePoint(&copy);
    }
  }
  delete[] device.xorKey;
  device.xorKey = nullptr;
  return 0;
}
