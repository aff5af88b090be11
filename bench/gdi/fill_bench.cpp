// FillRect of a whole 800 x 500 surface against memset of the same bytes (goal: at most 1.5x),
// the two in alternating rounds over the same memory, so that where its pages lie does not
// enter the ratio.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/common/alternating.h"
#include "platform/gdi.h"
#include "zazaradaz/host.h"

namespace {

using namespace zz::platform;

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 500;
constexpr size_t kBytes = static_cast<size_t>((kWidth * 3 + 3) & ~3) * kHeight;

void FillRectAgainstMemset(benchmark::State& state) {
  DeviceContext* dc = zzHostCreateDC();
  void* bits = nullptr;
  GdiObject* bitmap =
      CreateDibSection(dc, BitmapInfoHeader{40, kWidth, kHeight, 1, 24, 0, 0, 0, 0, 0, 0}, &bits);
  GdiObject* stock = SelectObject(dc, bitmap);
  GdiObject* brush = CreateSolidBrush(0xFFFFFF);
  const Rect all{0, 0, kWidth, kHeight};
  const zz::bench::Side fill = [&](int64_t reps) {
    for (int64_t i = 0; i < reps; ++i) {
      FillRect(dc, &all, brush);
      benchmark::DoNotOptimize(bits);
      benchmark::ClobberMemory();
    }
  };
  const zz::bench::Side memset = [&](int64_t reps) {
    for (int64_t i = 0; i < reps; ++i) {
      std::memset(bits, 0xFF, kBytes);
      benchmark::DoNotOptimize(bits);
      benchmark::ClobberMemory();
    }
  };
  zz::bench::CompareInRounds(state, fill, memset);
  SelectObject(dc, stock);
  DeleteObject(bitmap);
  DeleteObject(brush);
  zzHostDestroyDC(dc);
}
BENCHMARK(FillRectAgainstMemset)->Apply(zz::bench::AsComparison);

}  // namespace

int main(int argc, char** argv) { return zz::bench::RunComparisons(argc, argv); }
