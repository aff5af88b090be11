// Reads image files back without the library or libgd: libpng, libjpeg and giflib called
// directly, BMP parsed here from its headers. Every picture comes as RGBA, rows top to bottom.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zz::test {

struct Picture {
  std::string format;  // "BMP", "JPEG", "PNG", "GIF" by the magic bytes; "" when unknown
  int32_t width = 0;
  int32_t height = 0;
  bool hasAlpha = false;      // the file carries an alpha channel or a transparent colour
  std::vector<uint8_t> rgba;  // empty when the decoder failed

  // No range check: x and y must lie inside a decoded picture. With width 10, (3, 2) starts at
  // byte (2 * 10 + 3) * 4 = 92.
  const uint8_t* At(int32_t x, int32_t y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// A file that cannot be opened gives an empty vector, which MagicFormat then reports as unknown.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string MagicFormat(const std::vector<uint8_t>& b) {
  // The size test comes first so that a file shorter than the signature is never read past its
  // end.
  auto is = [&](const char* m, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), m, n) == 0;
  };
  if (is("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (is("\xff\xd8\xff", 3)) return "JPEG";
  if (is("GIF87a", 6) || is("GIF89a", 6)) return "GIF";
  if (is("BM", 2)) return "BMP";
  return "";
}

inline void DecodePng(const std::string& path, Picture& p) {
  png_image image;
  // libpng's simplified API requires a zeroed structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return;
  // Must be read before the next line overwrites the file's own format with the requested one;
  // after that the flag would be set for every PNG.
  p.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
    png_image_free(&image);
    return;
  }
  p.width = static_cast<int32_t>(image.width);
  p.height = static_cast<int32_t>(image.height);
  p.rgba = std::move(out);
}

// The manager must stay the first member: the error handler gets a pointer to it and casts that
// back to the whole structure to reach the jump buffer.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

inline void DecodeJpeg(const std::string& path, Picture& p) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  jpeg_decompress_struct info;
  JpegFailure failure;
  info.err = jpeg_std_error(&failure.manager);
  // libjpeg's default handler ends the process, and a replacement must not return, so this one
  // jumps back to the setjmp below.
  failure.manager.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1);
  };
  // Everything the error jump skips over is made before it.
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> row;
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // Takes effect only between reading the header and starting the decompression, which also fixes
  // the output size read below.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const auto w = static_cast<int32_t>(info.output_width);
  const auto h = static_cast<int32_t>(info.output_height);
  rgba.resize(static_cast<size_t>(w) * h * 4);
  row.resize(static_cast<size_t>(w) * 3);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const auto y = static_cast<size_t>(info.output_scanline);
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* o = &rgba[(y * w + x) * 4];
      std::memcpy(o, &row[static_cast<size_t>(x) * 3], 3);
      o[3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  // The picture is filled only after the last call that can jump, so a failed decode leaves rgba
  // empty.
  p.width = w;
  p.height = h;
  p.rgba = std::move(rgba);
}

inline void DecodeGif(const std::string& path, Picture& p) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return;
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    DGifCloseFile(gif, &error);
    return;
  }
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour map takes precedence over the file's global one.
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  GraphicsControlBlock control{};
  // Set beforehand because a frame without a control block leaves this as it is; the zero from the
  // initialiser would make palette index 0 transparent.
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &control);
  const int32_t w = frame.ImageDesc.Width;
  const int32_t h = frame.ImageDesc.Height;
  // Only a first frame at the top left corner is accepted, since the picture takes the frame's
  // size, not the screen's.
  if (map == nullptr || frame.ImageDesc.Left != 0 || frame.ImageDesc.Top != 0) {
    DGifCloseFile(gif, &error);
    return;
  }
  p.hasAlpha = control.TransparentColor != NO_TRANSPARENT_COLOR;
  p.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    const int index = frame.RasterBits[i];
    const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
    p.rgba[i * 4] = c.Red;
    p.rgba[i * 4 + 1] = c.Green;
    p.rgba[i * 4 + 2] = c.Blue;
    p.rgba[i * 4 + 3] = index == control.TransparentColor ? 0 : 255;
  }
  p.width = w;
  p.height = h;
  // Closing comes last: frame and map point into memory that it frees.
  DGifCloseFile(gif, &error);
}

// BITMAPFILEHEADER (14 bytes) and BITMAPINFOHEADER (40 bytes and more), uncompressed 8-, 24- or
// 32-bit rows padded to 4 bytes, bottom-up for a positive height.
inline void DecodeBmp(const std::vector<uint8_t>& b, Picture& p) {
  // BMP fields are little-endian; they are put together bytewise, so neither alignment nor the
  // host's byte order matters.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  // 54 is both headers together, 14 + 40, so the fixed header fields below can be read without
  // further checks. The size stored at byte 2 must match the file exactly.
  if (b.size() < 54 || u32(2) != b.size()) return;
  const uint32_t offset = u32(10);
  const uint32_t headerSize = u32(14);
  const auto w = static_cast<int32_t>(u32(18));
  const auto rawHeight = static_cast<int32_t>(u32(22));
  const uint32_t bits = u16(28);
  if (headerSize < 40 || u16(26) != 1 || u32(30) != 0 || w <= 0 || rawHeight == 0) return;
  if (bits != 8 && bits != 24 && bits != 32) return;
  const int32_t h = rawHeight < 0 ? -rawHeight : rawHeight;
  // Rounds the row up to a multiple of 4: 2 pixels of 24 bits take 6 bytes, and (6 + 3) & ~3 gives
  // 8.
  const size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) & ~size_t{3};
  if (offset + stride * h > b.size()) return;
  const size_t palette = 14 + headerSize;
  uint32_t colours = u32(46);
  // A count of zero stands for the full palette of 256 entries.
  if (bits == 8 && colours == 0) colours = 256;
  if (bits == 8 && palette + colours * 4 > offset) return;
  p.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int32_t y = 0; y < h; ++y) {
    // With a positive height the last stored row is the top one: for h = 4, y = 0 reads stored row
    // 3.
    const size_t row = offset + stride * static_cast<size_t>(rawHeight > 0 ? h - 1 - y : y);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* o = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t* s = &b[row + static_cast<size_t>(x) * bits / 8];
      if (bits == 8) {
        if (*s >= colours) return;
        // Palette entries are 4 bytes in the same blue, green, red order as direct pixels, so the
        // swap below serves both.
        s = &b[palette + *s * 4u];
      }
      o[0] = s[2];
      o[1] = s[1];
      o[2] = s[0];
      // The fourth byte of a 32-bit pixel is ignored; a BMP comes out opaque with hasAlpha false.
      o[3] = 255;
    }
  }
  p.width = w;
  p.height = h;
}

// The decoder is picked by content, not by the file's extension, so a JPEG named .png reports
// "JPEG". An unknown format runs no decoder and leaves rgba empty.
inline Picture DecodeImageFile(const std::string& path) {
  Picture p;
  const std::vector<uint8_t> bytes = FileBytes(path);
  p.format = MagicFormat(bytes);
  if (p.format == "PNG") DecodePng(path, p);
  if (p.format == "JPEG") DecodeJpeg(path, p);
  if (p.format == "GIF") DecodeGif(path, p);
  if (p.format == "BMP") DecodeBmp(bytes, p);
  return p;
}

}  // namespace zz::test
