// One opened HID interface and the discovery that finds the pad among the present interfaces.
#pragma once

#include <cstdint>

#include "platform/hid.h"

namespace zz::device {

inline constexpr uint16_t kPadVendorId = 0x5A17;
inline constexpr uint16_t kPadProductId = 0x3C02;
inline constexpr uint32_t kHidpStatusSuccess = 0x00110000;

// One per button capability and one per usage of a value capability.
struct HidUsageEntry {
  uint8_t isButton;
  uint16_t usagePage;
  uint32_t status;
  uint32_t reportId;
  uint32_t usageMin;  // a value entry's one usage
  uint32_t usageMax;
  uint32_t maxUsages;
  uint16_t* usages;  // owned by a button entry: maxUsages zero-filled usages
};

// Everything that belongs to one opened interface. A cleared record (all zero) holds nothing;
// after CloseHidDevice every pointer is null and the handle is InvalidDevice().
struct HidDeviceRecord {
  char* path;
  platform::hid::DeviceHandle handle;
  uint32_t readAccess;
  uint32_t writeAccess;
  uint32_t overlapped;
  uint32_t exclusive;
  platform::hid::PreparsedData* preparsedData;
  platform::hid::Caps capabilities;
  platform::hid::Attributes attributes;

  uint8_t* inputReport;
  HidUsageEntry* inputEntries;
  uint32_t inputEntryCount;
  platform::hid::ButtonCaps* inputButtons;
  platform::hid::ValueCaps* inputValues;

  uint8_t* outputReport;
  HidUsageEntry* outputEntries;
  uint32_t outputEntryCount;
  platform::hid::ButtonCaps* outputButtons;
  platform::hid::ValueCaps* outputValues;

  uint8_t* featureReport;
  HidUsageEntry* featureEntries;
  uint32_t featureEntryCount;
  platform::hid::ButtonCaps* featureButtons;
  platform::hid::ValueCaps* featureValues;
};

// 1 when the pad was found: the record then holds it open with read and write access, shared,
// overlapped when the flag is nonzero. 0 otherwise, with nothing held.
uint8_t FindPad(uint32_t overlapped, HidDeviceRecord* record);
uint8_t OpenHidDevice(const char* path, uint32_t read, uint32_t write, uint32_t overlapped,
                      uint32_t exclusive, HidDeviceRecord* record);
uint8_t ReadHidCaps(HidDeviceRecord* record);
// Releases everything the record holds; safe to call again.
void CloseHidDevice(HidDeviceRecord* record);
// Opens every present interface without read or write access. The array is new[]-allocated and
// owned by the caller, who closes it with CloseHidDevices and then delete[]s it.
uint8_t ListPads(HidDeviceRecord** records, uint32_t* count);
void CloseHidDevices(HidDeviceRecord* records, uint32_t count);

inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusInvalidArgument = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kStatusInsufficientBuffer = static_cast<int32_t>(0x8007007A);
inline constexpr int32_t kStatusArithmeticOverflow = static_cast<int32_t>(0x80070216);
int32_t SafeStringCopy(char* destination, uint32_t capacity, const char* source);
int32_t AddU32Safe(uint32_t a, uint32_t b, uint32_t* sum);

}  // namespace zz::device
