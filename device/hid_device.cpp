#include "device/hid_device.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace zz::device {
namespace hid = platform::hid;

namespace {

constexpr uint32_t kMaxStringCapacity = 0x7FFFFFFF;
constexpr uint32_t kMaxStringCopy = 0x7FFFFFFE;
constexpr uint32_t kFirstListRoom = 8;
// What the usage tables of one report kind may take. A real device needs kilobytes; a descriptor
// of a few kilobytes can ask for hundreds of megabytes, and is refused instead.
constexpr uint64_t kMaxTableBytes = uint64_t{16} << 20;

// The tables of one report kind inside a record.
struct KindTables {
  hid::ReportKind kind;
  uint16_t reportByteLength;
  uint16_t buttonCount;
  uint16_t valueCount;
  uint8_t*& report;
  HidUsageEntry*& entries;
  uint32_t& entryCount;
  hid::ButtonCaps*& buttons;
  hid::ValueCaps*& values;
};

KindTables Tables(HidDeviceRecord* r, hid::ReportKind kind) {
  const hid::Caps& c = r->capabilities;
  switch (kind) {
    case hid::ReportKind::Input:
      return {kind,           c.inputReportByteLength, c.numberInputButtonCaps,
              c.numberInputValueCaps, r->inputReport,  r->inputEntries,
              r->inputEntryCount,     r->inputButtons, r->inputValues};
    case hid::ReportKind::Output:
      return {kind,            c.outputReportByteLength, c.numberOutputButtonCaps,
              c.numberOutputValueCaps, r->outputReport,  r->outputEntries,
              r->outputEntryCount,     r->outputButtons, r->outputValues};
    case hid::ReportKind::Feature:
    default:
      return {kind,             c.featureReportByteLength, c.numberFeatureButtonCaps,
              c.numberFeatureValueCaps, r->featureReport,  r->featureEntries,
              r->featureEntryCount,     r->featureButtons, r->featureValues};
  }
}

constexpr hid::ReportKind kKinds[] = {hid::ReportKind::Input, hid::ReportKind::Output,
                                      hid::ReportKind::Feature};

// Number of usage entries of the kind's value capabilities; false when the capabilities make the
// kind's tables unbuildable.
bool CountValueEntries(const KindTables& t, uint32_t* count) {
  uint64_t total = 0;
  for (uint16_t i = 0; i < t.valueCount; ++i) {
    const hid::ValueCaps& v = t.values[i];
    if (!v.isRange) {
      total += 1;
      continue;
    }
    // An input range whose minimum is not below its maximum plus the input button count is
    // refused, as the pad's original host did (a single-usage range without buttons fails).
    if (t.kind == hid::ReportKind::Input &&
        uint32_t{v.usageMin} >= uint32_t{v.usageMax} + t.buttonCount) {
      return false;
    }
    if (v.usageMax < v.usageMin) return false;
    total += uint32_t{v.usageMax} - v.usageMin + 1u;
  }
  if (total > UINT32_MAX) return false;
  *count = static_cast<uint32_t>(total);
  return true;
}

bool BuildKind(HidDeviceRecord* record, hid::ReportKind kind) {
  KindTables t = Tables(record, kind);
  const hid::PreparsedData& data = *record->preparsedData;

  t.report = new (std::nothrow) uint8_t[t.reportByteLength]();
  t.buttons = new (std::nothrow) hid::ButtonCaps[t.buttonCount]();
  t.values = new (std::nothrow) hid::ValueCaps[t.valueCount]();
  if (t.report == nullptr || t.buttons == nullptr || t.values == nullptr) {
    delete[] t.report;
    t.report = nullptr;
    delete[] t.buttons;
    t.buttons = nullptr;
    delete[] t.values;
    t.values = nullptr;
    return false;
  }
  if (t.buttonCount > 0) {
    uint16_t n = t.buttonCount;
    if (!hid::GetButtonCaps(kind, t.buttons, &n, data) || n != t.buttonCount) return false;
  }
  if (t.valueCount > 0) {
    uint16_t n = t.valueCount;
    if (!hid::GetValueCaps(kind, t.values, &n, data) || n != t.valueCount) return false;
  }

  uint32_t valueEntries = 0;
  if (!CountValueEntries(t, &valueEntries)) return false;
  uint32_t count = 0;
  if (AddU32Safe(t.buttonCount, valueEntries, &count) != kStatusOk) return false;
  uint64_t tableBytes = uint64_t{count} * sizeof(HidUsageEntry);
  for (uint16_t i = 0; i < t.buttonCount; ++i) {
    tableBytes += uint64_t{hid::MaxUsageListLength(kind, t.buttons[i].usagePage, data)} *
                  sizeof(uint16_t);
  }
  if (tableBytes > kMaxTableBytes) return false;
  t.entries = new (std::nothrow) HidUsageEntry[count]();
  if (t.entries == nullptr) return false;
  t.entryCount = count;

  uint32_t next = 0;
  for (uint16_t i = 0; i < t.buttonCount; ++i) {
    const hid::ButtonCaps& b = t.buttons[i];
    if (kind == hid::ReportKind::Output && valueEntries > 0) {
      uint32_t sum = 0;
      if (AddU32Safe(t.values[0].usageMax, t.buttonCount, &sum) != kStatusOk) return false;
      if (t.values[0].usageMin == sum) return false;
    }
    if (next >= count) return false;
    HidUsageEntry& e = t.entries[next++];
    e.isButton = 1;
    e.status = kHidpStatusSuccess;
    e.usagePage = b.usagePage;
    e.usageMin = b.usageMin;
    e.usageMax = b.isRange ? b.usageMax : b.usageMin;
    e.maxUsages = hid::MaxUsageListLength(kind, b.usagePage, data);
    e.usages = new (std::nothrow) uint16_t[e.maxUsages]();
    if (e.usages == nullptr) return false;
    e.reportId = b.reportId;
  }
  for (uint16_t i = 0; i < t.valueCount; ++i) {
    const hid::ValueCaps& v = t.values[i];
    const uint32_t last = v.isRange ? v.usageMax : v.usageMin;
    for (uint32_t usage = v.usageMin; usage <= last; ++usage) {
      if (next >= count) return false;
      HidUsageEntry& e = t.entries[next++];
      e.isButton = 0;
      e.status = kHidpStatusSuccess;
      e.usagePage = v.usagePage;
      e.usageMin = usage;
      e.reportId = v.reportId;
    }
  }
  return true;
}

void ReleaseKind(HidDeviceRecord* record, hid::ReportKind kind) {
  KindTables t = Tables(record, kind);
  delete[] t.report;
  t.report = nullptr;
  if (t.entries != nullptr) {
    for (uint32_t i = 0; i < t.entryCount; ++i) {
      delete[] t.entries[i].usages;
      t.entries[i].usages = nullptr;
    }
  }
  delete[] t.entries;
  t.entries = nullptr;
  t.entryCount = 0;
  delete[] t.buttons;
  t.buttons = nullptr;
  delete[] t.values;
  t.values = nullptr;
}

hid::OpenFlags Flags(const HidDeviceRecord& r, bool overlapped) {
  hid::OpenFlags f;
  f.read = r.readAccess != 0;
  f.write = r.writeAccess != 0;
  f.exclusive = r.exclusive != 0;
  f.overlapped = overlapped;
  return f;
}

}  // namespace

