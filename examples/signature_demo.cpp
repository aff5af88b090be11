// A host's whole use of the library, on the simulated pad: start the pad, write a signature on
// it, copy each changed area out of the device context under the data lock, and stop.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/samples.h"
#include "sim/sim_pad.h"
#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

constexpr int32_t kWidth = 600;
constexpr int32_t kHeight = 370;

// A signature in pad units: a few strokes of a looping curve, the pressure rising and falling
// along each so that the width follows it.
std::vector<zz::sim::PenSample> Signature() {
  std::vector<zz::sim::PenSample> points;
  const double pi = std::acos(-1.0);
  for (int stroke = 0; stroke < 3; ++stroke) {
    const double x0 = 300.0 + stroke * 700.0;
    for (int i = 0; i <= 120; ++i) {
      const double t = i / 120.0;
      zz::sim::PenSample s;
      s.status = 0;
      s.x = static_cast<uint16_t>(x0 + 600.0 * t + 120.0 * std::sin(t * 6.0 * pi));
      s.y = static_cast<uint16_t>(900.0 - 350.0 * std::sin(t * 2.0 * pi + stroke) *
                                             std::cos(t * 3.0 * pi));
      s.pressure = static_cast<uint16_t>(150.0 + 250.0 * std::sin(t * pi));
      points.push_back(s);
    }
    zz::sim::PenSample up;
    up.status = 3;  // pen lifted: the stroke gets its end cap
    up.x = points.back().x;
    up.y = points.back().y;
    points.push_back(up);
  }
  return points;
}

// Waits until the messages have carried `expected` records in all, reading each changed area under
// the lock as a host copies it to the screen. Returns the records seen.
uint32_t DrainMessages(ZzWindow* window, uint32_t expected, QVRect* covered) {
  uint32_t seen = 0;
  ZzMessage m;
  while (seen < expected && zzHostWaitMessage(window, 2000, &m)) {
    if (m.message != QV_MSG_POINTS && m.message != QV_MSG_POINTS_EX) continue;
    seen += static_cast<uint32_t>(m.lParam);
    QVLockData();
    QVRect r;
    if (QVGetUpdateRect(&r)) {
      // Here a host would copy r out of its device context onto the screen.
      if (r.left < covered->left) covered->left = r.left;
      if (r.top < covered->top) covered->top = r.top;
      if (r.right > covered->right) covered->right = r.right;
      if (r.bottom > covered->bottom) covered->bottom = r.bottom;
    }
    QVUnLockData();
  }
  return seen;
}

// The bitmap as text: one character for each block of pixels, darker for more ink.
void PrintBitmap(ZzDeviceContext* dc) {
  ZzBitmapView view;
  if (!zzHostGetBitmap(dc, &view)) return;
  const int cols = 75, rows = 23;
  const char* shades = " .:-=+*#%@";
  const int bw = view.width / cols, bh = view.height / rows;
  for (int cy = 0; cy < rows; ++cy) {
    std::string line;
    for (int cx = 0; cx < cols; ++cx) {
      long ink = 0;
      for (int y = cy * bh; y < (cy + 1) * bh; ++y) {
        const int memRow = view.bottomUp ? view.height - 1 - y : y;
        const uint8_t* row = view.pixels + static_cast<long>(memRow) * view.stride;
        for (int x = cx * bw; x < (cx + 1) * bw; ++x) ink += 255 - row[x * 3];
      }
      const long level = ink * 9 / (255L * bw * bh / 3 + 1);
      line += shades[level > 9 ? 9 : level];
    }
    std::printf("|%s|\n", line.c_str());
  }
}

}  // namespace

int main() {
  zz::sim::SimBus bus;
  std::shared_ptr<zz::sim::SimPad> pad = bus.AddPad();

  ZzWindow* window = zzHostCreateWindow(kWidth, kHeight);
  ZzDeviceContext* dc = zzHostCreateDC();
  DeviceInfoBlock info;
  if (window == nullptr || dc == nullptr || QVInitalize(window, window, dc, &info) != 0) {
    std::fprintf(stderr, "the pad did not start\n");
    return 1;
  }
  std::printf("pad started: firmware %.8s, serial %.10s, level %u\n",
              reinterpret_cast<const char*>(info.bytes + 21),
              reinterpret_cast<const char*>(info.bytes + 30), info.bytes[42]);

  const std::vector<zz::sim::PenSample> signature = Signature();
  // The pen writes one sample at a time, as a real pad reports them; each message tells the host
  // which area of its device context to copy.
  QVRect covered{kWidth, kHeight, 0, 0};
  uint32_t drawn = 0;
  for (const zz::sim::PenSample& s : signature) {
    zz::sim::PushPenSample(*pad, zz::sim::SampleCoding::Plain, s);
    drawn += DrainMessages(window, 1, &covered);
  }
  std::printf("%u of %zu samples drawn; changed area (%d, %d) - (%d, %d)\n", drawn,
              signature.size(), covered.left, covered.top, covered.right, covered.bottom);

  QVLockData();
  PrintBitmap(dc);
  QVUnLockData();

  QVFinalize();
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
  return drawn == signature.size() ? 0 : 1;
}
