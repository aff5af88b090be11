// HID access in place of the Windows HID class library and SetupAPI. One walk lists the present
// interfaces of both backends (hidraw first, by path; then virtual devices in registration
// order); a path names its backend, and nothing above this header knows which one serves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace zz::platform::hid {

enum class ReportKind : uint8_t { Input = 0, Output = 1, Feature = 2 };

struct Attributes {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t versionNumber = 0;
};

// The device as its report descriptor describes it. Report byte lengths count the report ID byte
// (1 + the longest report of that kind in bytes; 0 when the device has no report of that kind).
struct Caps {
  uint16_t usage = 0;
  uint16_t usagePage = 0;
  uint16_t inputReportByteLength = 0;
  uint16_t outputReportByteLength = 0;
  uint16_t featureReportByteLength = 0;
  uint16_t numberLinkCollectionNodes = 0;
  uint16_t numberInputButtonCaps = 0;
  uint16_t numberInputValueCaps = 0;
  uint16_t numberOutputButtonCaps = 0;
  uint16_t numberOutputValueCaps = 0;
  uint16_t numberFeatureButtonCaps = 0;
  uint16_t numberFeatureValueCaps = 0;
};

// One main item of a report (a run of button or value fields). For a capability that is no
// range, usageMin and usageMax both hold its single usage.
struct ButtonCaps {
  uint16_t usagePage = 0;
  uint8_t reportId = 0;
  bool isRange = false;
  bool isAbsolute = true;
  uint16_t bitField = 0;  // the main item's data bits (constant, variable, relative, ...)
  uint16_t linkCollection = 0;
  uint16_t usageMin = 0;
  uint16_t usageMax = 0;
  uint16_t reportCount = 0;
};

struct ValueCaps {
  uint16_t usagePage = 0;
  uint8_t reportId = 0;
  bool isRange = false;
  bool isAbsolute = true;
  bool hasNull = false;
  uint16_t bitField = 0;
  uint16_t linkCollection = 0;
  uint16_t usageMin = 0;
  uint16_t usageMax = 0;
  uint16_t reportSize = 0;   // bits per field
  uint16_t reportCount = 0;  // fields
  int32_t logicalMin = 0;
  int32_t logicalMax = 0;
  int32_t physicalMin = 0;
  int32_t physicalMax = 0;
  uint32_t units = 0;
  uint32_t unitsExp = 0;
};

// The parsed form of a report descriptor (the counterpart of preparsed data).
class PreparsedData;
void FreePreparsedData(PreparsedData* data);  // null does nothing

}  // namespace zz::platform::hid

// The type stays opaque, so its owner deletes it through FreePreparsedData.
template <>
struct std::default_delete<zz::platform::hid::PreparsedData> {
  void operator()(zz::platform::hid::PreparsedData* data) const noexcept {
    zz::platform::hid::FreePreparsedData(data);
  }
};

