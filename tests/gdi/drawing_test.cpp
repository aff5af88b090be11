// Bitmaps, brushes, device contexts, fills and rectangle unions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "zazaradaz/host.h"

namespace zz::platform {
namespace {

// Checks the drawing layer by painting and then reading the bitmap memory itself, next to the view
// zzHostGetBitmap gives of the same DC. Fixture tests work on one DC: Surface selects a bitmap
// into it, Fill paints through a short-lived brush, and TearDown undoes the selection. Other tests
// make their own objects, mostly in the order select, use, put the old object back, delete,
// destroy the DC. The rest covers refused arguments, rectangle unions and where message boxes go.
BitmapInfoHeader Header24(int32_t width, int32_t height) {
  return BitmapInfoHeader{40, width, height, 1, 24, 0, 0, 0, 0, 0, 0};
}

class DrawingTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(dc_, nullptr); }
  // The stock bitmap goes back first, because DeleteObject refuses a bitmap that is still
  // selected. Both pointers stay null in a test that never calls Surface.
  void TearDown() override {
    if (previous_ != nullptr) SelectObject(dc_, previous_);
    if (bitmap_ != nullptr) {
      EXPECT_TRUE(DeleteObject(bitmap_));
    }
    zzHostDestroyDC(dc_);
  }

  // Makes a DIB section of the given size and selects it into the fixture's DC.
  uint8_t* Surface(int32_t width, int32_t height) {
    // Meant for one call per test, since a second would overwrite previous_ and lose the stock
    // bitmap that TearDown has to put back. The returned memory belongs to the bitmap and ends
    // with it in TearDown.
    void* bits = nullptr;
    bitmap_ = CreateDibSection(dc_, Header24(width, height), &bits);
    EXPECT_NE(bitmap_, nullptr);
    previous_ = SelectObject(dc_, bitmap_);
    EXPECT_NE(previous_, nullptr);
    return static_cast<uint8_t*>(bits);
  }

  ZzBitmapView View() {
    ZzBitmapView view{};
    EXPECT_EQ(zzHostGetBitmap(dc_, &view), 1);
    return view;
  }

  // The brush is passed straight to FillRect and never selected, so it can be deleted at once.
  bool Fill(const Rect& rect, uint32_t colorref) {
    GdiObject* brush = CreateSolidBrush(colorref);
    const bool ok = FillRect(dc_, &rect, brush);
    EXPECT_TRUE(DeleteObject(brush));
    return ok;
  }

  DeviceContext* dc_ = zzHostCreateDC();
  GdiObject* bitmap_ = nullptr;
  GdiObject* previous_ = nullptr;
};

TEST_F(DrawingTest, FreshDcHasOneByOneStockBitmap) {
  const ZzBitmapView view = View();
  EXPECT_NE(view.pixels, nullptr);
  EXPECT_EQ(view.width, 1);
  EXPECT_EQ(view.height, 1);
  EXPECT_EQ(view.stride, 4);
  EXPECT_EQ(view.bitsPerPixel, 24);
}

TEST(DibSection, RowsArePaddedToFourBytes) {
  // The stride is width * 3 rounded up to a multiple of 4: 5 gives 15 and so 16, while 100 gives
  // 300 and needs no padding. Naming std::pair in the first entry lets the type of the whole list
  // be deduced.
  for (const auto& [width, stride] : {std::pair{1, 4}, {5, 16}, {100, 300}, {3, 12}}) {
    SCOPED_TRACE(width);
    DeviceContext* dc = zzHostCreateDC();
    void* bits = nullptr;
    GdiObject* bitmap = CreateDibSection(dc, Header24(width, 2), &bits);
    ASSERT_NE(bitmap, nullptr);
    GdiObject* stock = SelectObject(dc, bitmap);
    ZzBitmapView view{};
    ASSERT_EQ(zzHostGetBitmap(dc, &view), 1);
    EXPECT_EQ(view.pixels, bits);
    EXPECT_EQ(view.width, width);
    EXPECT_EQ(view.height, 2);
    EXPECT_EQ(view.stride, stride);
    EXPECT_EQ(view.bottomUp, 1);
    // Zero-initialised, every byte of both rows there (ASan checks the extent).
    const auto* bytes = static_cast<const uint8_t*>(bits);
    for (int i = 0; i < 2 * stride; ++i) ASSERT_EQ(bytes[i], 0) << i;
    SelectObject(dc, stock);
    EXPECT_TRUE(DeleteObject(bitmap));
    zzHostDestroyDC(dc);
  }
}

