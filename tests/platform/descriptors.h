// Report descriptors of real kinds of devices, for the parser and the backends.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

namespace zz::platform::hid::testing {

// The boot keyboard every keyboard offers: modifier bits, a reserved byte, six key codes in;
// five LED bits and padding out.
inline const std::vector<uint8_t> kBootKeyboard = {
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x06,  // Usage (Keyboard)
    0xA1, 0x01,  // Collection (Application)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0xE0,  //   Usage Minimum (Left Control)
    0x29, 0xE7,  //   Usage Maximum (Right GUI)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x01,  //   Logical Maximum (1)
    0x75, 0x01,  //   Report Size (1)
    0x95, 0x08,  //   Report Count (8)
    0x81, 0x02,  //   Input (Data, Variable, Absolute)
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x08,  //   Report Size (8)
    0x81, 0x01,  //   Input (Constant): reserved byte
    0x95, 0x05,  //   Report Count (5)
    0x75, 0x01,  //   Report Size (1)
    0x05, 0x08,  //   Usage Page (LEDs)
    0x19, 0x01,  //   Usage Minimum (Num Lock)
    0x29, 0x05,  //   Usage Maximum (Kana)
    0x91, 0x02,  //   Output (Data, Variable, Absolute)
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x03,  //   Report Size (3)
    0x91, 0x01,  //   Output (Constant): padding
    0x95, 0x06,  //   Report Count (6)
    0x75, 0x08,  //   Report Size (8)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x65,  //   Logical Maximum (101)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0x00,  //   Usage Minimum (0)
    0x29, 0x65,  //   Usage Maximum (101)
    0x81, 0x00,  //   Input (Data, Array)
    0xC0,        // End Collection
};

// A pen tablet: tip, barrel, eraser, invert and in-range bits, X and Y in a pushed unit state,
// pressure, two signed tilts, and a feature report with the largest contact count.
inline const std::vector<uint8_t> kPenDigitizer = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x02,        // Usage (Pen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x20,        //   Usage (Stylus)
    0xA1, 0x00,        //   Collection (Physical)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x09, 0x44,        //     Usage (Barrel Switch)
    0x09, 0x45,        //     Usage (Eraser)
    0x09, 0x3C,        //     Usage (Invert)
    0x09, 0x32,        //     Usage (In Range)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x05,        //     Report Count (5)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x95, 0x03,        //     Report Count (3)
    0x81, 0x03,        //     Input (Constant, Variable): padding
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x01,        //     Report Count (1)
    0xA4,              //     Push
    0x55, 0x0D,        //       Unit Exponent (-3)
    0x65, 0x13,        //       Unit (Inch)
    0x35, 0x00,        //       Physical Minimum (0)
    0x46, 0x50, 0x46,  //       Physical Maximum (18000)
    0x26, 0x50, 0x46,  //       Logical Maximum (18000)
    0x09, 0x30,        //       Usage (X)
    0x81, 0x02,        //       Input (Data, Variable, Absolute)
    0x46, 0x2C, 0x2B,  //       Physical Maximum (11052)
    0x26, 0x2C, 0x2B,  //       Logical Maximum (11052)
    0x09, 0x31,        //       Usage (Y)
    0x81, 0x02,        //       Input (Data, Variable, Absolute)
    0xB4,              //     Pop
    0x05, 0x0D,        //     Usage Page (Digitizer)
    0x09, 0x30,        //     Usage (Tip Pressure)
    0x26, 0xFF, 0x07,  //     Logical Maximum (2047)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x02,        //     Report Count (2)
    0x15, 0x81,        //     Logical Minimum (-127)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x09, 0x3D,        //     Usage (X Tilt)
    0x09, 0x3E,        //     Usage (Y Tilt)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0xC0,              //   End Collection
    0x85, 0x03,        //   Report ID (3)
    0x09, 0x55,        //   Usage (Contact Count Maximum)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x0A,        //   Logical Maximum (10)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x01,        //   Report Count (1)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// A vendor-defined signature pad: one input report of sample bytes, output report 6 for its
// screen, and the feature reports of its protocol, all bytes of usage 1 on page 0xFF00.
inline std::vector<uint8_t> PadDescriptor(uint8_t inputId = 1, uint8_t inputCount = 10) {
  std::vector<uint8_t> d = {
      0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
  };
  const auto report = [&](uint8_t id, uint8_t count, uint8_t main) {
    // Report ID, Report Count, Usage (1), then Input (0x81), Output (0x91) or Feature (0xB1)
    // (Data, Variable, Absolute).
    // Byte by byte: g++ 12 at -O3 sees a false out-of-bounds copy in vector::insert of a list.
    for (uint8_t b : {uint8_t{0x85}, id, uint8_t{0x95}, count, uint8_t{0x09}, uint8_t{0x01}, main,
                      uint8_t{0x02}}) {
      d.push_back(b);
    }
  };
  report(inputId, inputCount, 0x81);
  report(6, 64, 0x91);
  const uint8_t features[][2] = {{2, 63}, {3, 32}, {4, 32}, {5, 8},
                                 {7, 10}, {8, 16}, {9, 63}, {16, 10}};
  for (const auto& f : features) report(f[0], f[1], 0xB1);
  d.push_back(0xC0);  // End Collection
  return d;
}

// A vendor-defined device without report IDs: 8 input bytes, 8 output bytes.
inline const std::vector<uint8_t> kUnnumberedVendor = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// A keyboard with a vendor channel beside it, as composite devices have: the boot keyboard's
// reports as report 1, then a vendor collection with input report 3 (63 bytes), output report 6
// (63 bytes) and feature report 5 (8 bytes).
inline std::vector<uint8_t> KeyboardAndVendor() {
  std::vector<uint8_t> d(kBootKeyboard.begin(), kBootKeyboard.begin() + 6);
  for (uint8_t b : {uint8_t{0x85}, uint8_t{0x01}}) d.push_back(b);  // Report ID (1)
  d.insert(d.end(), kBootKeyboard.begin() + 6, kBootKeyboard.end());
  const uint8_t vendor[] = {
      0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x85, 0x03,        //   Report ID (3)
      0x95, 0x3F,        //   Report Count (63)
      0x09, 0x01,        //   Usage (1)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0x85, 0x06,        //   Report ID (6)
      0x09, 0x01,        //   Usage (1)
      0x91, 0x02,        //   Output (Data, Variable, Absolute)
      0x85, 0x05,        //   Report ID (5)
      0x95, 0x08,        //   Report Count (8)
      0x09, 0x01,        //   Usage (1)
      0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
  d.insert(d.end(), std::begin(vendor), std::end(vendor));
  return d;
}

// A pen collection with report 2: tip switch, seven bits of padding, 16-bit X and Y. Put before
// a pad's own collection, it is what the platform keeps for itself.
inline const std::vector<uint8_t> kPenCollection = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x02,        // Usage (Pen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x42,        //   Usage (Tip Switch)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x07,        //   Report Count (7)
    0x81, 0x03,        //   Input (Constant, Variable): padding
    0x05, 0x01,        //   Usage Page (Generic Desktop)
    0x26, 0xFF, 0x7F,  //   Logical Maximum (32767)
    0x75, 0x10,        //   Report Size (16)
    0x95, 0x01,        //   Report Count (1)
    0x09, 0x30,        //   Usage (X)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x31,        //   Usage (Y)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// The pen collection, then the descriptor behind it.
inline std::vector<uint8_t> PenBefore(const std::vector<uint8_t>& descriptor) {
  std::vector<uint8_t> d = kPenCollection;
  d.insert(d.end(), descriptor.begin(), descriptor.end());
  return d;
}

}  // namespace zz::platform::hid::testing
