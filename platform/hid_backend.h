// What the HID backends share with the dispatch: the device object each backend derives from and
// the record of one overlapped operation. Private to platform/.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace zz::platform::hid {

// One read or write. The backend ends it once with Finish; the dispatch waits for that.
struct PendingOp {
  enum class State { Pending, Done, Failed };

  std::mutex lock;
  std::condition_variable ended;
  State state = State::Pending;
  uint32_t transferred = 0;
  uint8_t* buffer = nullptr;  // the caller's, for a read
  uint32_t length = 0;
  Event* event = nullptr;     // the caller's, signalled when a pending operation ends
  const DeviceObject* owner = nullptr;

  // The event is set under the lock: a caller that has seen the result may free it at once.
  void Finish(bool ok, uint32_t count, bool signal = true);
  bool IsPending();
  WaitResult Wait(uint32_t timeoutMs, uint32_t* count);
};

// A new operation of owner on buffer, recorded in ov when there is one (its event is reset, as a
// new operation begins unsignalled).
std::shared_ptr<PendingOp> BeginOp(const DeviceObject* owner, uint8_t* buffer, uint32_t length,
                                   Overlapped* ov);
// Ends op at once with count bytes: the event stays as it is.
IoStatus CompleteNow(PendingOp& op, uint32_t count, uint32_t* transferred);

// Each top-level collection of a device is an interface of its own. A device whose descriptor has
// one (or cannot be parsed) is one interface under the device's path; one with several has an
// interface per collection, in descriptor order, named by the device's path and "&col" with the
// collection's number from 01 ("/dev/hidraw3&col02").
void AppendInterfaces(const std::string& device, const std::vector<uint8_t>* descriptor,
                      std::vector<std::string>* paths);
// The device's path of an interface path; *collection the collection it names (none for a bare
// device path).
std::string DevicePath(const std::string& path, std::optional<size_t>* collection);

// What a handle sees of its device: the top-level collection it stands for and the input reports
// of that collection.
class InterfaceView {
public:
  // Binds the view to the interface of the device that the collection part of its path names,
  // by the device's descriptor (null when there is none to be read). false when the device has no
  // such interface, or when read or write access is asked of a collection that the platform keeps
  // for itself (pointers, mice, keyboards, keypads, pens, touch screens and touch pads).
  bool Bind(std::optional<size_t> collection, const std::vector<uint8_t>* descriptor,
            const OpenFlags& flags);

  size_t collection() const { return collection_; }
  // Whether input reports are sorted by collection: the device has several.
  bool filtered() const { return filtered_; }
  // Whether an input report (report ID first on a device with report IDs) reaches the handle: on
  // a device of several collections only those of its own collection do.
  bool TakesInput(const uint8_t* report, size_t length) const;

private:
  size_t collection_ = 0;
  bool numbered_ = true;
  bool filtered_ = false;
  std::vector<uint8_t> inputIds_;  // of the collection, ascending, when filtered
};

struct DeviceObject {
  DeviceObject() = default;
  virtual ~DeviceObject() = default;
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;

  virtual bool GetAttributes(Attributes* attributes) = 0;
  virtual bool GetReportDescriptor(std::vector<uint8_t>* descriptor) = 0;
  virtual bool GetFeature(uint8_t* data, uint32_t length) = 0;
  virtual bool SetFeature(const uint8_t* data, uint32_t length) = 0;
  // ov may be null; pending results are allowed only on an overlapped handle with an ov.
  virtual IoStatus Read(uint8_t* data, uint32_t length, Overlapped* ov, uint32_t* transferred) = 0;
  virtual IoStatus Write(const uint8_t* data, uint32_t length, Overlapped* ov,
                         uint32_t* transferred) = 0;
  // Ends op with failure unless it has already ended; afterwards the backend leaves its buffer.
  virtual void Cancel(const std::shared_ptr<PendingOp>& op) = 0;

  InterfaceView view;  // bound by the backend's open
};

// The backends. List appends the backend's present interfaces (AppendInterfaces); Open takes an
// interface path and gives null on failure.
inline constexpr char kVirtualPrefix[] = "virtual:";
void ListVirtual(std::vector<std::string>* paths);
DeviceObject* OpenVirtual(const std::string& path, const OpenFlags& flags);
void ListHidraw(std::vector<std::string>* paths);
DeviceObject* OpenHidraw(const std::string& path, const OpenFlags& flags);

}  // namespace zz::platform::hid
