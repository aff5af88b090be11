// What the document tests share: a scratch folder, the independent tools that read the files
// back (xmllint, rsvg-convert, qpdf, pdftoppm, pdfinfo) and the rasters they render.
#pragma once

#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zz::test {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command; its standard output, and whether it exited with 0.
struct Run {
  std::string out;
  bool ok = false;
};

inline Run Shell(const std::string& command) {
  Run r;
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  r.ok = pclose(p) == 0;
  return r;
}

inline std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A folder of its own per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    static int serial = 0;
    dir_ = fs::temp_directory_path() /
           ("zz-docs-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(dir_);
  }
  ~ScratchDir() { fs::remove_all(dir_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  fs::path operator/(const std::string& name) const { return dir_ / name; }
  size_t Entries() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

 private:
  fs::path dir_;
};

// A grey picture, rows top to bottom; ink is a dark pixel.
struct Raster {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> grey;

  bool Ink(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           grey[static_cast<size_t>(y) * width + x] < 200;
  }
  // Some pixel within `radius` of (x, y) is ink.
  bool InkNear(double x, double y, int32_t radius = 1) const {
    const auto cx = static_cast<int32_t>(std::lround(x));
    const auto cy = static_cast<int32_t>(std::lround(y));
    for (int32_t row = cy - radius; row <= cy + radius; ++row) {
      for (int32_t col = cx - radius; col <= cx + radius; ++col) {
        if (Ink(col, row)) return true;
      }
    }
    return false;
  }
  size_t InkCount() const {
    size_t n = 0;
    for (uint8_t g : grey) n += g < 200;
    return n;
  }
};

// libpng's reading of a PNG file, composed on white.
inline Raster ReadPng(const fs::path& p) {
  Raster r;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, p.c_str())) return r;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_color white{255, 255, 255};
  image.flags = 0;
  if (!png_image_finish_read(&image, &white, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return r;
  }
  r.width = static_cast<int32_t>(image.width);
  r.height = static_cast<int32_t>(image.height);
  r.grey = std::move(pixels);
  return r;
}

// A binary PGM (P5, maxval 255), as pdftoppm -gray writes it.
inline Raster ReadPgm(const fs::path& p) {
  Raster r;
  const std::string data = ReadText(p);
  int w = 0, h = 0, maxval = 0, used = 0;
  if (std::sscanf(data.c_str(), "P5 %d %d %d%n", &w, &h, &maxval, &used) != 3 || maxval != 255)
    return r;
  const size_t start = static_cast<size_t>(used) + 1;
  if (data.size() < start + static_cast<size_t>(w) * h) return r;
  r.width = w;
  r.height = h;
  r.grey.assign(data.begin() + static_cast<ptrdiff_t>(start),
                data.begin() + static_cast<ptrdiff_t>(start + static_cast<size_t>(w) * h));
  return r;
}

// Distance of (px, py) from the segment (x0, y0)-(x1, y1).
inline double SegmentDistance(double px, double py, double x0, double y0, double x1, double y1) {
  const double dx = x1 - x0, dy = y1 - y0;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0.0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

struct Segment {
  double x0, y0, x1, y1;
};

// Ink pixels farther than `reach` from every segment.
inline size_t StrayInk(const Raster& r, const std::vector<Segment>& segments, double reach) {
  size_t stray = 0;
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      if (!r.Ink(x, y)) continue;
      bool near = false;
      for (const Segment& s : segments) {
        if (SegmentDistance(x + 0.5, y + 0.5, s.x0, s.y0, s.x1, s.y1) <= reach) {
          near = true;
          break;
        }
      }
      stray += !near;
    }
  }
  return stray;
}

}  // namespace zz::test
