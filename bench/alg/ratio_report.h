// A console reporter that also prints, for every pair of benchmarks whose names differ only in
// one part "zz" against "openssl" (as "sm3/zz/68" and "sm3/openssl/68"), how many times faster
// ours is (OpenSSL's time per iteration over ours). Over repeated runs it
// uses the median when one is reported, else the mean of the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zz::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::string key, side;
      if (!split_name(r.run_name.str(), key, side)) continue;
      Sample& s = samples_[key][side];
      s.unit = benchmark::GetTimeUnitString(r.time_unit);
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") s.median = r.GetAdjustedRealTime();
      } else {
        s.sum += r.GetAdjustedRealTime();
        ++s.count;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %14s %14s %10s\n", "pair (time per iteration)", "zz", "openssl",
                "speed-up");
    for (const auto& [pair, sides] : samples_) {
      const auto zz = sides.find("zz");
      const auto os = sides.find("openssl");
      if (zz == sides.end() || os == sides.end()) continue;
      const double a = zz->second.value(), b = os->second.value();
      const std::string unit = " " + zz->second.unit;
      std::printf("%-28s %14s %14s %9.2fx\n", pair.c_str(), (fmt(a) + unit).c_str(),
                  (fmt(b) + unit).c_str(), b / a);
    }
  }

 private:
  static std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
  }

  static bool split_name(const std::string& name, std::string& key, std::string& side) {
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      const std::string part = name.substr(start, end - start);
      if (part == "zz" || part == "openssl") {
        side = part;
        key = name.substr(0, start) + (end < name.size() ? name.substr(end + 1) : "");
        if (!key.empty() && key.back() == '/') key.pop_back();
        return true;
      }
      start = end + 1;
    }
    return false;
  }

  struct Sample {
    double sum = 0;
    int count = 0;
    double median = -1;
    std::string unit;
    double value() const { return median >= 0 ? median : sum / count; }
  };
  std::map<std::string, std::map<std::string, Sample>> samples_;
};

inline int run_with_ratios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zz::bench
