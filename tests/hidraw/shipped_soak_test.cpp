// Soak of the shipped library on the hidraw path: thousands of starts and stops, each with a pen
// sample read through the node, then a long stroke stream in one start. What the process holds
// (open descriptors, threads, resident memory) is the same at the end as after the first cycle.
// Sanitizer builds run a quarter of it: their leak checker and race detector watch every cycle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/hidraw/shipped_fixture.h"

namespace {

using zz::sim::PenSample;
using zz::sim::SampleCoding;

#ifdef ZZ_SANITIZED_BUILD
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif
constexpr int kCycles = 4000 / kScale;
constexpr int kStreamSamples = 120000 / kScale;
constexpr int kBatch = 32;  // below the node's queue of 64, so nothing is dropped
// The allocator keeps some freed memory resident, and the first cycles warm its caches (about
// 200 KiB); a leak of 150 bytes a cycle goes beyond it.
constexpr long kRssToleranceKiB = 512;

struct Held {
  size_t descriptors = 0;
  size_t threads = 0;
  long rssKiB = 0;
};

Held Now() {
  Held h;
  h.descriptors = zz::test::Entries("/proc/self/fd") - 1;  // less the listing's own
  h.threads = zz::test::Entries("/proc/self/task");
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  h.rssKiB = resident * (::sysconf(_SC_PAGESIZE) / 1024);
  return h;
}

// What stays held: the least of a few readings, since umockdev's worker opens a descriptor of its
// own for a moment after a close; a leak shows in every reading.
Held Settled() {
  Held least = Now();
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Held h = Now();
    least.descriptors = std::min(least.descriptors, h.descriptors);
    least.threads = std::min(least.threads, h.threads);
    least.rssKiB = std::min(least.rssKiB, h.rssKiB);
  }
  return least;
}

class ShippedSoak : public zz::test::Shipped {};

TEST_F(ShippedSoak, StartsStopsAndALongStreamHoldNothingMore) {
  auto pad = AddPad();
  ASSERT_NE(pad, nullptr);
  const auto begin = std::chrono::steady_clock::now();
  Held first;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_EQ(Initialize(), 0) << "cycle " << cycle;
    const auto x = static_cast<uint16_t>(400 + cycle % 1000);
    ASSERT_TRUE(zz::sim::PushPenSample(*pad, SampleCoding::Plain, {0, x, 600, 300, 0}));
    ASSERT_EQ(Records(1).size(), 1u) << "cycle " << cycle;
    ASSERT_EQ(lib_.QVFinalize(), 0);
    ASSERT_EQ(bed_->HostDescriptors(*pad), 0u) << "cycle " << cycle;
    pad->ClearRecords();  // the simulated pad's log of what it was sent, not the library's
    if (cycle == 0) first = Settled();
  }
  const auto cycled = std::chrono::steady_clock::now();
  const Held afterCycles = Settled();

  // One stroke after another, each sample read, decoded, drawn and posted.
  ASSERT_EQ(Initialize(), 0);
  size_t records = 0;
  for (int sent = 0; sent < kStreamSamples; sent += kBatch) {
    for (int i = 0; i < kBatch; ++i) {
      const int k = sent + i;
      const PenSample s = k % 64 == 63 ? PenSample{3, 0, 0, 0, 0}
                                       : PenSample{0, static_cast<uint16_t>(300 + 30 * (k % 64)),
                                                   static_cast<uint16_t>(400 + 7 * (k % 97)),
                                                   static_cast<uint16_t>(200 + k % 300), 0};
      ASSERT_TRUE(zz::sim::PushPenSample(*pad, SampleCoding::Plain, s));
    }
    const size_t got = Records(kBatch).size();
    ASSERT_EQ(got, static_cast<size_t>(kBatch)) << "after " << sent << " samples";
    records += got;
  }
  EXPECT_EQ(bed_->Dropped(*pad), 0u);
  ASSERT_EQ(lib_.QVFinalize(), 0);
  const auto streamed = std::chrono::steady_clock::now();
  const Held last = Settled();

  const auto ms = [](std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  std::printf("soak: %d start/stop cycles in %lld ms, %zu samples streamed in %lld ms\n",
              kCycles, ms(cycled - begin), records, ms(streamed - cycled));
  for (const auto& [when, h] : {std::pair{"after the first cycle", first},
                                {"after the cycles", afterCycles}, {"at the end", last}}) {
    std::printf("soak: %s: %zu descriptors, %zu threads, %ld KiB resident\n", when,
                h.descriptors, h.threads, h.rssKiB);
  }
  EXPECT_EQ(afterCycles.descriptors, first.descriptors);
  EXPECT_EQ(afterCycles.threads, first.threads);
  EXPECT_EQ(last.descriptors, first.descriptors);
  EXPECT_EQ(last.threads, first.threads);
#ifndef ZZ_SANITIZED_BUILD
  // A sanitizer's runtime holds freed memory back on purpose; there the leak checker decides.
  EXPECT_LE(last.rssKiB, first.rssKiB + kRssToleranceKiB);
#endif
}

}  // namespace