namespace zz::platform::hid {

// Parses a report descriptor: short and long items, push and pop of the global state, report
// IDs, usage ranges, several reports of each kind. Each top-level collection is parsed on its
// own, as the interface it stands for: its usage, reports, lengths and capabilities. Gives them
// in descriptor order; empty when the descriptor is malformed.
std::vector<std::unique_ptr<PreparsedData>> ParseCollections(const uint8_t* descriptor,
                                                             size_t length);
// One top-level collection (0 the first); null when the descriptor is malformed or has no such
// collection.
std::unique_ptr<PreparsedData> ParseReportDescriptor(const uint8_t* descriptor, size_t length,
                                                     size_t collection = 0);

bool GetCaps(const PreparsedData& data, Caps* caps);
// Fill up to *count records of the kind, in descriptor order; *count becomes the number
// written. false when the buffer is too small for all of them (nothing is written then).
bool GetButtonCaps(ReportKind kind, ButtonCaps* caps, uint16_t* count, const PreparsedData& data);
bool GetValueCaps(ReportKind kind, ValueCaps* caps, uint16_t* count, const PreparsedData& data);
// The report IDs of the kind's reports, ascending (0 for a device without report IDs).
const std::vector<uint8_t>& ReportIds(ReportKind kind, const PreparsedData& data);
// The largest number of button usages that one report of the kind can hold for the usage page
// (0 means every page).
uint32_t MaxUsageListLength(ReportKind kind, uint16_t usagePage, const PreparsedData& data);

// The walk over present interfaces: one per top-level collection of each device, in descriptor
// order, so that a composite device shows its collections apart. false when the list cannot be
// made.
bool ListInterfaces(std::vector<std::string>* paths);

// Roots of the hidraw walk and of its device nodes (defaults "/sys" and "/dev"); an empty
// sysfs root leaves hidraw out of the walk (tests on machines without hidraw devices).
void SetHidrawRoots(const std::string& sysRoot, const std::string& devRoot);

struct OpenFlags {
  bool read = true;
  bool write = true;
  bool exclusive = false;
  bool overlapped = false;
};

// An open interface. Null is a cleared handle; kInvalidDevice is what a failed open or a close
// leaves behind. Handles are owned by whoever opened them and closed with CloseDevice.
struct DeviceObject;
using DeviceHandle = DeviceObject*;
inline DeviceHandle InvalidDevice() { return reinterpret_cast<DeviceHandle>(~uintptr_t{0}); }
inline bool IsValid(DeviceHandle h) { return h != nullptr && h != InvalidDevice(); }

// InvalidDevice() when the path names no present interface or the backend refuses the access.
// Read or write access to a collection that the platform keeps for its own input (pointer,
// mouse, keyboard, keypad, pen, touch screen, touch pad) is refused; an open without access
// still gives its identity and capabilities. A handle reads only its collection's input reports.
DeviceHandle OpenDevice(const char* path, const OpenFlags& flags);
bool CloseDevice(DeviceHandle handle);

bool GetAttributes(DeviceHandle handle, Attributes* attributes);
// The parsed descriptor of the open interface; null when it cannot be read or parsed.
std::unique_ptr<PreparsedData> GetPreparsedData(DeviceHandle handle);

// Feature reports: data[0] holds the report ID on entry; the device's answer replaces the
// buffer's bytes as it sends them. false when the device refuses or is gone.
bool GetFeature(DeviceHandle handle, uint8_t* data, uint32_t length);
bool SetFeature(DeviceHandle handle, const uint8_t* data, uint32_t length);

// Overlapped I/O. The caller owns the record, its event and the buffer; the buffer must stay
// valid until the operation has completed, failed or been cancelled. On a handle opened without
// the overlapped flag the calls block until done and never return Pending.
struct PendingOp;
struct Overlapped {
  Event* event = nullptr;            // signalled when a pending operation ends
  std::shared_ptr<PendingOp> op;     // the backend's state while pending
};

enum class IoStatus { Completed, Pending, Failed };

// Read one input report (data[0] is the report ID slot) or write one output report.
// Completed: done now, *transferred set, the event is not signalled.
// Pending: the event is signalled when it ends; collect the result with GetOverlappedResult.
// Failed: nothing happened (bad handle, device gone).
IoStatus ReadReport(DeviceHandle handle, uint8_t* data, uint32_t length, Overlapped* ov,
                    uint32_t* transferred);
IoStatus WriteReport(DeviceHandle handle, const uint8_t* data, uint32_t length, Overlapped* ov,
                     uint32_t* transferred);

enum class WaitResult { Done, Failed, TimedOut };
// The outcome of the pending operation of ov, waiting up to timeoutMs (kInfinite: no bound).
// Done sets *transferred; Failed covers a failed or cancelled operation; TimedOut leaves it pending.
WaitResult GetOverlappedResult(DeviceHandle handle, Overlapped* ov, uint32_t* transferred,
                               uint32_t timeoutMs);
// Cancels the pending operation of ov. After the call the backend no longer touches the buffer.
void CancelIo(DeviceHandle handle, Overlapped* ov);

// An in-process device for tests and the example. The handlers run on the thread of the host's
// call; data[0] holds the report ID that the host put there. Returning false fails the call.
class VirtualDevice {
public:
  VirtualDevice();
  virtual ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  virtual std::vector<uint8_t> ReportDescriptor() = 0;
  virtual Attributes Identity() = 0;
  virtual bool OnGetFeature(uint8_t* data, uint32_t length) = 0;
  virtual bool OnSetFeature(const uint8_t* data, uint32_t length) = 0;
  virtual bool OnOutputReport(const uint8_t* data, uint32_t length) = 0;
  // false refuses an open with these flags.
  virtual bool OnOpen(const OpenFlags&) { return true; }

  // Queues one input report (report ID first). A pending read completes with it; otherwise it
  // waits for the next read. Thread-safe.
  void QueueInput(const uint8_t* data, uint32_t length);
  size_t QueuedInputCount() const;
  // The device goes away: it leaves the walk, pending operations on its handles fail at once and
  // every later call on them fails. Thread-safe.
  void Remove();
  bool Removed() const;

  struct State;
  State& state() { return *state_; }

private:
  std::unique_ptr<State> state_;
};

// Adds a device to the walk, behind those registered before; returns its path.
std::string RegisterVirtualDevice(std::shared_ptr<VirtualDevice> device);
// Takes a device out of the walk without removing it (open handles keep working).
void UnregisterVirtualDevice(const std::shared_ptr<VirtualDevice>& device);
void UnregisterAllVirtualDevices();

}  // namespace zz::platform::hid
