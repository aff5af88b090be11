// The pad-screen replies and the BMP file sender's header reading, against a started simulated
// pad that acknowledges every output report at once (so no reply wait runs to its bound).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api/entry_points.h"
#include "padscreen/screen_commands.h"
#include "sim/sim_pad.h"
#include "tests/fuzz/fuzz_input.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

// Feeds fuzzer bytes to the readers of pad replies and to the BMP sender, with one Rig that is
// started before the first input and shared by the later ones. The first bit of an input picks the
// path: either the background reader is stopped and made-up replies are read one at a time, or the
// remaining bytes become a file that is sent to the screen. The output handler goes in before
// QVInitalize, so reports written during the start are acknowledged too.
struct Rig {
  zz::sim::SimBus bus;
  std::shared_ptr<zz::sim::SimPad> pad = bus.AddPad();
  ZzWindow* window = zzHostCreateWindow(64, 40);
  ZzDeviceContext* dc = zzHostCreateDC();
  std::string bmp = "/tmp/zz-fuzz-screen-" + std::to_string(getpid()) + ".bmp";

  Rig() {
    pad->SetOutputHandler([this](const uint8_t*, uint32_t) {
      pad->PushInput(Reply(0xD0, 0x00));
      return true;
    });
    DeviceInfoBlock info;
    if (QVInitalize(window, window, dc, &info) != 0) __builtin_trap();
  }
  std::vector<uint8_t> Reply(uint8_t kind, uint8_t code) const {
    std::vector<uint8_t> r(pad->options().sampleLength + 1, 0);
    r[0] = pad->SampleReportId();
    r[1] = kind;
    r[2] = code;
    return r;
  }
};

Rig* rig = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rig = new Rig;  // lives for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zz::fuzz::Input in(data, size);
  if (in.Bit()) {
    // Stopped so that the calls below read the pushed replies; started again at the end because
    // the next input shares this pad.
    zz::api::StopReaderApi();
    const size_t length = rig->pad->options().sampleLength + 1;
    while (in.left() > 0) {
      // Each round takes at least this byte, so the loop ends; a short last reply is padded with
      // zeros.
      const uint8_t reader = in.Byte() % 3;
      std::vector<uint8_t> reply = in.Bytes(length);
      reply.resize(length, 0);
      reply[0] = rig->pad->SampleReportId();
      rig->pad->PushInput(reply);
      uint32_t value = 0;
      if (reader == 0) zz::padscreen::ReadScreenReply();
      if (reader == 1) zz::padscreen::ReadScreenReplyValue(&value);
      if (reader == 2) zz::padscreen::ReadScreenValue(&value);
    }
    zz::api::StartReaderApi();
    return 0;
  }
  const std::vector<uint8_t> file = in.Rest();
  FILE* f = std::fopen(rig->bmp.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  const std::wstring name(rig->bmp.begin(), rig->bmp.end());
  zz::padscreen::SendBmpFileToScreen(name.c_str());
  return 0;
}
