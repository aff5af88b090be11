#include "device/sign_pad_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "sim/sim_pad.h"
#include "zazaradaz/host.h"

namespace zz::device {
namespace {

using sim::SimBus;
using sim::SimPad;
using testing::IsClosed;
using testing::PadWithDescriptor;
using testing::UseCount;

TEST(SignPadDeviceTest, FreshObjectIsClosedWithItsDefaults) {
  SignPadDevice d;
  platform::Rect r{1, 2, 3, 4};
  EXPECT_EQ(d.GetUpdateRect(&r), 0u);
  EXPECT_EQ(r.left, 0x7FFFFF);
  EXPECT_EQ(r.top, 0x7FFFFF);
  EXPECT_EQ(r.right, 0);
  EXPECT_EQ(r.bottom, 0);
  EXPECT_EQ(d.IsOpen(), 0u);
  EXPECT_EQ(d.Acquire(), 0u);
  EXPECT_EQ(d.useCount, 0);
  EXPECT_EQ(d.decodeMode, -1);
  EXPECT_EQ(d.levelScale, 1.0f);
  EXPECT_EQ(d.penWidthScale, 1.0f);
  EXPECT_EQ(d.modeReport.reportId, 2);
  EXPECT_EQ(d.modeReport.mode, 0);
  EXPECT_EQ(d.hoverLastPoint.status, 3u);
  EXPECT_EQ(d.strokeStart, 1u);
  EXPECT_EQ(d.drawTarget.color.a, 255);
  ASSERT_NE(d.stopEvent, nullptr);
  EXPECT_FALSE(d.stopEvent->Wait(0));
  ASSERT_NE(d.dataMutex, nullptr);
  ASSERT_TRUE(d.dataMutex->TryLock(0));
  EXPECT_TRUE(d.dataMutex->Unlock());
}

TEST(SignPadDeviceTest, TheDeviceIsOneClosedInstance) {
  SignPadDevice& d = TheDevice();
  EXPECT_EQ(&d, &TheDevice());
  EXPECT_EQ(d.IsOpen(), 0u);
}

TEST(SignPadDeviceTest, CloseAndReleaseOnClosedObjectChangeNothing) {
  SignPadDevice d;
  d.useCount = 3;
  EXPECT_EQ(d.Release(), 1u);
  EXPECT_EQ(d.useCount, 0);
  EXPECT_EQ(d.Close(), 1u);
  EXPECT_EQ(d.useCount, 0);
  EXPECT_TRUE(IsClosed(d));
}

struct OpenFailureCase {
  const char* name;
  std::function<void(SimBus&)> setUp;
  friend void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, LeavesTheObjectClosedAndNothingHeld) {
  SimBus bus;
  GetParam().setUp(bus);
  SignPadDevice d;
  EXPECT_EQ(d.Open(1), 0u);
  EXPECT_TRUE(IsClosed(d));
  EXPECT_EQ(d.useCount, 0);
  EXPECT_EQ(d.Acquire(), 0u);
  EXPECT_EQ(d.Open(1), 0u) << "a second attempt behaves the same";
  EXPECT_TRUE(IsClosed(d));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"NoPad", [](SimBus&) {}},
        OpenFailureCase{"ProductWrong", [](SimBus& b) { b.AddPad({.productId = 0x3C01}); }},
        OpenFailureCase{"VendorWrong", [](SimBus& b) { b.AddPad({.vendorId = 0x5A16}); }},
        OpenFailureCase{"NoInputValueCapability",
                        [](SimBus& b) { b.AddPad({.inputReport = false}); }},
        OpenFailureCase{"MalformedDescriptor",
                        [](SimBus& b) {
                          // A collection that is never closed, with a truncated item.
                          PadWithDescriptor(b, {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x26});
                        }},
        OpenFailureCase{"OpenRefused", [](SimBus& b) { b.AddPad()->RefuseOpen(); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SignPadDeviceOpenTest, TakesTheFirstPadOnlyAndOneBaseUse) {
  SimBus bus;
  auto first = bus.AddPad();
  auto second = bus.AddPad();
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  EXPECT_EQ(d.IsOpen(), 1u);
  EXPECT_EQ(d.useCount, 1);
  EXPECT_EQ(d.deviceHandle, d.hidDevice.handle);
  EXPECT_EQ(first->OpenCount(), 2u);  // queries, then overlapped traffic
  EXPECT_EQ(second->OpenCount(), 0u);

  EXPECT_EQ(d.Open(1), 1u);
  EXPECT_EQ(d.useCount, 1);
  EXPECT_EQ(first->OpenCount(), 2u) << "no second search";

  EXPECT_EQ(d.Close(), 1u);
  EXPECT_TRUE(IsClosed(d));
  EXPECT_EQ(d.useCount, 0);
  EXPECT_EQ(d.Close(), 1u);

  ASSERT_EQ(d.Open(1), 1u) << "the same object opens again";
  EXPECT_EQ(d.useCount, 1);
  EXPECT_EQ(d.Close(), 1u);
}

TEST(SignPadDeviceOpenTest, UsesKeepThePadUntilTheLastRelease) {
  SimBus bus;
  bus.AddPad();
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  ASSERT_EQ(d.Acquire(), 1u);
  ASSERT_EQ(d.Acquire(), 1u);
  EXPECT_EQ(d.useCount, 3);
  EXPECT_EQ(d.Release(), 0u);
  EXPECT_EQ(d.Close(), 0u) << "a use remains";
  EXPECT_EQ(d.IsOpen(), 1u);
  EXPECT_EQ(d.Release(), 1u);
  EXPECT_TRUE(IsClosed(d));
}

struct LengthCase {
  uint32_t sampleLength;
  bool outputReport;
  uint32_t inputLength;
  uint32_t outputLength;
  friend void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "samples " << c.sampleLength << (c.outputReport ? "" : " no output");
  }
};

class OpenLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(OpenLengthTest, ReportLengthsComeFromTheFirstValueCapabilities) {
  const LengthCase& c = GetParam();
  SimBus bus;
  bus.AddPad({.sampleLength = c.sampleLength, .outputReport = c.outputReport});
  padOutputReportLength = 7;
  padInputReportLength = 7;
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  EXPECT_EQ(d.inputReportLength, c.inputLength);
  EXPECT_EQ(padInputReportLength, c.inputLength);
  EXPECT_EQ(padOutputReportLength, c.outputLength);
  d.Close();
  padOutputReportLength = 64;
  padInputReportLength = 10;
}

// Without an output report the length falls back to the default of 64.
INSTANTIATE_TEST_SUITE_P(Cases, OpenLengthTest,
                         ::testing::Values(LengthCase{10, true, 10, 64},
                                           LengthCase{15, true, 15, 64},
                                           LengthCase{64, true, 64, 64},
                                           LengthCase{10, false, 10, 64}));

struct OutputLengthCase {
  const char* name;
  std::vector<uint8_t> outputItems;  // report 6 behind the input report
  uint32_t outputLength;
  friend void PrintTo(const OutputLengthCase& c, std::ostream* os) { *os << c.name; }
};

class OpenOutputLengthTest : public ::testing::TestWithParam<OutputLengthCase> {};

// Without an output value field the output length is the longest output report less its ID byte.
TEST_P(OpenOutputLengthTest, OutputLengthWithoutAValueFieldIsTheReportLessItsId) {
  // Input report 1 of 10 bytes, then the case's output report.
  std::vector<uint8_t> items = {0x85, 0x01, 0x09, 0x01, 0x95, 0x0A, 0x81, 0x02};
  items.insert(items.end(), GetParam().outputItems.begin(), GetParam().outputItems.end());
  SimBus bus;
  PadWithDescriptor(bus, testing::VendorDescriptor(items));
  padOutputReportLength = 7;
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  EXPECT_EQ(padOutputReportLength, GetParam().outputLength);
  d.Close();
  padOutputReportLength = 64;
  padInputReportLength = 10;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenOutputLengthTest,
    ::testing::Values(
        // 40 bytes of value field: its report count.
        OutputLengthCase{"ValueField", {0x85, 0x06, 0x09, 0x02, 0x95, 0x28, 0x91, 0x02}, 40},
        // 160 one-bit buttons: 20 bytes behind the ID.
        OutputLengthCase{"ButtonsOnly",
                         {0x85, 0x06, 0x05, 0x09, 0x19, 0x01, 0x29, 0xA0, 0x25, 0x01, 0x75, 0x01,
                          0x95, 0xA0, 0x91, 0x02},
                         20}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SignPadDeviceOpenTest, LastReleaseFreesTheBuffersOfTheOpenPad) {
  SimBus bus;
  bus.AddPad();
  SignPadDevice d;
  ASSERT_EQ(d.Open(1), 1u);
  d.xorKey = new uint8_t[1]{0x5A};
  d.pointRing = new PenPoint[kRingSize]();
  d.pointRingEx = new PenPointEx[kRingSize]();
  d.replayPoints = static_cast<PenPoint*>(std::calloc(4, sizeof(PenPoint)));  // as a replay
  d.sessionKey = new uint8_t[16]();
  EXPECT_EQ(d.Close(), 1u);
  EXPECT_EQ(d.xorKey, nullptr);
  EXPECT_EQ(d.pointRing, nullptr);
  EXPECT_EQ(d.pointRingEx, nullptr);
  EXPECT_EQ(d.replayPoints, nullptr);
  EXPECT_NE(d.sessionKey, nullptr) << "the session key lives until unload";
  // The destructor frees the session key; the sanitizer build checks it.
}

struct ModelCase {
  uint8_t byte7;
  uint32_t large;
  int32_t rangeX;
  int32_t rangeY;
  friend void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << "byte 0x" << std::hex << int{c.byte7};
  }
};

class SelectDeviceModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(SelectDeviceModelTest, VersionByteSevenChoosesTheRanges) {
  const ModelCase& c = GetParam();
  SignPadDevice d;
  d.largeModel = 1 - c.large;
  uint8_t version[8] = {'Z', 'Z', 'P', 'A', 'D', '1', 'F', c.byte7};
  d.SelectDeviceModel(version);
  EXPECT_EQ(d.largeModel, c.large);
  EXPECT_EQ(padRangeX, c.rangeX);
  EXPECT_EQ(padRangeY, c.rangeY);
  EXPECT_EQ(padRangeXDouble, static_cast<double>(c.rangeX));
  EXPECT_EQ(padRangeYDouble, static_cast<double>(c.rangeY));
}

// A byte above 0x7F is negative as a signed character.
INSTANTIATE_TEST_SUITE_P(Cases, SelectDeviceModelTest,
                         ::testing::Values(ModelCase{'3', 1, 21280, 11658},
                                           ModelCase{'9', 1, 21280, 11658},
                                           ModelCase{0x7F, 1, 21280, 11658},
                                           ModelCase{'2', 0, 2549, 1300},
                                           ModelCase{0x80, 0, 2549, 1300},
                                           ModelCase{0xFF, 0, 2549, 1300}));

// A host device context with the drawing surface of a device object.
class SurfaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    dc_ = zzHostCreateDC();
    ASSERT_NE(dc_, nullptr);
    ASSERT_EQ(zzHostGetBitmap(dc_, &stock_), 1);
  }
  void TearDown() override {
    device_.ReleaseResources();
    zzHostDestroyDC(dc_);
  }
  void Prepare(int32_t width, int32_t height, uint32_t color) {
    device_.hostDc = dc_;
    device_.clientWidth = width;
    device_.clientHeight = height;
    device_.backgroundColor = color;
  }
  ZzBitmapView Selected() {
    ZzBitmapView view{};
    EXPECT_EQ(zzHostGetBitmap(dc_, &view), 1);
    return view;
  }
  // Every pixel of the selected bitmap has the colour (0x00BBGGRR).
  ::testing::AssertionResult AllPixels(uint32_t color) {
    const ZzBitmapView v = Selected();
    const uint8_t bgr[3] = {static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                            static_cast<uint8_t>(color)};
    for (int32_t y = 0; y < v.height; ++y) {
      for (int32_t x = 0; x < v.width; ++x) {
        const uint8_t* p = v.pixels + y * v.stride + x * 3;
        if (p[0] != bgr[0] || p[1] != bgr[1] || p[2] != bgr[2]) {
          return ::testing::AssertionFailure() << "pixel " << x << "," << y;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  SignPadDevice device_;
  ZzDeviceContext* dc_ = nullptr;
  ZzBitmapView stock_{};
};

class SurfaceStrideTest : public SurfaceTest,
                          public ::testing::WithParamInterface<std::pair<int32_t, int32_t>> {};

TEST_P(SurfaceStrideTest, RowsArePaddedAndRowZeroIsTheTopRow) {
  const auto [width, stride] = GetParam();
  const int32_t height = 3;
  Prepare(width, height, 0x00112233);
  device_.CreateSurface();
  ASSERT_EQ(device_.surfaceReady, 1u);
  const ZzBitmapView v = Selected();
  EXPECT_EQ(v.width, width);
  EXPECT_EQ(v.height, height);
  EXPECT_EQ(v.stride, stride);
  EXPECT_EQ(v.bitsPerPixel, 24);
  EXPECT_EQ(v.bottomUp, 1);
  const auto& rows = device_.drawTarget.rows;
  EXPECT_EQ(rows.width(), static_cast<unsigned>(width));
  EXPECT_EQ(rows.height(), static_cast<unsigned>(height));
  EXPECT_EQ(rows.stride(), -stride);
  // Bottom-up memory: the top row of the picture is the last row in memory.
  EXPECT_EQ(rows.row_ptr(0), v.pixels + (height - 1) * stride);
  EXPECT_EQ(rows.row_ptr(height - 1), v.pixels);
  EXPECT_TRUE(AllPixels(0x00112233));
}

INSTANTIATE_TEST_SUITE_P(Widths, SurfaceStrideTest,
                         ::testing::Values(std::pair{1, 4}, std::pair{5, 16},
                                           std::pair{100, 300}));

TEST_F(SurfaceTest, FillBackgroundPaintsTheWholeSurfaceAndKeepsTheBrush) {
  Prepare(7, 4, 0x00FFFFFF);
  device_.CreateSurface();
  ASSERT_EQ(device_.surfaceReady, 1u);
  platform::GdiObject* brush = device_.backgroundBrush;
  ASSERT_NE(brush, nullptr);
  uint8_t* top = device_.drawTarget.rows.row_ptr(0);
  top[0] = top[1] = top[2] = 0;
  EXPECT_FALSE(AllPixels(0x00FFFFFF));
  device_.FillBackground();
  EXPECT_TRUE(AllPixels(0x00FFFFFF));
  EXPECT_EQ(device_.backgroundBrush, brush);
}

TEST_F(SurfaceTest, ReleasePutsTheHostBitmapBackAndDeletesBitmapAndBrush) {
  Prepare(8, 8, 0x00FFFFFF);
  device_.CreateSurface();
  ASSERT_EQ(device_.surfaceReady, 1u);
  EXPECT_NE(Selected().pixels, stock_.pixels);
  device_.ReleaseResources();
  EXPECT_EQ(device_.surfaceReady, 0u);
  EXPECT_EQ(device_.surfaceBitmap, nullptr);
  EXPECT_EQ(device_.backgroundBrush, nullptr);
  EXPECT_EQ(device_.previousBitmap, nullptr);
  EXPECT_EQ(device_.drawTarget.rows.buf(), nullptr);
  const ZzBitmapView back = Selected();
  EXPECT_EQ(back.pixels, stock_.pixels);
  EXPECT_EQ(back.width, stock_.width);
  EXPECT_EQ(back.height, stock_.height);

  // A new start makes its surface afresh.
  Prepare(3, 2, 0x000000FF);
  device_.CreateSurface();
  ASSERT_EQ(device_.surfaceReady, 1u);
  EXPECT_EQ(Selected().width, 3);
  EXPECT_TRUE(AllPixels(0x000000FF));
}

TEST_F(SurfaceTest, NoDeviceContextOrNoPixelsGivesNoSurface) {
  device_.clientWidth = 10;
  device_.clientHeight = 10;
  device_.CreateSurface();
  EXPECT_EQ(device_.surfaceReady, 0u);
  EXPECT_EQ(device_.surfaceBitmap, nullptr);

  Prepare(0, 10, 0x00FFFFFF);
  device_.CreateSurface();
  EXPECT_EQ(device_.surfaceReady, 0u);
  EXPECT_EQ(device_.surfaceBitmap, nullptr);
  EXPECT_EQ(Selected().pixels, stock_.pixels) << "nothing selected into the host's context";
}

TEST(SignPadDeviceTest, GetUpdateRectCopiesWithoutResetting) {
  SignPadDevice d;
  d.updateRect = {1, 2, 30, 40};
  d.changed = 1;
  platform::Rect r{};
  EXPECT_EQ(d.GetUpdateRect(&r), 1u);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(d.GetUpdateRect(&r), 1u);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.bottom, 40);
  EXPECT_EQ(d.GetUpdateRect(nullptr), 1u);
}

}  // namespace
}  // namespace zz::device
