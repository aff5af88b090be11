// The virtual backend: in-process devices that tests and examples register. Input reports go
// into one queue per device; each report is taken by one read of a handle whose interface takes
// it, a pending one first.
#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>

#include "platform/hid_backend.h"

namespace zz::platform::hid {

struct VirtualDevice::State {
  mutable std::mutex lock;  // the queue, the pending reads, the removed flag
  std::deque<std::vector<uint8_t>> queue;
  std::deque<std::shared_ptr<PendingOp>> reads;  // oldest first; their owners are open
  bool removed = false;
  // Handlers run one at a time, so a device need not guard its own state against the host's
  // threads. A handler may queue input or remove the device: lock is taken inside this, never
  // the other way round.
  std::mutex handlers;
};

namespace {

bool Takes(const DeviceObject& handle, const std::vector<uint8_t>& report) {
  return handle.view.TakesInput(report.data(), report.size());
}

uint32_t CopyReport(const std::vector<uint8_t>& report, PendingOp& op) {
  const uint32_t n = std::min<uint32_t>(op.length, static_cast<uint32_t>(report.size()));
  if (n > 0) std::memcpy(op.buffer, report.data(), n);
  return n;
}

// Fails the pending reads that match; the caller holds the device's lock.
template <typename Match>
void FailReads(VirtualDevice::State& s, Match match) {
  for (auto it = s.reads.begin(); it != s.reads.end();) {
    if (match(**it)) {
      (*it)->Finish(false, 0);
      it = s.reads.erase(it);
    } else {
      ++it;
    }
  }
}

class VirtualHandle final : public DeviceObject {
public:
  VirtualHandle(std::shared_ptr<VirtualDevice> device, const OpenFlags& flags)
      : device_(std::move(device)), flags_(flags) {}

  // Closing a handle ends its pending reads, as closing a file does.
  ~VirtualHandle() override {
    std::lock_guard<std::mutex> guard(state().lock);
    FailReads(state(), [this](const PendingOp& op) { return op.owner == this; });
  }

  bool GetAttributes(Attributes* attributes) override {
    if (device_->Removed()) return false;
    std::lock_guard<std::mutex> guard(state().handlers);
    *attributes = device_->Identity();
    return true;
  }

  bool GetReportDescriptor(std::vector<uint8_t>* descriptor) override {
    if (device_->Removed()) return false;
    std::lock_guard<std::mutex> guard(state().handlers);
    *descriptor = device_->ReportDescriptor();
    return true;
  }

  bool GetFeature(uint8_t* data, uint32_t length) override {
    if (device_->Removed()) return false;
    std::lock_guard<std::mutex> guard(state().handlers);
    return device_->OnGetFeature(data, length);
  }

  bool SetFeature(const uint8_t* data, uint32_t length) override {
    if (device_->Removed()) return false;
    std::lock_guard<std::mutex> guard(state().handlers);
    return device_->OnSetFeature(data, length);
  }

  IoStatus Read(uint8_t* data, uint32_t length, Overlapped* ov, uint32_t* transferred) override {
    if (!flags_.read) return IoStatus::Failed;
    std::shared_ptr<PendingOp> op;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      if (state().removed) return IoStatus::Failed;
      op = BeginOp(this, data, length, ov);
      auto& queue = state().queue;
      const auto it = std::find_if(queue.begin(), queue.end(),
                                   [this](const auto& report) { return Takes(*this, report); });
      if (it != queue.end()) {
        const uint32_t n = CopyReport(*it, *op);
        queue.erase(it);
        return CompleteNow(*op, n, transferred);
      }
      state().reads.push_back(op);
    }
    if (flags_.overlapped && ov != nullptr) return IoStatus::Pending;
    // A plain handle waits, until a report comes or the device goes.
    return op->Wait(kInfinite, transferred) == WaitResult::Done ? IoStatus::Completed
                                                                 : IoStatus::Failed;
  }

  IoStatus Write(const uint8_t* data, uint32_t length, Overlapped* ov,
                 uint32_t* transferred) override {
    if (!flags_.write || device_->Removed()) return IoStatus::Failed;
    bool ok;
    {
      std::lock_guard<std::mutex> guard(state().handlers);
      ok = device_->OnOutputReport(data, length);
    }
    if (!ok) return IoStatus::Failed;
    auto op = BeginOp(this, nullptr, length, ov);
    return CompleteNow(*op, length, transferred);
  }