TEST_F(DrawingTest, ColourBytesAreBlueGreenRed) {
  const uint8_t* bits = Surface(2, 1);
  ASSERT_TRUE(Fill({0, 0, 2, 1}, 0x00112233));  // blue 0x11, green 0x22, red 0x33
  // Two pixels fill 6 bytes; the last two are row padding, which the fill must leave at 0.
  const uint8_t expected[8] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0, 0};
  EXPECT_EQ(std::memcmp(bits, expected, sizeof expected), 0);
}

TEST_F(DrawingTest, TopRowOfPictureIsLastRowInMemory) {
  const uint8_t* bits = Surface(5, 3);
  ASSERT_TRUE(Fill({0, 0, 5, 1}, 0x0000FF));
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 16; ++i) {
      // The bitmap is bottom-up, so picture row 0 is memory row 2. Red is the third byte of a
      // pixel, which puts 0xFF at offsets 2, 5, 8, 11 and 14; byte 15 is padding.
      const bool painted = row == 2 && i < 15 && i % 3 == 2;
      EXPECT_EQ(bits[row * 16 + i], painted ? 0xFF : 0) << "row " << row << " byte " << i;
    }
  }
}

TEST_F(DrawingTest, NegativeHeightIsTopDown) {
  // A height of -2 asks for two rows stored top first, and the view reports it as a plain 2. The
  // top pixel's red is then byte 2, and the second row's, at 4 + 2, stays unpainted.
  const uint8_t* bits = Surface(1, -2);
  EXPECT_EQ(View().bottomUp, 0);
  EXPECT_EQ(View().height, 2);
  ASSERT_TRUE(Fill({0, 0, 1, 1}, 0x0000FF));
  EXPECT_EQ(bits[2], 0xFF);
  EXPECT_EQ(bits[4 + 2], 0);
}

// Every byte of the surface against a per-pixel model of the clipped rectangle; padding stays 0.
// Width 7 pads each row by 3 bytes; width 8 has none, so whole rows form one run.
TEST(Fill, IsClippedToTheBitmap) {
  constexpr int kH = 5, kStride = 24;
  // A rectangle that is empty, inverted or wholly outside still counts as success and paints
  // nothing. {-5, -5, 2, 2} leaves the 2 by 2 corner. In the INT_MIN to INT_MAX case right - left
  // does not fit an int, so a size has to be taken after clipping.
  const Rect cases[] = {
      {-5, -5, 2, 2},   {3, 1, 100, 100}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {2, 2, 2, 5},     {4, 0, 1, 3},     {10, 10, 20, 20},
      {-20, 1, -10, 3}, {1, 4, 6, 5},     {6, -1, 7, 9},
      {0, 1, 8, 4},     {-1, 3, 9, 99},
  };
  for (const int width : {7, 8}) {
    DeviceContext* dc = zzHostCreateDC();
    void* bits = nullptr;
    GdiObject* bitmap = CreateDibSection(dc, Header24(width, kH), &bits);
    GdiObject* stock = SelectObject(dc, bitmap);
    GdiObject* black = CreateSolidBrush(0);
    GdiObject* colour = CreateSolidBrush(0x00C0B0A0);
    const auto* bytes = static_cast<const uint8_t*>(bits);
    const Rect all{0, 0, width, kH};
    for (const Rect& r : cases) {
      SCOPED_TRACE(::testing::Message() << "width " << width << ": " << r.left << "," << r.top
                                        << "," << r.right << "," << r.bottom);
      // Start from black each time, so paint from the case before cannot hide a missed pixel or
      // look like a stray one.
      ASSERT_TRUE(FillRect(dc, &all, black));
      EXPECT_TRUE(FillRect(dc, &r, colour));
      for (int memRow = 0; memRow < kH; ++memRow) {
        const int y = kH - 1 - memRow;
        for (int i = 0; i < kStride; ++i) {
          const int x = i / 3;
          const bool inside =
              i < width * 3 && x >= r.left && x < r.right && y >= r.top && y < r.bottom;
          // Blue is the highest of the three colour bytes in 0x00C0B0A0, so a painted pixel reads
          // C0, B0, A0 in memory.
          const uint8_t want = inside ? (i % 3 == 0 ? 0xC0 : i % 3 == 1 ? 0xB0 : 0xA0) : 0;
          ASSERT_EQ(bytes[memRow * kStride + i], want) << "x " << x << " y " << y << " byte " << i;
        }
      }
    }
    SelectObject(dc, stock);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteObject(black));
    EXPECT_TRUE(DeleteObject(colour));
    zzHostDestroyDC(dc);
  }
}

