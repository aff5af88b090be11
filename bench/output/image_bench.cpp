// QVOutputImageFile of a synthetic signature on an 800 x 500 surface, per format, against libgd
// alone encoding the same cut-out (white already transparent for PNG) and writing it to a file
// in the same folder. The folder is ZZ_BENCH_DIR, else /dev/shm, so that the disk's flush time
// does not hide the encoding; the goal is at most 1.2 times libgd's time. The runs are repeated
// in rounds (ZZ_BENCH_ROUNDS, 7 unless set) and the ratio is the median of the rounds' ratios.
#include <benchmark/benchmark.h>
#include <gd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "device/sign_pad_device.h"
#include "tests/ink/pad_surface.h"
#include "tests/ink/synthetic_signature.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

using zz::ink::test::SignatureGeometry;

constexpr int32_t kMargin = 10;

std::string Folder() {
  const char* dir = std::getenv("ZZ_BENCH_DIR");
  return dir != nullptr ? dir : "/dev/shm";
}

struct Format {
  uint16_t code;
  const char* name;
};
constexpr Format kFormats[] = {{0, "bmp"}, {1, "jpeg"}, {2, "png"}, {3, "gif"}};

// The device's surface with the signature drawn, and libgd's picture of its cut-out.
struct Scene {
  ZzDeviceContext* dc = zzHostCreateDC();
  gdImagePtr cut = nullptr;
  gdImagePtr keyed = nullptr;

  Scene() {
    const SignatureGeometry g;
    zz::device::SignPadDevice& d = zz::device::TheDevice();
    zz::ink::test::PrepareDrawing(d, dc, g);
    for (PenPoint& r : zz::ink::test::MakeSignature(10, 200)) {
      zz::platform::Rect area;
      d.ProcessPoint(&r, &area);
    }
    ZzBitmapView v{};
    if (zzHostGetBitmap(dc, &v) != 1) return;
    auto at = [&](int x, int y) {
      return v.pixels + (v.bottomUp ? v.height - 1 - y : y) * v.stride + x * 3;
    };
    int left = v.width, top = v.height, right = -1, bottom = -1;
    for (int y = 0; y < v.height; ++y) {
      for (int x = 0; x < v.width; ++x) {
        const uint8_t* p = at(x, y);
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x), bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return;
    const int m = (right - left + 1) * kMargin / 100;
    left = left - m < 0 ? left : left - m;
    top = top - m < 0 ? top : top - m;
    right = std::min(right + m, v.width - 1);
    bottom = std::min(bottom + m, v.height - 1);
    cut = gdImageCreateTrueColor(right - left + 1, bottom - top + 1);
    keyed = gdImageCreateTrueColor(right - left + 1, bottom - top + 1);
    gdImageSaveAlpha(keyed, 1);
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        const uint8_t* p = at(x, y);
        const int c = gdTrueColor(p[2], p[1], p[0]);
        const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
        cut->tpixels[y - top][x - left] = c;
        keyed->tpixels[y - top][x - left] =
            white ? gdTrueColorAlpha(0, 0, 0, gdAlphaTransparent) : c;
      }
    }
  }
  ~Scene() {
    if (cut != nullptr) gdImageDestroy(cut);
    if (keyed != nullptr) gdImageDestroy(keyed);
    zz::device::TheDevice().ReleaseResources();
    zzHostDestroyDC(dc);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_ZzImage(benchmark::State& state, Format f) {
  Scene& scene = TheScene();
  if (scene.cut == nullptr) {
    state.SkipWithError("no signature on the surface");
    return;
  }
  const std::string path = Folder() + "/zz-image-bench-zz." + f.name;
  const std::wstring name(path.begin(), path.end());
  for (auto _ : state) {
    if (QVOutputImageFile(name.c_str(), f.code, kMargin) != 1) {
      state.SkipWithError("save failed");
      break;
    }
  }
  std::remove(path.c_str());
}

void BM_GdImage(benchmark::State& state, Format f) {
  Scene& scene = TheScene();
  if (scene.cut == nullptr) {
    state.SkipWithError("no signature on the surface");
    return;
  }
  const std::string path = Folder() + "/zz-image-bench-gd." + f.name;
  for (auto _ : state) {
    int size = 0;
    void* data = nullptr;
    switch (f.code) {
      case 1:
        data = gdImageJpegPtr(scene.cut, &size, -1);
        break;
      case 2:
        data = gdImagePngPtr(scene.keyed, &size);
        break;
      case 3:
        data = gdImageGifPtr(scene.cut, &size);
        break;
      default:
        data = gdImageBmpPtr(scene.cut, &size, 0);
        break;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool ok = data != nullptr && file != nullptr &&
                    std::fwrite(data, 1, size_t(size), file) == size_t(size);
    if (file != nullptr) std::fclose(file);
    gdFree(data);
    if (!ok) {
      state.SkipWithError("libgd save failed");
      break;
    }
  }
  std::remove(path.c_str());
}

// Keeps each run's time by format, side and round; the table per round is printed as usual.
class RoundReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string n = r.run_name.str();  // image/<side>/<format>
      const size_t a = n.find('/');
      const size_t b = n.find('/', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      times_[n.substr(b + 1)][n.substr(a + 1, b - a - 1)].push_back(r.GetAdjustedRealTime());
    }
  }

  // Ours over libgd's time for each format: the median of the rounds' ratios, each round timing
  // both sides one after the other so that the machine's load falls on both alike.
  void PrintRatios(int rounds) const {
    std::printf("\n%-8s %12s %12s %8s %8s %8s  goal 1.2, medians of %d rounds\n", "format",
                "zz (us)", "libgd (us)", "ratio", "min", "max", rounds);
    for (const auto& [format, sides] : times_) {
      if (sides.count("zz") == 0 || sides.count("libgd") == 0) continue;
      const std::vector<double>& zz = sides.at("zz");
      const std::vector<double>& gd = sides.at("libgd");
      std::vector<double> ratios;
      for (size_t i = 0; i < zz.size() && i < gd.size(); ++i) ratios.push_back(zz[i] / gd[i]);
      if (ratios.empty()) continue;
      const double ratio = Median(ratios);
      std::printf("%-8s %12.1f %12.1f %8.2f %8.2f %8.2f  %s\n", format.c_str(), Median(zz),
                  Median(gd), ratio, *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()),
                  ratio <= 1.2 ? "met" : "missed");
    }
  }

private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

// Rounds of all the runs; ZZ_BENCH_ROUNDS overrides.
int Rounds() {
  const char* text = std::getenv("ZZ_BENCH_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 7;
}

}  // namespace

int main(int argc, char** argv) {
  for (const Format& f : kFormats) {
    benchmark::RegisterBenchmark((std::string("image/zz/") + f.name).c_str(), BM_ZzImage, f)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("image/libgd/") + f.name).c_str(), BM_GdImage, f)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RoundReporter reporter;
  const int rounds = Rounds();
  for (int round = 0; round < rounds; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(rounds);
  benchmark::Shutdown();
  return 0;
}