  void Cancel(const std::shared_ptr<PendingOp>& op) override {
    std::lock_guard<std::mutex> guard(state().lock);
    FailReads(state(), [&](const PendingOp& candidate) { return &candidate == op.get(); });
  }

private:
  VirtualDevice::State& state() { return device_->state(); }

  std::shared_ptr<VirtualDevice> device_;
  OpenFlags flags_;
};

struct Registry {
  std::mutex lock;
  uint64_t next = 0;
  std::vector<std::pair<std::string, std::shared_ptr<VirtualDevice>>> devices;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

VirtualDevice::VirtualDevice() : state_(std::make_unique<State>()) {}
VirtualDevice::~VirtualDevice() = default;

void VirtualDevice::QueueInput(const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> report(data, data + (data != nullptr ? length : 0));
  std::lock_guard<std::mutex> guard(state_->lock);
  if (state_->removed) return;
  auto& reads = state_->reads;
  const auto it = std::find_if(reads.begin(), reads.end(),
                               [&](const auto& op) { return Takes(*op->owner, report); });
  if (it == reads.end()) {
    state_->queue.push_back(std::move(report));
    return;
  }
  // Completed under the lock, so that a cancel either comes first or finds it done.
  std::shared_ptr<PendingOp> op = std::move(*it);
  reads.erase(it);
  op->Finish(true, CopyReport(report, *op));
}

size_t VirtualDevice::QueuedInputCount() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->queue.size();
}

void VirtualDevice::Remove() {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->removed = true;
  state_->queue.clear();
  FailReads(*state_, [](const PendingOp&) { return true; });
}

bool VirtualDevice::Removed() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->removed;
}

std::string RegisterVirtualDevice(std::shared_ptr<VirtualDevice> device) {
  if (!device) return {};
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [path, d] : r.devices) {
    if (d == device) return path;
  }
  std::string path = kVirtualPrefix + std::to_string(r.next++);
  r.devices.emplace_back(path, std::move(device));
  return path;
}

void UnregisterVirtualDevice(const std::shared_ptr<VirtualDevice>& device) {
  Registry& r = TheRegistry();
  decltype(r.devices) gone;  // released after the lock, should this be the last reference
  std::lock_guard<std::mutex> guard(r.lock);
  const auto it = std::stable_partition(r.devices.begin(), r.devices.end(),
                                        [&](const auto& entry) { return entry.second != device; });
  std::move(it, r.devices.end(), std::back_inserter(gone));
  r.devices.erase(it, r.devices.end());
}

void UnregisterAllVirtualDevices() {
  Registry& r = TheRegistry();
  decltype(r.devices) gone;
  std::lock_guard<std::mutex> guard(r.lock);
  gone.swap(r.devices);
}

// The device's own code runs without the registry held.
std::vector<uint8_t> DescriptorOf(VirtualDevice& device) {
  std::lock_guard<std::mutex> guard(device.state().handlers);
  return device.ReportDescriptor();
}

void ListVirtual(std::vector<std::string>* paths) {
  decltype(Registry::devices) devices;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    devices = r.devices;
  }
  for (const auto& [path, device] : devices) {
    if (device->Removed()) continue;
    const std::vector<uint8_t> descriptor = DescriptorOf(*device);
    AppendInterfaces(path, &descriptor, paths);
  }
}

DeviceObject* OpenVirtual(const std::string& path, const OpenFlags& flags) {
  std::optional<size_t> collection;
  const std::string devicePath = DevicePath(path, &collection);
  std::shared_ptr<VirtualDevice> device;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& [p, d] : r.devices) {
      if (p == devicePath) device = d;
    }
  }
  if (!device || device->Removed()) return nullptr;
  const std::vector<uint8_t> descriptor = DescriptorOf(*device);
  auto handle = std::make_unique<VirtualHandle>(device, flags);
  if (!handle->view.Bind(collection, &descriptor, flags) || !device->OnOpen(flags)) {
    return nullptr;
  }
  return handle.release();
}

}  // namespace zz::platform::hid
