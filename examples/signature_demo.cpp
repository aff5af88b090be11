// A host's whole use of the shipped library: start the pad, take the signature written on it,
// copy each changed area out of the device context under the data lock, keep the point records
// the messages carry, save the signature as PNG, SVG and PDF, and stop. Without a pad, run it
// under scripts/simpad-run, whose simulated pad writes a signature once the pad is started.
//   signature_demo [FOLDER]   the files go into FOLDER (default: a fresh folder under /tmp)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zazaradaz/host.h"
#include "zazaradaz/qv.h"

namespace {

constexpr int32_t kWidth = 600;
constexpr int32_t kHeight = 370;
constexpr uint32_t kFirstWaitMs = 10000;  // for the pen to begin
constexpr uint32_t kQuietMs = 2000;       // without a point: the signature is finished
constexpr uint16_t kPng = 2;
constexpr int32_t kMarginPercent = 5;
constexpr uint16_t kPenMode = 0;  // line width from the pressure

// Takes the messages until the pen has been quiet for a while, reading each changed area under
// the lock as a host copies it to the screen, and keeping a copy of every record: the library's
// own are valid only while the pad is started.
std::vector<PenPointEx> DrainMessages(ZzWindow* window, QVRect* covered) {
  std::vector<PenPointEx> kept;
  ZzMessage m;
  while (zzHostWaitMessage(window, kept.empty() ? kFirstWaitMs : kQuietMs, &m)) {
    const auto count = static_cast<size_t>(m.lParam);
    if (m.message == QV_MSG_POINTS_EX) {
      const auto* p = reinterpret_cast<const PenPointEx*>(m.wParam);
      kept.insert(kept.end(), p, p + count);
    } else if (m.message == QV_MSG_POINTS) {
      const auto* p = reinterpret_cast<const PenPoint*>(m.wParam);
      for (size_t i = 0; i < count; ++i)
        kept.push_back(PenPointEx{p[i].status, p[i].x, p[i].y, p[i].pressure, 0});
    } else {
      continue;
    }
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
  return kept;
}

// The folder of the argument, or a fresh one under /tmp; empty when it cannot be made.
std::string OutputFolder(int argc, char** argv) {
  if (argc > 1) return argv[1];
  char pattern[] = "/tmp/signature_demo.XXXXXX";
  return ::mkdtemp(pattern) != nullptr ? pattern : "";
}

// QVOutputImageFile takes a wide name; the paths here are ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = OutputFolder(argc, argv);
  if (folder.empty()) {
    std::perror("signature_demo: cannot make a folder for the files");
    return 1;
  }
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
  const std::vector<PenPointEx> records = DrainMessages(window, &covered);
  std::printf("%zu samples drawn; changed area (%d, %d) - (%d, %d)\n", records.size(),
              covered.left, covered.top, covered.right, covered.bottom);

  // The picture comes from the surface, so it is saved while the pad is started; the vector
  // files come from the kept records and need no pad.
  const std::string png = folder + "/signature.png";
  const std::string svg = folder + "/signature.svg";
  const std::string pdf = folder + "/signature.pdf";
  const auto count = static_cast<uint32_t>(records.size());
  int failed = 0;
  if (QVOutputImageFile(Wide(png).c_str(), kPng, kMarginPercent) == 1) {
    std::printf("wrote %s\n", png.c_str());
  } else {
    std::fprintf(stderr, "could not write %s\n", png.c_str());
    ++failed;
  }
  QVFinalize();
  if (count > 0 && QVOutputSvgFile(records.data(), count, svg.c_str(), kPenMode, kWidth,
                                   kHeight) == 1) {
    std::printf("wrote %s\n", svg.c_str());
  } else {
    std::fprintf(stderr, "could not write %s\n", svg.c_str());
    ++failed;
  }
  if (count > 0 && QVOutputPdfFile(records.data(), count, pdf.c_str(), kPenMode) == 1) {
    std::printf("wrote %s\n", pdf.c_str());
  } else {
    std::fprintf(stderr, "could not write %s\n", pdf.c_str());
    ++failed;
  }

  zzHostDestroyDC(dc);
  zzHostDestroyWindow(window);
  return count > 0 && failed == 0 ? 0 : 1;
}