uint8_t FindPad(uint32_t overlapped, HidDeviceRecord* record) {
  if (record == nullptr) return 0;
  std::vector<std::string> paths;
  if (!hid::ListInterfaces(&paths)) return 0;
  for (const std::string& path : paths) {
    if (!OpenHidDevice(path.c_str(), 1, 1, overlapped, 0, record)) continue;
    if (record->attributes.productId == kPadProductId &&
        record->attributes.vendorId == kPadVendorId) {
      return 1;  // interfaces behind the first match are never opened
    }
    CloseHidDevice(record);
  }
  return 0;
}

uint8_t OpenHidDevice(const char* path, uint32_t read, uint32_t write, uint32_t overlapped,
                      uint32_t exclusive, HidDeviceRecord* record) {
  if (record == nullptr) return 0;
  *record = HidDeviceRecord{};
  if (path == nullptr) return 0;

  const size_t length = std::strlen(path);
  if (length >= kMaxStringCapacity) return 0;
  const uint32_t capacity = static_cast<uint32_t>(length + 1);
  record->path = new (std::nothrow) char[capacity];
  if (record->path == nullptr) return 0;
  SafeStringCopy(record->path, capacity, path);

  record->readAccess = read;
  record->writeAccess = write;
  record->exclusive = exclusive;
  record->handle = hid::OpenDevice(path, Flags(*record, false));
  if (!hid::IsValid(record->handle)) {
    CloseHidDevice(record);
    return 0;
  }
  record->overlapped = overlapped;

  // Until the tables exist, CloseHidDevice releases exactly what the steps below took.
  record->preparsedData = hid::GetPreparsedData(record->handle).release();
  if (record->preparsedData == nullptr ||
      !hid::GetAttributes(record->handle, &record->attributes) ||
      !hid::GetCaps(*record->preparsedData, &record->capabilities) || !ReadHidCaps(record)) {
    CloseHidDevice(record);
    return 0;
  }

  if (overlapped) {
    // The queries ran on a plain handle; the traffic runs on one opened for overlapped I/O.
    hid::CloseDevice(record->handle);
    record->handle = hid::OpenDevice(path, Flags(*record, true));
    if (!hid::IsValid(record->handle)) {
      record->handle = hid::InvalidDevice();
      CloseHidDevice(record);
      return 0;
    }
  }
  return 1;
}

