// Latency from a pen sample queued on the simulated pad to the host's receipt of the message that
// carries it (read, decode, draw, post, wake the host), one sample in flight at a time, against
// the floor of this machine: the same hand-off with no work in it, a sample passed to a waiting
// thread through a condition variable and a message passed back the same way, for as many
// samples at the same pacing. The two run in alternating rounds; the figures are the latency's
// median and 99th percentile as ratios to the floor's. A wake on the waker's own core costs about
// half one on another, so where the scheduler happens to put a new thread would decide the
// ratio: the host's thread keeps one core and the other two threads get the rest.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/alternating.h"
#include "sim/reader_rig.h"
#include "sim/samples.h"

namespace {

using Clock = std::chrono::steady_clock;
using zz::sim::PenSample;

constexpr int kRounds = 200;
constexpr int kSamplesPerRound = 50;  // 10000 samples a side in all

double Micros(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// The floor: a thread that waits for a sample on a condition variable and answers each with a
// message on another, as the reading thread and the host's wait do, with nothing in between.
class HandOff {
public:
  HandOff() : worker_([this] { Serve(); }) {}
  ~HandOff() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    toWorker_.notify_one();
    worker_.join();
  }

  double RoundTripMicros() {
    const auto t0 = Clock::now();
    {
      std::lock_guard<std::mutex> hold(lock_);
      sample_ = true;
    }
    toWorker_.notify_one();
    std::unique_lock<std::mutex> hold(lock_);
    toHost_.wait(hold, [this] { return message_; });
    message_ = false;
    return Micros(t0, Clock::now());
  }

private:
  void Serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      toWorker_.wait(hold, [this] { return sample_ || stop_; });
      if (stop_) return;
      sample_ = false;
      message_ = true;
      hold.unlock();
      toHost_.notify_one();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable toWorker_, toHost_;
  bool sample_ = false, message_ = false, stop_ = false;
  std::thread worker_;
};

// Threads that the calling thread starts until KeepMine run on every core but the one it is on;
// from KeepMine on the calling thread stays on that one, until the object goes.
class OtherCores {
public:
  OtherCores() {
    const int mine = sched_getcpu();
    CPU_ZERO(&own_);
    if (mine < 0 || sched_getaffinity(0, sizeof original_, &original_) != 0 ||
        CPU_COUNT(&original_) < 2) {
      return;
    }
    cpu_set_t others = original_;
    CPU_CLR(mine, &others);
    CPU_SET(mine, &own_);
    pinned_ = sched_setaffinity(0, sizeof others, &others) == 0;
  }
  void KeepMine() {
    if (pinned_) sched_setaffinity(0, sizeof own_, &own_);
  }
  ~OtherCores() {
    if (pinned_) sched_setaffinity(0, sizeof original_, &original_);
  }
  OtherCores(const OtherCores&) = delete;
  OtherCores& operator=(const OtherCores&) = delete;

private:
  cpu_set_t original_, own_;
  bool pinned_ = false;
};

void SampleToMessage(benchmark::State& state, zz::sim::SampleCoding coding) {
  zz::sim::ReaderRigOptions options;
  options.sampleLength = static_cast<uint32_t>(state.range(0));
  options.decodeMode = coding == zz::sim::SampleCoding::Masked ? 1 : 0;
  options.key = 0x5A;
  options.enciphered = coding == zz::sim::SampleCoding::Enciphered;
  options.sessionKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  zz::sim::ReaderRig rig(options);
  if (!rig.ok()) {
    state.SkipWithError("the simulated pad did not open");
    return;
  }
  OtherCores cores;
  rig.dev.StartReader();
  HandOff floor;
  cores.KeepMine();

  std::vector<double> latency, floorLatency;
  latency.reserve(kRounds * kSamplesPerRound);
  floorLatency.reserve(kRounds * kSamplesPerRound);
  uint32_t k = 0;
  bool failed = false;
  const auto samples = [&](int) {
    for (int i = 0; i < kSamplesPerRound && !failed; ++i, ++k) {
      // A zig-zag stroke, so that every sample draws a segment.
      const PenSample s{0, static_cast<uint16_t>(1149 + 40 * (k % 50)),
                        static_cast<uint16_t>(1200 + (k % 2) * 300), 300, k};
      std::vector<uint8_t> bytes;
      if (!zz::sim::EncodeSample(*rig.pad, coding, s, &bytes)) {
        failed = true;
        break;
      }
      ZzMessage m{};
      const auto t0 = Clock::now();
      rig.pad->PushSample(bytes);
      failed = zzHostWaitMessage(rig.window, 1000, &m) != 1;
      latency.push_back(Micros(t0, Clock::now()));
    }
  };
  const auto handOffs = [&](int) {
    for (int i = 0; i < kSamplesPerRound; ++i) floorLatency.push_back(floor.RoundTripMicros());
  };
  for (auto _ : state) {
    zz::bench::Alternate(kRounds, samples, handOffs);
    state.SetIterationTime(zz::bench::Median(latency) * 1e-6);
  }
  if (failed) {
    state.SkipWithError("a sample was not encoded or no message came within a second");
    return;
  }
  using zz::bench::Quantile;
  const double p50 = Quantile(latency, 0.50), p99 = Quantile(latency, 0.99);
  const double f50 = Quantile(floorLatency, 0.50), f99 = Quantile(floorLatency, 0.99);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["floor_p50_us"] = f50;
  state.counters["floor_p99_us"] = f99;
  state.counters["p50_ratio"] = p50 / f50;
  state.counters["p99_ratio"] = p99 / f99;
}

void BM_SampleToMessagePlain(benchmark::State& state) {
  SampleToMessage(state, zz::sim::SampleCoding::Plain);
}
void BM_SampleToMessageMasked(benchmark::State& state) {
  SampleToMessage(state, zz::sim::SampleCoding::Masked);
}
void BM_SampleToMessageEnciphered(benchmark::State& state) {
  SampleToMessage(state, zz::sim::SampleCoding::Enciphered);
}

void AgainstTheFloor(benchmark::internal::Benchmark* b) {
  b->ArgName("sample_bytes")->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SampleToMessagePlain)->Apply(AgainstTheFloor)->Arg(10)->Arg(15);
BENCHMARK(BM_SampleToMessageMasked)->Apply(AgainstTheFloor)->Arg(10)->Arg(15);
// Sixteen sample bytes: one cipher block.
BENCHMARK(BM_SampleToMessageEnciphered)->Apply(AgainstTheFloor)->Arg(16);

}  // namespace

int main(int argc, char** argv) { return zz::bench::RunComparisons(argc, argv); }
