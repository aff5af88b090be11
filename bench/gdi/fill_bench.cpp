// FillRect of a whole 800 x 500 surface against memset of the same bytes (goal: at most 1.5x).
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/gdi.h"
#include "zazaradaz/host.h"

namespace {

using namespace zz::platform;

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 500;
constexpr size_t kBytes = static_cast<size_t>((kWidth * 3 + 3) & ~3) * kHeight;

void BM_FillRect(benchmark::State& state) {
  DeviceContext* dc = zzHostCreateDC();
  void* bits = nullptr;
  GdiObject* bitmap =
      CreateDibSection(dc, BitmapInfoHeader{40, kWidth, kHeight, 1, 24, 0, 0, 0, 0, 0, 0}, &bits);
  GdiObject* stock = SelectObject(dc, bitmap);
  GdiObject* brush = CreateSolidBrush(0xFFFFFF);
  const Rect all{0, 0, kWidth, kHeight};
  for (auto _ : state) {
    FillRect(dc, &all, brush);
    benchmark::DoNotOptimize(bits);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
  SelectObject(dc, stock);
  DeleteObject(bitmap);
  DeleteObject(brush);
  zzHostDestroyDC(dc);
}
BENCHMARK(BM_FillRect);

void BM_MemsetSameBytes(benchmark::State& state) {
  auto* bytes = new uint8_t[kBytes];
  for (auto _ : state) {
    std::memset(bytes, 0xFF, kBytes);
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
  delete[] bytes;
}
BENCHMARK(BM_MemsetSameBytes);

}  // namespace

BENCHMARK_MAIN();
