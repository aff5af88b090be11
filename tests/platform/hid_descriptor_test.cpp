/*
 * Feeds HID report descriptors to the parser as byte strings and compares the capabilities it
 * gives with values worked out from those bytes. Many tests go through ParseAll, which parses,
 * asks for the counts, sizes its vectors by them and reads the capabilities back for each kind of
 * report. Others call the parser directly, for descriptors with several top-level collections, for
 * copies into a buffer that is too small, and for malformed, cut or random bytes. InCollection
 * supplies the frame around a few items, so that a case spells out only what it is about. The
 * tests share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "tests/platform/descriptors.h"

namespace zz::platform::hid {
namespace {

using testing::kBootKeyboard;
using testing::kPenDigitizer;
using testing::PadDescriptor;

// A null result means the descriptor was refused. Without a third argument, the collection index,
// this reads back a descriptor's default collection; ParseCollections is used where there are
// several.
std::unique_ptr<PreparsedData> Parse(const std::vector<uint8_t>& d) {
  return ParseReportDescriptor(d.data(), d.size());
}

// The arrays are indexed by report kind in the order input, output, feature, the order of kIn,
// kOut and kFeat below. ParseAll casts the same index to ReportKind, so these must stay in step.
struct Parsed {
  Caps caps;
  std::vector<ButtonCaps> buttons[3];
  std::vector<ValueCaps> values[3];
};

// Parses and reads every capability back through the public calls.
Parsed ParseAll(const std::vector<uint8_t>& d) {
  Parsed p;
  auto data = Parse(d);
  EXPECT_TRUE(data);
  // Assertions that return early need a void function, so a refused descriptor is recorded as a
  // failure here and an empty result is handed back. Callers therefore check the vector sizes with
  // ASSERT before indexing.
  if (!data) return p;
  EXPECT_TRUE(GetCaps(*data, &p.caps));
  const uint16_t buttonCounts[] = {p.caps.numberInputButtonCaps, p.caps.numberOutputButtonCaps,
                                   p.caps.numberFeatureButtonCaps};
  const uint16_t valueCounts[] = {p.caps.numberInputValueCaps, p.caps.numberOutputValueCaps,
                                  p.caps.numberFeatureValueCaps};
  for (int k = 0; k < 3; ++k) {
    const auto kind = static_cast<ReportKind>(k);
    // The count goes both ways: on entry it is the room in the array, on return the number
    // written. A kind with no capabilities passes 0 along with the data pointer of an empty
    // vector.
    uint16_t n = buttonCounts[k];
    p.buttons[k].resize(n);
    EXPECT_TRUE(GetButtonCaps(kind, p.buttons[k].data(), &n, *data));
    EXPECT_EQ(n, buttonCounts[k]);
    n = valueCounts[k];
    p.values[k].resize(n);
    EXPECT_TRUE(GetValueCaps(kind, p.values[k].data(), &n, *data));
    EXPECT_EQ(n, valueCounts[k]);
  }
  return p;
}

constexpr int kIn = 0, kOut = 1, kFeat = 2;

TEST(ReportDescriptor, PadGivesTheReportsTheDeviceCodeReads) {
  const Parsed p = ParseAll(PadDescriptor());
  EXPECT_EQ(p.caps.usagePage, 0xFF00);
  EXPECT_EQ(p.caps.usage, 1);
  // Lengths count the report ID byte: 1 + 10 here and 1 + 64 for output. The feature length is
  // that of the longest report, 1 + 63 from reports 2 and 9, not a sum over all of them.
  EXPECT_EQ(p.caps.inputReportByteLength, 11);
  EXPECT_EQ(p.caps.outputReportByteLength, 65);
  EXPECT_EQ(p.caps.featureReportByteLength, 64);
  EXPECT_EQ(p.caps.numberLinkCollectionNodes, 1);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(p.buttons[k].empty());

  // A single usage covers all ten bytes, so they make one capability with a count of 10 and not
  // ten capabilities.
  ASSERT_EQ(p.values[kIn].size(), 1u);
  EXPECT_EQ(p.values[kIn][0].reportId, 1);
  EXPECT_EQ(p.values[kIn][0].reportCount, 10);
  EXPECT_EQ(p.values[kIn][0].reportSize, 8);
  EXPECT_EQ(p.values[kIn][0].usagePage, 0xFF00);
  EXPECT_FALSE(p.values[kIn][0].isRange);
  // Without a range, both bounds hold the one usage, so code that reads only the minimum or only
  // the maximum still gets it right.
  EXPECT_EQ(p.values[kIn][0].usageMin, 1);
  EXPECT_EQ(p.values[kIn][0].usageMax, 1);
  EXPECT_EQ(p.values[kIn][0].logicalMax, 255);
  ASSERT_EQ(p.values[kOut].size(), 1u);
  EXPECT_EQ(p.values[kOut][0].reportId, 6);
  EXPECT_EQ(p.values[kOut][0].reportCount, 64);

  // Pairs of report ID and data bytes, ID not counted. The capabilities must come back in this
  // order.
  const std::pair<int, int> features[] = {{2, 63}, {3, 32}, {4, 32}, {5, 8},
                                          {7, 10}, {8, 16}, {9, 63}, {16, 10}};
  ASSERT_EQ(p.values[kFeat].size(), std::size(features));
  for (size_t i = 0; i < std::size(features); ++i) {
    EXPECT_EQ(p.values[kFeat][i].reportId, features[i].first) << i;
    EXPECT_EQ(p.values[kFeat][i].reportCount, features[i].second) << i;
    EXPECT_EQ(p.values[kFeat][i].usagePage, 0xFF00) << i;
  }

  auto data = Parse(PadDescriptor());
  ASSERT_TRUE(data);
  // Page 0 asks about every page. The pad has values only, so there are no button usages to list.
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 0, *data), 0u);
}

TEST(ReportDescriptor, PadWithTheLongerSampleReport) {
  // The arguments are the input report's ID and its data bytes; the length is then 1 + 15 = 16.
  const Parsed p = ParseAll(PadDescriptor(11, 15));
  EXPECT_EQ(p.caps.inputReportByteLength, 16);
  ASSERT_EQ(p.values[kIn].size(), 1u);
  EXPECT_EQ(p.values[kIn][0].reportId, 11);
  EXPECT_EQ(p.values[kIn][0].reportCount, 15);
}

TEST(ReportDescriptor, BootKeyboard) {
  const Parsed p = ParseAll(kBootKeyboard);
  EXPECT_EQ(p.caps.usagePage, 1);
  EXPECT_EQ(p.caps.usage, 6);
  // The length has room for an ID byte even when the descriptor declares none, so 8 data bytes
  // give 9.
  EXPECT_EQ(p.caps.inputReportByteLength, 9);   // 8 bytes, no report ID in the data
  EXPECT_EQ(p.caps.outputReportByteLength, 2);  // 5 LED bits and 3 of padding
  EXPECT_EQ(p.caps.featureReportByteLength, 0);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(p.values[k].empty());

  ASSERT_EQ(p.buttons[kIn].size(), 2u);  // the padding byte gives none
  const ButtonCaps& mods = p.buttons[kIn][0];
  EXPECT_EQ(mods.usagePage, 7);
  EXPECT_TRUE(mods.isRange);
  EXPECT_EQ(mods.usageMin, 0xE0);
  EXPECT_EQ(mods.usageMax, 0xE7);
  // The modifiers are a variable field: usages 0xE0 to 0xE7 share one capability, with one bit for
  // each of the eight.
  EXPECT_EQ(mods.reportCount, 8);
  EXPECT_EQ(mods.reportId, 0);
  const ButtonCaps& keys = p.buttons[kIn][1];
  EXPECT_TRUE(keys.isRange);
  EXPECT_EQ(keys.usageMin, 0);
  EXPECT_EQ(keys.usageMax, 0x65);
  // In an array the count is the number of slots, not of usages: any 6 of the keys from 0 to 0x65
  // can be reported at a time.
  EXPECT_EQ(keys.reportCount, 6);
  EXPECT_EQ(keys.bitField, 0);  // an array
  ASSERT_EQ(p.buttons[kOut].size(), 1u);
  EXPECT_EQ(p.buttons[kOut][0].usagePage, 8);
  EXPECT_EQ(p.buttons[kOut][0].usageMin, 1);
  EXPECT_EQ(p.buttons[kOut][0].usageMax, 5);

  auto data = Parse(kBootKeyboard);
  ASSERT_TRUE(data);
  // The most usages that can be on at once: 8 modifier bits plus 6 array slots make 14, not the
  // size of the key range.
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 7, *data), 14u);
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 0, *data), 14u);
  // Page 8 holds the LEDs, which are output only, so asking for them among the inputs gives 0.
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 8, *data), 0u);
  EXPECT_EQ(MaxUsageListLength(ReportKind::Output, 8, *data), 5u);
  EXPECT_EQ(MaxUsageListLength(ReportKind::Feature, 0, *data), 0u);
}

TEST(ReportDescriptor, PenDigitizer) {
  const Parsed p = ParseAll(kPenDigitizer);
  EXPECT_EQ(p.caps.usagePage, 0x0D);
  EXPECT_EQ(p.caps.usage, 2);
  // One node is the top-level collection, numbered 0, and the other is the collection nested in
  // it, numbered 1. The linkCollection checks below tell which of them a field was declared in.
  EXPECT_EQ(p.caps.numberLinkCollectionNodes, 2);
  EXPECT_EQ(p.caps.inputReportByteLength, 10);
  EXPECT_EQ(p.caps.outputReportByteLength, 0);
  EXPECT_EQ(p.caps.featureReportByteLength, 2);

  // Listed as the capabilities must come back, which is not in numeric order: the parser must not
  // sort them. Each switch has a capability of its own, with a count of 1.
  const uint16_t switches[] = {0x42, 0x44, 0x45, 0x3C, 0x32};
  ASSERT_EQ(p.buttons[kIn].size(), std::size(switches));
  for (size_t i = 0; i < std::size(switches); ++i) {
    const ButtonCaps& b = p.buttons[kIn][i];
    EXPECT_EQ(b.usagePage, 0x0D) << i;
    EXPECT_FALSE(b.isRange) << i;
    EXPECT_EQ(b.usageMin, switches[i]) << i;
    EXPECT_EQ(b.usageMax, switches[i]) << i;
    EXPECT_EQ(b.reportId, 2) << i;
    EXPECT_EQ(b.reportCount, 1) << i;
    EXPECT_EQ(b.linkCollection, 1) << i;
  }

  ASSERT_EQ(p.values[kIn].size(), 5u);
  const ValueCaps& x = p.values[kIn][0];
  EXPECT_EQ(x.usagePage, 1);
  EXPECT_EQ(x.usageMin, 0x30);
  EXPECT_EQ(x.reportSize, 16);
  EXPECT_EQ(x.logicalMax, 18000);
  EXPECT_EQ(x.physicalMax, 18000);
  EXPECT_EQ(x.units, 0x13u);
  // The exponent is kept as it is coded. In HID's four-bit form 0x0D means -3, and the conversion
  // is left to whoever uses the value.
  EXPECT_EQ(x.unitsExp, 0x0Du);
  EXPECT_EQ(x.linkCollection, 1);
  EXPECT_EQ(p.values[kIn][1].usageMin, 0x31);
  EXPECT_EQ(p.values[kIn][1].logicalMax, 11052);
  EXPECT_EQ(p.values[kIn][1].units, 0x13u);
  // Pop restored the state from before the push: no unit, the switches' logical range.
  const ValueCaps& pressure = p.values[kIn][2];
  EXPECT_EQ(pressure.usagePage, 0x0D);
  EXPECT_EQ(pressure.usageMin, 0x30);
  EXPECT_EQ(pressure.logicalMax, 2047);
  EXPECT_EQ(pressure.physicalMax, 0);
  EXPECT_EQ(pressure.units, 0u);
  // The two tilts follow the pressure: index 3 is usage 0x3D and index 4 is 0x3E. Their minimum of
  // -127 shows that logical limits are read as signed numbers.
  for (int i : {3, 4}) {
    const ValueCaps& tilt = p.values[kIn][static_cast<size_t>(i)];
    EXPECT_EQ(tilt.usageMin, 0x3D + i - 3);
    EXPECT_EQ(tilt.reportSize, 8);
    EXPECT_EQ(tilt.reportCount, 1);
    EXPECT_EQ(tilt.logicalMin, -127);
    EXPECT_EQ(tilt.logicalMax, 127);
  }
  ASSERT_EQ(p.values[kFeat].size(), 1u);
  EXPECT_EQ(p.values[kFeat][0].reportId, 3);
  EXPECT_EQ(p.values[kFeat][0].usageMin, 0x55);
  // The feature report belongs to the outer collection, unlike the inputs in node 1.
  EXPECT_EQ(p.values[kFeat][0].linkCollection, 0);

  auto data = Parse(kPenDigitizer);
  ASSERT_TRUE(data);
  // Five switches of one bit each can all be on together. Page 1 holds only X and Y here, which
  // are values, so the next query gives 0.
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 0x0D, *data), 5u);
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 1, *data), 0u);
}

// Wraps items in an application collection of the vendor page.
std::vector<uint8_t> InCollection(const std::vector<uint8_t>& items) {
  // Usage Page 0xFF00, Usage 1, Collection (Application). The items put inside thus start out on
  // page 0xFF00, while usage 1 is used up by the collection and does not carry over to their first
  // field.
  static const uint8_t kHead[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
  std::vector<uint8_t> d(std::size(kHead) + items.size() + 1);
  std::copy(std::begin(kHead), std::end(kHead), d.begin());
  std::copy(items.begin(), items.end(), d.begin() + std::size(kHead));
  // The end of the collection. Items that open collections of their own must close them too.
  d.back() = 0xC0;
  return d;
}

TEST(ReportDescriptor, RangesExtendedUsagesAndRepeatedLastUsage) {
  const Parsed p = ParseAll(InCollection({
      0x75, 0x08, 0x95, 0x06,  // Report Size (8), Report Count (6)
      0x1A, 0x10, 0x00,        // Usage Minimum (0x10)
      0x2A, 0x13, 0x00,        // Usage Maximum (0x13)
      0x0B, 0x21, 0x00, 0x0D, 0x00,  // Usage (Digitizer: 0x21), extended
      0x81, 0x02,              // Input: a range of 4 fields, then 0x21 for the last 2
      0xFE, 0x02, 0x77, 0xAA, 0xBB,  // a long item, skipped
      0x95, 0x03, 0x09, 0x05, 0x09, 0x06,  // Report Count (3), Usages 5, 6
      0xB1, 0x02,              // Feature: 5 once, 6 twice
      0x15, 0x00, 0x25, 0xFF,  // Logical Min 0, Logical Max 0xFF (one byte)
      0x95, 0x01,
      0xA9, 0x01, 0x09, 0x07, 0x09, 0x08, 0xA9, 0x00,  // a delimiter set: 7 stands for it
      0x91, 0x02,              // Output
  }));
  // Six fields make two capabilities: the range 0x10 to 0x13 takes the first four, and the
  // extended usage, being the last, is repeated over the remaining two.
  ASSERT_EQ(p.values[kIn].size(), 2u);
  EXPECT_TRUE(p.values[kIn][0].isRange);
  EXPECT_EQ(p.values[kIn][0].usageMin, 0x10);
  EXPECT_EQ(p.values[kIn][0].usageMax, 0x13);
  EXPECT_EQ(p.values[kIn][0].reportCount, 4);
  EXPECT_EQ(p.values[kIn][0].usagePage, 0xFF00);
  // An extended usage carries its page in its upper 16 bits, so it is not affected by the current
  // page 0xFF00.
  EXPECT_EQ(p.values[kIn][1].usagePage, 0x0D);
  EXPECT_EQ(p.values[kIn][1].usageMin, 0x21);
  EXPECT_EQ(p.values[kIn][1].reportCount, 2);
  ASSERT_EQ(p.values[kFeat].size(), 2u);
  EXPECT_EQ(p.values[kFeat][0].reportCount, 1);
  EXPECT_EQ(p.values[kFeat][1].usageMin, 6);
  EXPECT_EQ(p.values[kFeat][1].reportCount, 2);
  ASSERT_EQ(p.values[kOut].size(), 1u);
  EXPECT_EQ(p.values[kOut][0].usageMin, 7);
  // One byte of 0xFF could be read as -1. As the logical minimum is 0, it must be taken as 255, or
  // the range would run backwards.
  EXPECT_EQ(p.values[kOut][0].logicalMax, 255);
  // The ID byte plus 6, 3 and 1 data bytes in turn. The long item between the fields must add
  // nothing.
  EXPECT_EQ(p.caps.inputReportByteLength, 7);
  EXPECT_EQ(p.caps.featureReportByteLength, 4);
  EXPECT_EQ(p.caps.outputReportByteLength, 2);
}

TEST(ReportDescriptor, ShortUsagesTakeTheLastUsagePageBeforeTheirMainItem) {
  // A boot mouse whose Usage items come before the Usage Page they belong to.
  const Parsed mouse = ParseAll({
      0x09, 0x02,              // Usage (Mouse), read while no page is declared
      0x05, 0x01,              // Usage Page (Generic Desktop)
      0xA1, 0x01,              // Collection (Application)
      0x09, 0x01,              //   Usage (Pointer)
      0xA1, 0x00,              //   Collection (Physical)
      0x19, 0x01, 0x29, 0x03,  //     Usage Minimum (1), Usage Maximum (3), still Generic Desktop
      0x05, 0x09,              //     Usage Page (Button)
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x03,
      0x81, 0x02,              //     Input: buttons 1 to 3
      0x75, 0x05, 0x95, 0x01, 0x81, 0x01,  // padding
      0x09, 0x30, 0x09, 0x31,  //     Usage (X), Usage (Y), while the page is still Button
      0x05, 0x01,              //     Usage Page (Generic Desktop)
      0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02,
      0x81, 0x06,              //     Input (Data, Variable, Relative)
      0xC0, 0xC0,
  });
  // The collection's usage was read while no page was set, and it still has to get the page
  // declared just before the collection item.
  EXPECT_EQ(mouse.caps.usagePage, 1);
  EXPECT_EQ(mouse.caps.usage, 2);
  // Three buttons in one range, now on the Button page. The five bits of constant padding have no
  // usage and give no capability.
  ASSERT_EQ(mouse.buttons[kIn].size(), 1u);
  EXPECT_EQ(mouse.buttons[kIn][0].usagePage, 9);
  EXPECT_EQ(mouse.buttons[kIn][0].usageMin, 1);
  EXPECT_EQ(mouse.buttons[kIn][0].usageMax, 3);
  ASSERT_EQ(mouse.values[kIn].size(), 2u);
  // Two usages for two fields give a capability each, 0x30 for X and 0x31 for Y. Input 0x06 has
  // the relative bit set, hence isAbsolute is false.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(mouse.values[kIn][i].usagePage, 1) << i;
    EXPECT_EQ(mouse.values[kIn][i].usageMin, 0x30 + i) << i;
    EXPECT_FALSE(mouse.values[kIn][i].isAbsolute) << i;
  }

  // As in Linux's HID core: the page goes back from the last usage to the first one that was
  // read under it already, so that the usages before that keep their own; extended usages keep
  // theirs wherever they stand.
  const Parsed mixed = ParseAll(InCollection({
      0x05, 0x09, 0x09, 0x01,        // Usage Page (Button), Usage (Button 1)
      0x05, 0x01, 0x09, 0x30,        // Usage Page (Generic Desktop), Usage (X)
      0x05, 0x0D, 0x09, 0x30,        // Usage Page (Digitizer), Usage (0x30)
      0x0B, 0x38, 0x02, 0x0C, 0x00,  // Usage (Consumer: AC Pan), extended
      0x09, 0x31,                    // Usage (0x31), read under Digitizer
      0x05, 0x01,                    // Usage Page (Generic Desktop)
      0x75, 0x08, 0x95, 0x05, 0x81, 0x02,
  }));
  // Going back from the end with Generic Desktop as the last page: 0x31 becomes page 1, AC Pan is
  // extended and keeps 0x0C, and the 0x30 read under Digitizer becomes page 1. Then X is met,
  // which was read under page 1 already, so the walk stops there and Button 1 before it keeps page
  // 9.
  const std::pair<uint16_t, uint16_t> expected[] = {
      {9, 1}, {1, 0x30}, {1, 0x30}, {0x0C, 0x238}, {1, 0x31}};
  ASSERT_EQ(mixed.values[kIn].size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(mixed.values[kIn][i].usagePage, expected[i].first) << i;
    EXPECT_EQ(mixed.values[kIn][i].usageMin, expected[i].second) << i;
  }
}

TEST(ReportDescriptor, EachTopLevelCollectionIsParsedOnItsOwn) {
  // What each collection shows as an interface of its own.
  struct Expected {
    // The three report lengths include the ID byte: the vendor collection's input report of 63
    // data bytes appears as 64.
    uint16_t usagePage, usage, input, output, feature, inputButtons, inputValues;
    std::vector<uint8_t> inputIds;
  };
  // In the second descriptor the pen, with report 2, stands before the pad, with report 1, so the
  // collections must come back in the order of the descriptor and not of their report IDs.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<Expected> collections;
  } cases[] = {
      {"keyboard (report 1) and vendor (report 3 of 63 bytes)",
       testing::KeyboardAndVendor(),
       {{1, 6, 9, 2, 0, 2, 0, {1}}, {0xFF00, 1, 64, 64, 9, 0, 1, {3}}}},
      {"pen (report 2) before a pad (report 1 of 10 bytes)",
       testing::PenBefore(PadDescriptor()),
       {{0x0D, 2, 6, 0, 0, 1, 2, {2}}, {0xFF00, 1, 11, 65, 64, 0, 1, {1}}}},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseCollections(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(parsed.size(), c.collections.size()) << c.what;
    // Valid indexes run from 0 to the number of collections less one. The first index past them
    // gives null, which lets a caller stop there.
    EXPECT_EQ(ParseReportDescriptor(c.bytes.data(), c.bytes.size(), parsed.size()), nullptr);
    for (size_t i = 0; i < parsed.size(); ++i) {
      const Expected& e = c.collections[i];
      Caps caps;
      ASSERT_TRUE(GetCaps(*parsed[i], &caps));
      EXPECT_EQ(caps.usagePage, e.usagePage) << c.what << i;
      EXPECT_EQ(caps.usage, e.usage) << c.what << i;
      EXPECT_EQ(caps.inputReportByteLength, e.input) << c.what << i;
      EXPECT_EQ(caps.outputReportByteLength, e.output) << c.what << i;
      EXPECT_EQ(caps.featureReportByteLength, e.feature) << c.what << i;
      EXPECT_EQ(caps.numberInputButtonCaps, e.inputButtons) << c.what << i;
      EXPECT_EQ(caps.numberInputValueCaps, e.inputValues) << c.what << i;
      // Each collection counts only its own nodes, and its numbering starts again at 0. A count
      // over the whole descriptor would be 2.
      EXPECT_EQ(caps.numberLinkCollectionNodes, 1) << c.what << i;
      EXPECT_EQ(ReportIds(ReportKind::Input, *parsed[i]), e.inputIds) << c.what << i;
      // The capabilities are the collection's own, and so is their link collection numbering.
      std::vector<ValueCaps> values(caps.numberInputValueCaps);
      uint16_t n = caps.numberInputValueCaps;
      ASSERT_TRUE(GetValueCaps(ReportKind::Input, values.data(), &n, *parsed[i]));
      for (const ValueCaps& v : values) {
        // Each collection in the table has a single input report, so the first ID is the only one
        // its values may carry.
        EXPECT_EQ(v.reportId, e.inputIds.front()) << c.what << i;
        EXPECT_EQ(v.linkCollection, 0) << c.what << i;
      }
    }
  }
  const std::vector<uint8_t> d = testing::KeyboardAndVendor();
  const auto parsed = ParseCollections(d.data(), d.size());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 7, *parsed[0]), 14u);
  // Page 0 asks for every page, but the vendor collection has values only. A 14 here would mean
  // that the keyboard's buttons had leaked into it.
  EXPECT_EQ(MaxUsageListLength(ReportKind::Input, 0, *parsed[1]), 0u);
  // The IDs are kept apart by kind: the collection's input report is 3, its output report 6 and
  // its feature report 5.
  EXPECT_EQ(ReportIds(ReportKind::Output, *parsed[1]), std::vector<uint8_t>{6});
  EXPECT_EQ(ReportIds(ReportKind::Feature, *parsed[1]), std::vector<uint8_t>{5});
  ValueCaps v;
  uint16_t n = 1;
  ASSERT_TRUE(GetValueCaps(ReportKind::Input, &v, &n, *parsed[1]));
  EXPECT_EQ(v.reportCount, 63);
}

TEST(ReportDescriptor, ReservedAndEmptyMainItemsAreIgnored) {
  // The numbered report behind each variant: input report 1 of two bytes of usage 1.
  const std::vector<uint8_t> report = {0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x09, 0x01, 0x81, 0x02};
  // Puts items before and after the report and wraps the lot. The first vector is taken by value,
  // since it is the one being built up.
  const auto with = [&](std::vector<uint8_t> before, std::vector<uint8_t> after = {}) {
    before.insert(before.end(), report.begin(), report.end());
    before.insert(before.end(), after.begin(), after.end());
    return InCollection(before);
  };
  std::vector<uint8_t> trailingZero = InCollection(report);
  trailingZero.push_back(0x00);  // a reserved main item after the last collection
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"trailing 0x00", trailingZero},
      {"reserved main item with usages", with({0x09, 0x05, 0xD0})},
      {"reserved main item with data", with({}, {0xD1, 0x07})},
      {"report count 0 before the first report ID", with({0x75, 0x08, 0x95, 0x00, 0x81, 0x02})},
      {"report size 0 before the first report ID", with({0x75, 0x00, 0x95, 0x04, 0xB1, 0x02})},
      {"report count 0 after it", with({}, {0x95, 0x00, 0x09, 0x07, 0x91, 0x02})},
      {"no data bits outside any collection",
       [&] {
         // The same items with a count of 1 are refused in MalformedGivesNull as a field outside
         // any collection. With a count of 0 they describe no data, so they must be ignored
         // instead.
         std::vector<uint8_t> d = {0x75, 0x08, 0x95, 0x00, 0x09, 0x01, 0x81, 0x02};
         const auto inner = InCollection(report);
         d.insert(d.end(), inner.begin(), inner.end());
         return d;
       }()},
  };
  for (const auto& c : cases) {
    const Parsed p = ParseAll(c.bytes);
    // Every variant must give the same result as the bare report. The empty fields before the
    // first report ID matter most: counted as fields, they would be an unnumbered report beside a
    // numbered one, which is refused.
    EXPECT_EQ(p.caps.inputReportByteLength, 3) << c.what;
    EXPECT_EQ(p.caps.outputReportByteLength, 0) << c.what;
    EXPECT_EQ(p.caps.featureReportByteLength, 0) << c.what;
    ASSERT_EQ(p.values[kIn].size(), 1u) << c.what;
    // An ignored main item still ends the usages gathered before it. If usage 5 of the
    // reserved-item case were kept, it would come first here instead of 1.
    EXPECT_EQ(p.values[kIn][0].usageMin, 1) << c.what;  // no usage carried over
    EXPECT_EQ(p.values[kIn][0].reportCount, 2) << c.what;
  }
}

TEST(ReportDescriptor, ConstantFieldsWithUsagesHaveCapabilities) {
  const Parsed p = ParseAll(InCollection({
      0x85, 0x01,
      0x75, 0x08, 0x95, 0x01, 0x09, 0x05, 0x81, 0x03,  // Input (Constant, Variable), usage 5
      0x75, 0x01, 0x09, 0x06, 0x81, 0x03,              // Input (Constant, Variable), one bit
      0x75, 0x07, 0x81, 0x03,                          // Input (Constant): padding
      0x75, 0x08, 0x19, 0x01, 0x29, 0x02, 0xB1, 0x01,  // Feature (Constant, Array)
  }));
  // One ID byte, one byte for usage 5, then one bit for usage 6 and seven of padding, which
  // together fill the last byte.
  EXPECT_EQ(p.caps.inputReportByteLength, 3);
  // A field's size and form decide between value and button: the variable field of 8 bits is a
  // value, the one of a single bit a button. The padding has no usage and gives neither.
  ASSERT_EQ(p.values[kIn].size(), 1u);
  EXPECT_EQ(p.values[kIn][0].usageMin, 5);
  EXPECT_EQ(p.values[kIn][0].bitField, 0x03);
  ASSERT_EQ(p.buttons[kIn].size(), 1u);
  EXPECT_EQ(p.buttons[kIn][0].usageMin, 6);
  EXPECT_EQ(p.buttons[kIn][0].bitField, 0x03);
  // An array counts as buttons even with 8-bit fields, because what it reports are usages and not
  // amounts.
  ASSERT_EQ(p.buttons[kFeat].size(), 1u);
  EXPECT_TRUE(p.buttons[kFeat][0].isRange);
  EXPECT_EQ(p.buttons[kFeat][0].usageMax, 2);
  EXPECT_EQ(p.buttons[kFeat][0].bitField, 0x01);
}

TEST(ReportDescriptor, CapsCopyNeedsRoomForAll) {
  auto data = Parse(PadDescriptor());
  ASSERT_TRUE(data);
  // The pad has exactly eight feature values, so room for seven is one too few and room for eight
  // just fits.
  ValueCaps caps[8];
  uint16_t n = 7;
  // A marker: a refused copy must leave the array untouched, not fill the seven entries there is
  // room for.
  caps[0].reportId = 99;
  EXPECT_FALSE(GetValueCaps(ReportKind::Feature, caps, &n, *data));
  EXPECT_EQ(caps[0].reportId, 99);
  n = 8;
  EXPECT_TRUE(GetValueCaps(ReportKind::Feature, caps, &n, *data));
  EXPECT_EQ(n, 8);
  n = 0;
  // Nothing is to be copied, so a null array with a count of 0 is a success. ParseAll depends on
  // this for the kinds a descriptor lacks.
  EXPECT_TRUE(GetButtonCaps(ReportKind::Input, nullptr, &n, *data));
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(GetValueCaps(ReportKind::Input, caps, nullptr, *data));
  EXPECT_FALSE(GetCaps(*data, nullptr));
}

TEST(ReportDescriptor, MalformedGivesNull) {
  // Each entry breaks the rule its label names. InCollection is used where the fault lies among
  // the items inside, so that the frame around them stays valid. In the case of size times count,
  // 65535 by 65535 is 4,294,836,225 bits, more than a signed 32-bit number holds. In the range
  // across pages, the upper halves of the extended usages name pages 1 and 2.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"truncated short item", {0x05}},
      {"truncated two-byte item", {0x05, 0x01, 0x06, 0x00}},
      {"truncated long item", InCollection({0xFE, 0x05, 0x10, 0x01})},
      {"long item without its header", {0xFE, 0x01}},
      {"pop without push", InCollection({0xB4})},
      {"end without collection", {0xC0}},
      {"collection left open", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}},
      {"no collection at all", {0x05, 0x01, 0x09, 0x02}},
      {"field outside any collection", {0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02}},
      {"report ID 0", InCollection({0x85, 0x00})},
      {"report ID above 255", InCollection({0x86, 0x00, 0x01})},
      {"numbered and unnumbered reports",
       InCollection({0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02})},
      {"usage maximum below minimum", InCollection({0x19, 0x05, 0x29, 0x04, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02})},
      {"range across usage pages",
       InCollection({0x1B, 1, 0, 1, 0, 0x2B, 2, 0, 2, 0, 0x75, 8, 0x95, 1, 0x81, 2})},
      {"field size beyond reason", InCollection({0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x95, 0x01, 0x81, 0x02})},
      {"report size times count overflows",
       InCollection({0x76, 0xFF, 0xFF, 0x96, 0xFF, 0xFF, 0x09, 0x01, 0x81, 0x02})},
      {"report longer than any device's", InCollection({0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02})},
      {"delimiter closed without open", InCollection({0xA9, 0x00})},
      {"delimiter left open at a main item",
       InCollection({0xA9, 0x01, 0x09, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseReportDescriptor(c.bytes.data(), c.bytes.size()), nullptr) << c.what;
  }
  // A null pointer must be refused whatever length comes with it, before any byte is read.
  EXPECT_EQ(ParseReportDescriptor(nullptr, 10), nullptr);

  std::vector<uint8_t> deepPush(40, 0xA4);
  EXPECT_EQ(Parse(InCollection(deepPush)), nullptr) << "push stack too deep";
  std::vector<uint8_t> deepNest;
  // The collections are properly closed by the 100 end items that follow, so their depth is the
  // only reason left to refuse them.
  for (int i = 0; i < 100; ++i) deepNest.insert(deepNest.end(), {0xA1, 0x00});
  deepNest.insert(deepNest.end(), 100, 0xC0);
  EXPECT_EQ(Parse(InCollection(deepNest)), nullptr) << "collections nested too deep";
}

TEST(ReportDescriptor, EveryCutOfARealDescriptorIsRefused) {
  for (const auto& d : {kBootKeyboard, kPenDigitizer, PadDescriptor()}) {
    // A cut may fall inside an item or between two. In the second case each item is whole, and
    // what must give it away is the collection that is still open. The empty input, n = 0, is
    // covered in MalformedGivesNull.
    for (size_t n = 1; n < d.size(); ++n) {
      // A heap copy of exactly n bytes, so that ASan sees any read past the cut.
      std::vector<uint8_t> cut(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(Parse(cut), nullptr) << n;
    }
  }
}

TEST(ReportDescriptor, RandomAndMutatedInputNeverCrashes) {
  // The seed is fixed so that a failure can be repeated. A different standard library may still
  // draw other numbers, since the distribution's method is not laid down by the standard.
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  const auto check = [](const std::vector<uint8_t>& d) {
    auto data = ParseReportDescriptor(d.data(), d.size());
    // Being refused is a fine outcome here. What is accepted, though, must be consistent: the
    // counts GetCaps gives have to be enough room for the copies below.
    if (!data) return;
    Caps caps;
    ASSERT_TRUE(GetCaps(*data, &caps));
    std::vector<ButtonCaps> b(caps.numberInputButtonCaps);
    uint16_t n = caps.numberInputButtonCaps;
    EXPECT_TRUE(GetButtonCaps(ReportKind::Input, b.data(), &n, *data));
    std::vector<ValueCaps> v(caps.numberFeatureValueCaps);
    n = caps.numberFeatureValueCaps;
    EXPECT_TRUE(GetValueCaps(ReportKind::Feature, v.data(), &n, *data));
    // The result is ignored, as no value is known for random bytes; the call only has to return.
    MaxUsageListLength(ReportKind::Output, 0, *data);
  };
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 1 to 64: a draw of 63 gives 64, and a draw of 64 wraps round to 1.
    std::vector<uint8_t> d(static_cast<size_t>(byte(rng)) % 64 + 1);
    for (auto& x : d) x = static_cast<uint8_t>(byte(rng));
    check(d);
  }
  // Purely random bytes seldom form a whole descriptor. Changing a few bytes of a valid one gets
  // further into the parser.
  for (const auto& base : {kBootKeyboard, kPenDigitizer, PadDescriptor()}) {
    for (int i = 0; i < 5000; ++i) {
      // Each round starts from a fresh copy, so changes do not pile up. The same position may be
      // drawn twice, so at most three bytes differ from the base.
      std::vector<uint8_t> d = base;
      for (int k = 0; k < 3; ++k) d[static_cast<size_t>(byte(rng)) % d.size()] = static_cast<uint8_t>(byte(rng));
      check(d);
    }
  }
}

}  // namespace
}  // namespace zz::platform::hid
