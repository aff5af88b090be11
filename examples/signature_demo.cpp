// A host's whole use of the shipped library: start the pad, take the signature written on it,
// copy each changed area out of the device context under the data lock, and stop. Without a pad,
// run it under scripts/simpad-run, whose simulated pad writes a signature once the pad is started.
#include <cstdint>
#include <cstdio>
#include <string>

#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

constexpr int32_t kWidth = 600;
constexpr int32_t kHeight = 370;
constexpr uint32_t kFirstWaitMs = 10000;  // for the pen to begin
constexpr uint32_t kQuietMs = 2000;       // without a point: the signature is finished

// Takes the messages until the pen has been quiet for a while, reading each changed area under
// the lock as a host copies it to the screen. Returns the records seen.
uint32_t DrainMessages(ZzWindow* window, QVRect* covered) {
  uint32_t seen = 0;
  ZzMessage m;
  while (zzHostWaitMessage(window, seen == 0 ? kFirstWaitMs : kQuietMs, &m)) {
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
  ZzWindow* window = zzHostCreateWindow(kWidth, kHeight);
  ZzDeviceContext* dc = zzHostCreateDC();
  DeviceInfoBlock info;
  if (window == nullptr || dc == nullptr || QVInitalize(window, window, dc, &info) != 0) {
    std::fprintf(stderr, "the pad did not start (no pad? try scripts/simpad-run)\n");
    return 1;
  }
  std::printf("pad started: firmware %.8s, serial %.10s, level %u\n",
              reinterpret_cast<const char*>(info.bytes + 21),
              reinterpret_cast<const char*>(info.bytes + 30), info.bytes[42]);

  // The pen writes one sample at a time, as a real pad reports them; each message tells the host
  // which area of its device context to copy.
  QVRect covered{kWidth, kHeight, 0, 0};
  const uint32_t drawn = DrainMessages(window, &covered);
  std::printf("%u samples drawn; changed area (%d, %d) - (%d, %d)\n", drawn, covered.left,
              covered.top, covered.right, covered.bottom);

  QVLockData();
  PrintBitmap(dc);
  QVUnLockData();

  QVFinalize();
  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
  return drawn > 0 ? 0 : 1;
}
