// Side-by-side measurement that holds on a shared machine, whose speed drifts by tens of per cent
// within seconds: the two sides run in alternating rounds, each round a few milliseconds of one
// side then of the other (which goes first swaps every round), and the result is the median of
// the per-round ratios, so that both sides of a ratio always meet the same machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zz::bench {

inline constexpr int kRounds = 151;
inline constexpr double kRoundSideSeconds = 0.002;

// The value below which a fraction q of the values lie (q = 0.5: the median).
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto at = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

inline double Median(std::vector<double> v) { return Quantile(std::move(v), 0.5); }

// Calls first(round) and second(round) for every round, the one that goes first swapped each
// round, so that neither side always runs on a cache or a clock the other left behind.
template <typename First, typename Second>
void Alternate(int rounds, First&& first, Second&& second) {
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      first(r);
      second(r);
    } else {
      second(r);
      first(r);
    }
  }
}

// One side of a comparison: does its operation `reps` times.
using Side = std::function<void(int64_t reps)>;

inline double SecondsFor(const Side& side, int64_t reps) {
  const auto t0 = std::chrono::steady_clock::now();
  side(reps);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Repetitions that make one side take about kRoundSideSeconds (after a warm-up run).
inline int64_t Calibrate(const Side& side) {
  side(1);
  int64_t reps = 1;
  for (;;) {
    const double s = SecondsFor(side, reps);
    if (s >= kRoundSideSeconds / 4 || reps >= (int64_t{1} << 40)) {
      return std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(reps) *
                                                       kRoundSideSeconds / std::max(s, 1e-9)));
    }
    reps *= 4;
  }
}

// Runs ours against the reference in alternating rounds and reports, as counters:
//   ratio      median over the rounds of (our time per operation / the reference's)
//   ratio_p25, ratio_p75  the spread of the per-round ratios
//   ours_ns, reference_ns  the median time per operation of each side
// `operations` is how many operations one repetition holds (segments of a signature, bytes),
// so the per-operation times are comparable with other benchmarks; the ratio does not need it.
// Register with ->Iterations(1): the one iteration holds all rounds. Its time is our side's.
inline void CompareInRounds(benchmark::State& state, const Side& ours, const Side& reference,
                            double operations = 1) {
  std::vector<double> oursPerRep(kRounds), refPerRep(kRounds);
  for (auto _ : state) {
    const int64_t oursReps = Calibrate(ours);
    const int64_t refReps = Calibrate(reference);
    const auto perRep = [](const Side& side, int64_t reps) {
      return SecondsFor(side, reps) / static_cast<double>(reps);
    };
    Alternate(
        kRounds, [&](int r) { oursPerRep[r] = perRep(ours, oursReps); },
        [&](int r) { refPerRep[r] = perRep(reference, refReps); });
    state.SetIterationTime(Median(oursPerRep) / operations);
  }
  std::vector<double> ratios(kRounds);
  for (int r = 0; r < kRounds; ++r) ratios[r] = oursPerRep[r] / refPerRep[r];
  state.counters["ratio"] = Median(ratios);
  state.counters["ratio_p25"] = Quantile(ratios, 0.25);
  state.counters["ratio_p75"] = Quantile(ratios, 0.75);
  state.counters["ours_ns"] = Median(oursPerRep) / operations * 1e9;
  state.counters["reference_ns"] = Median(refPerRep) / operations * 1e9;
}

// For BENCHMARK(...)->Apply(AsComparison): one iteration on manual time, as CompareInRounds needs.
inline void AsComparison(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// The console's report, then every run's counters again in plain numbers (the console writes
// 0.51 as "510m"), one run a line.
class PlainCountersReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.counters.empty()) continue;
      std::string name = r.benchmark_name();
      std::string line = name.substr(0, name.find("/iterations:"));
      for (const auto& [key, counter] : r.counters) {
        char value[64];
        std::snprintf(value, sizeof value, " %s=%.4g", key.c_str(), counter.value);
        line += value;
      }
      lines_.push_back(line);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!lines_.empty()) std::printf("\n");
    for (const std::string& l : lines_) std::printf("%s\n", l.c_str());
  }

private:
  std::vector<std::string> lines_;
};

inline int RunComparisons(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PlainCountersReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zz::bench
