// The start-up and the session-key exchange against a pad whose feature answers, accepted sets
// and input reports come from the fuzzer; every answer is at once, so a run stays short.
#include <memory>
#include <mutex>

#include "sim/secure_channel.h"
#include "sim/sim_pad.h"
#include "tests/fuzz/fuzz_input.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

using zz::sim::SimPad;

// The fuzzer's input, read by the pad's handlers on the host's thread during the start.
std::mutex inputLock;
zz::fuzz::Input* input = nullptr;

bool Answer(uint8_t* data, uint32_t length) {
  std::lock_guard hold(inputLock);
  if (input == nullptr || input->left() == 0 || input->Byte() < 8) return false;
  const uint8_t id = data[0];
  const auto bytes = input->Bytes(length);
  std::copy(bytes.begin(), bytes.end(), data);
  if (bytes.empty()) data[0] = id;
  return true;
}

bool Accept(const uint8_t*, uint32_t) {
  std::lock_guard hold(inputLock);
  return input == nullptr || input->left() == 0 || input->Byte() >= 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Input in(data, size);
  zz::sim::SimPadOptions options;
  const uint8_t lengths[] = {10, 15, 16, 20, 64, 9, 1};
  options.sampleLength = lengths[in.Byte() % sizeof lengths];
  options.outputReport = in.Bit();
  zz::sim::SimBus bus;
  std::shared_ptr<SimPad> pad = bus.AddPad(options);
  // The real key exchange some of the time, so that the encrypted path is reached.
  const bool realChannel = in.Bit();
  std::shared_ptr<zz::sim::SecureChannel> channel;
  if (realChannel) channel = zz::sim::SecureChannel::Attach(pad);
  for (uint8_t id : {2, 3, 4, 5, 7, 16}) pad->SetFeatureHandler(id, Answer, Accept);
  if (!realChannel) {
    for (uint8_t id : {8, 9}) pad->SetFeatureHandler(id, Answer, Accept);
  }
  ZzWindow* window = zzHostCreateWindow(1 + in.Byte() % 80, 1 + in.Byte() % 50);
  ZzDeviceContext* dc = zzHostCreateDC();
  {
    std::lock_guard hold(inputLock);
    input = &in;
  }
  DeviceInfoBlock info;
  const int32_t started = QVInitalize(window, window, dc, &info);
  if (started == 0) {
    std::lock_guard hold(inputLock);
    while (in.left() > 0) pad->PushInput(in.Bytes(1 + in.Byte() % 70));
  }
  QVFinalize();
  {
    std::lock_guard hold(inputLock);
    input = nullptr;
  }
  ZzMessage m;
  while (zzHostWaitMessage(window, 0, &m) == 1) {
  }
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
  return 0;
}
