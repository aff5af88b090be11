// The sizes picture files announce, read before decoding: pictures that libgd writes at known
// sizes, and small files that claim gigapixel pictures.
#include "platform/imaging/picture_size.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/imaging/imaging.h"

namespace zz {
namespace {

namespace im = platform::imaging;

// Any format name other than the first three falls through to an uncompressed BMP. The encoded
// buffer belongs to libgd, so its bytes are copied out before gdFree.
std::vector<uint8_t> Encode(int w, int h, const std::string& format) {
  gdImagePtr img = gdImageCreateTrueColor(w, h);
  int size = 0;
  void* bytes = format == "png"   ? gdImagePngPtr(img, &size)
                : format == "jpg" ? gdImageJpegPtr(img, &size, 80)
                : format == "gif" ? gdImageGifPtr(img, &size)
                                  : gdImageBmpPtr(img, &size, 0);
  std::vector<uint8_t> out(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
  gdFree(bytes);
  gdImageDestroy(img);
  return out;
}

TEST(PictureSize, ReadsWhatEachFormatAnnounces) {
  for (const std::string format : {"png", "jpg", "gif", "bmp"}) {
    // The last two pairs are lopsided in opposite directions, so a reader that swaps width and
    // height fails.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{300, 17}, std::pair{64, 900}}) {
      const std::vector<uint8_t> file = Encode(w, h, format);
      uint32_t width = 0, height = 0;
      ASSERT_TRUE(im::AnnouncedSize(file.data(), file.size(), &width, &height)) << format;
      EXPECT_EQ(width, uint32_t(w)) << format;
      EXPECT_EQ(height, uint32_t(h)) << format;
      EXPECT_TRUE(im::WithinPictureLimits(file.data(), file.size()));
    }
  }
}

TEST(PictureSize, ClaimsBeyondTheLimitsAreRefusedUnread) {
  uintptr_t token = 0;
  im::Startup(&token);
  std::vector<uint8_t> bmp = Encode(8, 4, "bmp");
  const std::string path = testing::TempDir() + "zz-huge.bmp";
  // 40000 x 2 is only 80000 pixels, so a check on the product alone could let it pass; 8000 x 8000
  // has shorter sides but 64 million pixels.
  for (const auto& [w, h] : {std::pair{8, -0x01010000}, std::pair{40000, 2}, std::pair{8000, 8000}}) {
    for (int i = 0; i < 4; ++i) {
      // A BMP header keeps width at byte 18 and height at byte 22, both little-endian. The height
      // -0x01010000 becomes 0xFEFF0000, stored as 00 00 FF FE. The pixel data stays that of the 8
      // x 4 picture.
      bmp[18 + i] = uint8_t(uint32_t(w) >> (8 * i));
      bmp[22 + i] = uint8_t(uint32_t(h) >> (8 * i));
    }
    EXPECT_FALSE(im::WithinPictureLimits(bmp.data(), bmp.size()));
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bmp.data(), 1, bmp.size(), f);
    std::fclose(f);
    im::Bitmap picture(path.c_str());
    EXPECT_NE(picture.GetLastStatus(), im::Status::kOk);
  }
  // Headers cut short name no size.
  std::vector<uint8_t> png = Encode(5, 5, "png");
  uint32_t w = 0, h = 0;
  // Twenty bytes are the signature (8), the chunk length and type (8) and the width (4), so only
  // the height is cut off.
  EXPECT_FALSE(im::AnnouncedSize(png.data(), 20, &w, &h));
  std::vector<uint8_t> jpg = Encode(5, 5, "jpg");
  // Twelve bytes end inside the first segment after the start marker, before the frame header that
  // holds the size.
  EXPECT_FALSE(im::AnnouncedSize(jpg.data(), 12, &w, &h));
  std::remove(path.c_str());
  im::Shutdown(token);
}

}  // namespace
}  // namespace zz
