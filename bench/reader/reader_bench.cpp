// Latency from a pen sample queued on the simulated pad to the host's receipt of the message that
// carries it: read, decode, draw, post, wake the host. One sample in flight at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "sim/reader_rig.h"
#include "sim/samples.h"

namespace {

using zz::sim::PenSample;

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
  rig.dev.StartReader();

  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  uint32_t k = 0;
  for (auto _ : state) {
    // A zig-zag stroke, so that every sample draws a segment.
    const PenSample s{0, static_cast<uint16_t>(1149 + 40 * (k % 50)),
                      static_cast<uint16_t>(1200 + (k % 2) * 300), 300, k};
    ++k;
    std::vector<uint8_t> bytes;
    if (!zz::sim::EncodeSample(*rig.pad, coding, s, &bytes)) {
      state.SkipWithError("sample not encoded");
      break;
    }
    ZzMessage m{};
    const auto t0 = std::chrono::steady_clock::now();
    rig.pad->PushSample(bytes);
    const int got = zzHostWaitMessage(rig.window, 1000, &m);
    const auto t1 = std::chrono::steady_clock::now();
    if (got != 1) {
      state.SkipWithError("no message within a second");
      break;
    }
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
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

void TenThousandSamples(benchmark::internal::Benchmark* b) {
  b->ArgName("sample_bytes")->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SampleToMessagePlain)->Apply(TenThousandSamples)->Arg(10)->Arg(15);
BENCHMARK(BM_SampleToMessageMasked)->Apply(TenThousandSamples)->Arg(10)->Arg(15);
// Sixteen sample bytes: one cipher block.
BENCHMARK(BM_SampleToMessageEnciphered)->Apply(TenThousandSamples)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