TEST_F(DrawingTest, FillRefusesBadArguments) {
  Surface(2, 2);
  const Rect r{0, 0, 2, 2};
  GdiObject* brush = CreateSolidBrush(0);
  EXPECT_FALSE(FillRect(nullptr, &r, brush));
  EXPECT_FALSE(FillRect(dc_, nullptr, brush));
  EXPECT_FALSE(FillRect(dc_, &r, nullptr));
  EXPECT_FALSE(FillRect(dc_, &r, bitmap_));  // not a brush
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(DibSection, RefusesWhatIsNotA24BitUncompressedBitmap) {
  // The first eight have a size out of bounds, among them INT_MIN, which has no positive int
  // counterpart. The last four start as a plain 2 by 2 header and get one wrong field each below.
  BitmapInfoHeader cases[] = {Header24(0, 1),      Header24(1, 0),          Header24(-1, 1),
                              Header24(40000, 1),  Header24(1, 40000),      Header24(1, -40000),
                              Header24(1, INT_MIN), Header24(INT_MAX, INT_MAX), Header24(2, 2),
                              Header24(2, 2),      Header24(2, 2),          Header24(2, 2)};
  cases[8].bitCount = 32;
  cases[9].compression = 1;
  cases[10].planes = 2;
  cases[11].size = 12;
  for (const BitmapInfoHeader& h : cases) {
    SCOPED_TRACE(::testing::Message() << h.width << "x" << h.height << " bits " << h.bitCount);
    int sentinel = 0;
    // Starting from a non-null pointer shows that a refusal clears the caller's pointer.
    void* bits = &sentinel;
    EXPECT_EQ(CreateDibSection(nullptr, h, &bits), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
}

TEST(Objects, SelectReturnsWhatItReplacesAndPutsItBack) {
  DeviceContext* dc = zzHostCreateDC();
  void* bits = nullptr;
  GdiObject* bitmap = CreateDibSection(dc, Header24(4, 4), &bits);
  GdiObject* brush = CreateSolidBrush(0x123456);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(brush, nullptr);

  GdiObject* stockBitmap = SelectObject(dc, bitmap);
  ASSERT_NE(stockBitmap, nullptr);
  GdiObject* stockBrush = SelectObject(dc, brush);  // a brush replaces the brush, not the bitmap
  ASSERT_NE(stockBrush, nullptr);
  EXPECT_NE(stockBrush, stockBitmap);
  EXPECT_EQ(SelectObject(dc, bitmap), bitmap);  // already selected
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(dc, &view), 1);
  EXPECT_EQ(view.pixels, bits);

  // Selected objects and stock objects cannot be deleted.
  EXPECT_FALSE(DeleteObject(bitmap));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(stockBitmap));
  EXPECT_FALSE(DeleteObject(stockBrush));
  EXPECT_FALSE(DeleteObject(nullptr));

  // Putting the stock objects back returns the two test objects and lifts the bar on deleting
  // them.
  EXPECT_EQ(SelectObject(dc, stockBitmap), bitmap);
  EXPECT_EQ(SelectObject(dc, stockBrush), brush);
  ASSERT_EQ(zzHostGetBitmap(dc, &view), 1);
  EXPECT_EQ(view.width, 1);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(bitmap));  // already gone
  EXPECT_EQ(SelectObject(dc, bitmap), nullptr);
  EXPECT_EQ(SelectObject(dc, nullptr), nullptr);
  EXPECT_EQ(SelectObject(nullptr, stockBitmap), nullptr);
  zzHostDestroyDC(dc);
}