uint8_t ReadHidCaps(HidDeviceRecord* record) {
  if (record == nullptr || record->preparsedData == nullptr) return 0;
  for (hid::ReportKind kind : kKinds) {
    if (!BuildKind(record, kind)) return 0;
  }
  return 1;
}

void CloseHidDevice(HidDeviceRecord* record) {
  if (record == nullptr) return;
  delete[] record->path;
  record->path = nullptr;
  if (hid::IsValid(record->handle)) hid::CloseDevice(record->handle);
  record->handle = hid::InvalidDevice();
  hid::FreePreparsedData(record->preparsedData);
  record->preparsedData = nullptr;
  for (hid::ReportKind kind : kKinds) ReleaseKind(record, kind);
}

uint8_t ListPads(HidDeviceRecord** records, uint32_t* count) {
  if (records == nullptr || count == nullptr) return 0;
  *records = nullptr;
  *count = 0;
  std::vector<std::string> paths;
  if (!hid::ListInterfaces(&paths)) return 0;

  uint32_t room = kFirstListRoom;
  HidDeviceRecord* list = new (std::nothrow) HidDeviceRecord[room]();
  if (list == nullptr) return 0;
  uint32_t used = 0;
  auto fail = [&]() -> uint8_t {
    CloseHidDevices(list, used);
    delete[] list;
    return 0;
  };
  for (const std::string& path : paths) {
    if (used == room) {
      HidDeviceRecord* larger = new (std::nothrow) HidDeviceRecord[room * 2u]();
      if (larger == nullptr) return fail();
      std::memcpy(static_cast<void*>(larger), list, sizeof(HidDeviceRecord) * room);
      delete[] list;
      list = larger;
      room *= 2u;
    }
    if (!OpenHidDevice(path.c_str(), 0, 0, 0, 0, &list[used])) return fail();
    ++used;
  }
  *records = list;
  *count = used;
  return 1;
}

void CloseHidDevices(HidDeviceRecord* records, uint32_t count) {
  if (records == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) CloseHidDevice(&records[i]);
}

int32_t SafeStringCopy(char* destination, uint32_t capacity, const char* source) {
  if (destination == nullptr || capacity == 0 || capacity > kMaxStringCapacity) {
    return kStatusInvalidArgument;
  }
  if (source == nullptr) {
    destination[0] = '\0';
    return kStatusInvalidArgument;
  }
  uint32_t n = 0;
  while (n < capacity && n < kMaxStringCopy && source[n] != '\0') {
    destination[n] = source[n];
    ++n;
  }
  if (n == capacity) {
    destination[capacity - 1] = '\0';  // the last copied byte gives way to the terminator
    return kStatusInsufficientBuffer;
  }
  destination[n] = '\0';
  return source[n] == '\0' ? kStatusOk : kStatusInsufficientBuffer;
}

int32_t AddU32Safe(uint32_t a, uint32_t b, uint32_t* sum) {
  if (sum == nullptr) return kStatusInvalidArgument;
  const uint64_t s = uint64_t{a} + b;
  if (s > UINT32_MAX) {
    *sum = UINT32_MAX;
    return kStatusArithmeticOverflow;
  }
  *sum = static_cast<uint32_t>(s);
  return kStatusOk;
}

}  // namespace zz::device
