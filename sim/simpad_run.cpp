// simpad-run: runs a host program, unchanged, with the simulated pad present on the hidraw path.
// The pad sits behind /dev/hidraw0 of a umockdev testbed that this process serves; the program
// runs as its child under umockdev's preload. Once the host has started the pad (pen reporting
// enabled, then its reading thread's first read), the pad writes the built-in signature at a
// real pad's pace. The exit status is the program's. A development aid; not installed.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sim/hidraw_testbed.h"
#include "sim/signature.h"

namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(5);  // 200 samples a second
constexpr auto kPoll = std::chrono::milliseconds(2);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: simpad-run PROGRAM [ARGS...]\n");
    return 2;
  }
  zz::sim::HidrawTestbed bed;
  std::shared_ptr<zz::sim::SimPad> pad = bed.AddPad();
  if (!pad) {
    std::fprintf(stderr, "simpad-run: the testbed refused the pad\n");
    return 1;
  }
  // The built-in signature is in the older model's units (x 2549 by y 1300) and goes out in its
  // 10-byte samples, so the pad says it is that model: the SVG and PDF writers scale by its ranges.
  const char version[] = "ZZPAD1F2";
  pad->SetAnswer(5, std::vector<uint8_t>(version, version + 8));
  // Feature report 2 with the disable bit clear: the host enables the pen near the end of its
  // start, just before its reading thread begins to read.
  // The count of reads is taken then, before the reading thread can make its first.
  std::atomic<bool> enabled{false};
  std::atomic<uint64_t> readsBefore{0};
  pad->SetFeatureHandler(2, nullptr, [&](const uint8_t* data, uint32_t length) {
    if (length > 1 && (data[1] & 0x40) == 0 && !enabled) {
      readsBefore = bed.Reads(*pad);
      enabled = true;
    }
    return true;
  });

  ::setenv("LD_PRELOAD", zz::sim::PreloadValue().c_str(), 1);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("simpad-run: fork");
    return 1;
  }
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "simpad-run: cannot run %s\n", argv[1]);
    std::_Exit(127);
  }

  std::atomic<bool> over{false};
  std::thread pen([&] {
    while (!over && !enabled) std::this_thread::sleep_for(kPoll);
    while (!over && bed.Reads(*pad) == readsBefore) std::this_thread::sleep_for(kPoll);
    for (const zz::sim::PenSample& s : zz::sim::BuiltInSignature()) {
      if (over) break;
      zz::sim::PushPenSample(*pad, zz::sim::SampleCoding::Plain, s);
      std::this_thread::sleep_for(kSampleInterval);
    }
  });
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  over = true;
  pen.join();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