TEST(Objects, BitmapIsSelectedIntoOneDcAtATime) {
  DeviceContext* a = zzHostCreateDC();
  DeviceContext* b = zzHostCreateDC();
  void* bits = nullptr;
  GdiObject* bitmap = CreateDibSection(a, Header24(2, 2), &bits);
  GdiObject* stockA = SelectObject(a, bitmap);
  ASSERT_NE(stockA, nullptr);
  EXPECT_EQ(SelectObject(b, bitmap), nullptr);
  ZzBitmapView view{};
  ASSERT_EQ(zzHostGetBitmap(b, &view), 1);
  EXPECT_EQ(view.width, 1);  // b keeps its stock bitmap
  // The stock bitmap itself may sit in any number of DCs.
  EXPECT_EQ(SelectObject(a, stockA), bitmap);
  // Once a has let go of the bitmap, b can take it. b then gets a's stock bitmap, which leaves the
  // test bitmap free to be deleted.
  EXPECT_NE(SelectObject(b, bitmap), nullptr);
  EXPECT_NE(SelectObject(b, stockA), nullptr);
  EXPECT_TRUE(DeleteObject(bitmap));
  zzHostDestroyDC(a);
  zzHostDestroyDC(b);
}

// The DC owns nothing: destroying it with objects selected leaves them to their creator.
TEST(Objects, DestroyingADcLeavesItsObjectsToTheirCreator) {
  DeviceContext* dc = zzHostCreateDC();
  void* bits = nullptr;
  GdiObject* bitmap = CreateDibSection(dc, Header24(3, 3), &bits);
  GdiObject* brush = CreateSolidBrush(0);
  ASSERT_NE(SelectObject(dc, bitmap), nullptr);
  ASSERT_NE(SelectObject(dc, brush), nullptr);
  // Destroying the DC also ends the selections, so both objects can be deleted below without
  // putting the stock ones back.
  zzHostDestroyDC(dc);
  static_cast<uint8_t*>(bits)[0] = 1;  // still the creator's (ASan)
  EXPECT_EQ(SelectObject(dc, brush), nullptr);  // the DC is gone
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(HostExports, RefuseNullPointers) {
  ZzBitmapView view{};
  EXPECT_EQ(zzHostGetBitmap(nullptr, &view), 0);
  DeviceContext* dc = zzHostCreateDC();
  EXPECT_EQ(zzHostGetBitmap(dc, nullptr), 0);
  zzHostDestroyDC(dc);
  EXPECT_EQ(zzHostGetBitmap(dc, &view), 0);  // destroyed
  zzHostDestroyDC(nullptr);
  zzHostDestroyDC(dc);  // twice
  ZzMessage m{};
  EXPECT_EQ(zzHostWaitMessage(nullptr, 0, &m), 0);
  ZzWindow* w = zzHostCreateWindow(10, 20);
  EXPECT_EQ(zzHostWaitMessage(w, 0, nullptr), 0);
  zzHostSetMessageCallback(nullptr, nullptr, nullptr);
  zzHostDestroyWindow(w);
  zzHostDestroyWindow(nullptr);
  EXPECT_EQ(zzHostCreateWindow(-1, 5), nullptr);
}

TEST(Window, ClientRectIsItsSize) {
  ZzWindow* w = zzHostCreateWindow(800, 500);
  Rect r{1, 2, 3, 4};
  ASSERT_TRUE(GetClientRect(w, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 500);
  EXPECT_FALSE(GetClientRect(w, nullptr));
  EXPECT_FALSE(GetClientRect(nullptr, &r));
  zzHostDestroyWindow(w);
  EXPECT_FALSE(GetClientRect(w, &r));
}

// When result is false, want is still compared: the output must then be all zeros.
struct UnionCase {
  Rect a, b, want;
  bool result;
};

TEST(Rects, UnionAndEmptiness) {
  constexpr Rect kNone{0x7FFFFF, 0x7FFFFF, 0, 0};  // the library's "nothing changed"
  // An empty operand is ignored, and if both are empty the result is false. {5, 5, 5, 9} is empty
  // because left equals right. {10, 10, 5, 20} is inverted, so its corners do not stretch the
  // union. Otherwise the result is the bounding box, gap included: {0, 0, 2, 2} and {8, 9, 10, 12}
  // give {0, 0, 10, 12}.
  const UnionCase cases[] = {
      {kNone, kNone, {0, 0, 0, 0}, false},
      {{0, 0, 0, 0}, {5, 5, 5, 9}, {0, 0, 0, 0}, false},
      {kNone, {1, 2, 3, 4}, {1, 2, 3, 4}, true},
      {{1, 2, 3, 4}, kNone, {1, 2, 3, 4}, true},
      {{10, 10, 5, 20}, {1, 1, 2, 2}, {1, 1, 2, 2}, true},  // inverted counts as empty
      {{0, 0, 10, 10}, {5, 5, 15, 15}, {0, 0, 15, 15}, true},
      {{0, 0, 2, 2}, {8, 9, 10, 12}, {0, 0, 10, 12}, true},
      {{-4, -3, -1, 0}, {0, 0, 1, 1}, {-4, -3, 1, 1}, true},
  };
  for (const UnionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a.left << "," << c.a.top << "," << c.a.right << ","
                                      << c.a.bottom << " + " << c.b.left << "," << c.b.top);
    // Filled with -1, so an output left untouched cannot pass for {0, 0, 0, 0}.
    Rect out{-1, -1, -1, -1};
    EXPECT_EQ(UnionRect(&out, &c.a, &c.b), c.result);
    EXPECT_EQ(std::memcmp(&out, &c.want, sizeof out), 0)
        << out.left << "," << out.top << "," << out.right << "," << out.bottom;
    Rect inPlace = c.a;  // the reading thread unions into one of its operands
    EXPECT_EQ(UnionRect(&inPlace, &inPlace, &c.b), c.result);
    EXPECT_EQ(std::memcmp(&inPlace, &c.want, sizeof inPlace), 0);
  }
  // Its left edge lies past its right one, so a running union can start from it and take on the
  // first real rectangle unchanged.
  EXPECT_TRUE(IsRectEmpty(kNone));
  EXPECT_TRUE(IsRectEmpty({0, 0, 1, 0}));
  EXPECT_FALSE(IsRectEmpty({0, 0, 1, 1}));
  Rect out{};
  const Rect one{0, 0, 1, 1};
  EXPECT_FALSE(UnionRect(nullptr, &one, &one));
  EXPECT_FALSE(UnionRect(&out, nullptr, &one));
  EXPECT_FALSE(UnionRect(&out, &one, nullptr));
}

struct Captured {
  std::string text, caption;
  int calls = 0;
};

TEST(MessageBox, GoesToTheHookElseToStandardError) {
  Captured got;
  zzHostSetMessageBoxHook(
      [](void* user, const char* text, const char* caption) {
        auto* c = static_cast<Captured*>(user);
        c->text = text;
        c->caption = caption;
        ++c->calls;
      },
      &got);
  MessageBox("PDFlib exception occurred: \nbad page", "Error");
  EXPECT_EQ(got.calls, 1);
  EXPECT_EQ(got.text, "PDFlib exception occurred: \nbad page");
  EXPECT_EQ(got.caption, "Error");

  // With no hook the message goes to standard error as caption, colon, text; got.calls staying at
  // 1 shows that the old hook is out of use.
  zzHostSetMessageBoxHook(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  MessageBox("the text", "the caption");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "the caption: the text\n");
  EXPECT_EQ(got.calls, 1);
}

}  // namespace
}  // namespace zz::platform
