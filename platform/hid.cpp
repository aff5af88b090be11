// The HID dispatch: one walk over both backends, open by the path's backend, and every other call
// routed to the backend that made the handle.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/hid_backend.h"

namespace zz::platform::hid {

void PendingOp::Finish(bool ok, uint32_t count, bool signal) {
  std::lock_guard<std::mutex> guard(lock);
  if (state != State::Pending) return;
  state = ok ? State::Done : State::Failed;
  transferred = ok ? count : 0;
  ended.notify_all();
  if (signal && event != nullptr) event->Set();
}

bool PendingOp::IsPending() {
  std::lock_guard<std::mutex> guard(lock);
  return state == State::Pending;
}

WaitResult PendingOp::Wait(uint32_t timeoutMs, uint32_t* count) {
  std::unique_lock<std::mutex> guard(lock);
  const auto over = [&] { return state != State::Pending; };
  if (timeoutMs == kInfinite) {
    ended.wait(guard, over);
  } else if (!ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), over)) {
    return WaitResult::TimedOut;
  }
  if (state == State::Failed) return WaitResult::Failed;
  if (count != nullptr) *count = transferred;
  return WaitResult::Done;
}

std::shared_ptr<PendingOp> BeginOp(const DeviceObject* owner, uint8_t* buffer, uint32_t length,
                                   Overlapped* ov) {
  auto op = std::make_shared<PendingOp>();
  op->owner = owner;
  op->buffer = buffer;
  op->length = length;
  if (ov != nullptr) {
    op->event = ov->event;
    if (ov->event != nullptr) ov->event->Reset();
    ov->op = op;
  }
  return op;
}

IoStatus CompleteNow(PendingOp& op, uint32_t count, uint32_t* transferred) {
  op.Finish(true, count, false);
  if (transferred != nullptr) *transferred = count;
  return IoStatus::Completed;
}

namespace {

constexpr char kCollectionTag[] = "&col";

std::string CollectionSuffix(size_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%02zu", kCollectionTag, index + 1);
  return text;
}

// The usages of the top-level collections that the platform's own input stack holds: opened for
// reading or writing they are refused, as the Windows HID class refuses them.
bool KeptByPlatform(uint16_t usagePage, uint16_t usage) {
  constexpr uint16_t kGenericDesktop = 0x01, kDigitizer = 0x0D;
  switch (usagePage) {
    case kGenericDesktop:  // pointer, mouse, keyboard, keypad
      return usage == 0x01 || usage == 0x02 || usage == 0x06 || usage == 0x07;
    case kDigitizer:  // pen, touch screen, touch pad
      return usage == 0x02 || usage == 0x04 || usage == 0x05;
    default:
      return false;
  }
}

}  // namespace

void AppendInterfaces(const std::string& device, const std::vector<uint8_t>* descriptor,
                      std::vector<std::string>* paths) {
  const size_t n = descriptor != nullptr
                       ? ParseCollections(descriptor->data(), descriptor->size()).size()
                       : 0;
  if (n <= 1) {
    paths->push_back(device);
    return;
  }
  for (size_t i = 0; i < n; ++i) paths->push_back(device + CollectionSuffix(i));
}

std::string DevicePath(const std::string& path, std::optional<size_t>* collection) {
  collection->reset();
  const size_t at = path.rfind(kCollectionTag);
  if (at == std::string::npos) return path;
  const std::string digits = path.substr(at + std::size(kCollectionTag) - 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return path;
  }
  const size_t number = std::stoul(digits);
  // Only the form that the walk gives names a collection: "&col1" or "&col001" name none.
  if (number == 0 || CollectionSuffix(number - 1) != path.substr(at)) return path;
  *collection = number - 1;
  return path.substr(0, at);
}

bool InterfaceView::Bind(std::optional<size_t> collection, const std::vector<uint8_t>* descriptor,
                         const OpenFlags& flags) {
  auto parsed = descriptor != nullptr ? ParseCollections(descriptor->data(), descriptor->size())
                                      : std::vector<std::unique_ptr<PreparsedData>>{};
  // A device shown whole (one collection, or a descriptor that cannot be parsed) has no
  // collection part in its path; one of several collections has.
  if (collection.has_value() != (parsed.size() > 1)) return false;
  collection_ = collection.value_or(0);
  numbered_ = true;
  filtered_ = false;
  if (parsed.empty()) return true;
  if (collection_ >= parsed.size()) return false;
  numbered_ = false;
  for (const auto& c : parsed) {
    for (ReportKind kind : {ReportKind::Input, ReportKind::Output, ReportKind::Feature}) {
      const auto& ids = ReportIds(kind, *c);
      if (!ids.empty() && ids.back() != 0) numbered_ = true;
    }
  }
  const PreparsedData& mine = *parsed[collection_];
  Caps caps;
  GetCaps(mine, &caps);
  if ((flags.read || flags.write) && KeptByPlatform(caps.usagePage, caps.usage)) return false;
  filtered_ = parsed.size() > 1;
  inputIds_ = ReportIds(ReportKind::Input, mine);
  return true;
}

bool InterfaceView::TakesInput(const uint8_t* report, size_t length) const {
  const uint8_t id = numbered_ && length > 0 ? report[0] : 0;
  return !filtered_ || std::binary_search(inputIds_.begin(), inputIds_.end(), id);
}

bool ListInterfaces(std::vector<std::string>* paths) {
  if (paths == nullptr) return false;
  paths->clear();
  ListHidraw(paths);
  ListVirtual(paths);
  return true;
}

DeviceHandle OpenDevice(const char* path, const OpenFlags& flags) {
  if (path == nullptr) return InvalidDevice();
  const std::string p(path);
  DeviceObject* device = p.rfind(kVirtualPrefix, 0) == 0 ? OpenVirtual(p, flags) : OpenHidraw(p, flags);
  return device != nullptr ? device : InvalidDevice();
}

bool CloseDevice(DeviceHandle handle) {
  if (!IsValid(handle)) return false;
  delete handle;
  return true;
}

bool GetAttributes(DeviceHandle handle, Attributes* attributes) {
  return IsValid(handle) && attributes != nullptr && handle->GetAttributes(attributes);
}

std::unique_ptr<PreparsedData> GetPreparsedData(DeviceHandle handle) {
  std::vector<uint8_t> descriptor;
  if (!IsValid(handle) || !handle->GetReportDescriptor(&descriptor)) return nullptr;
  return ParseReportDescriptor(descriptor.data(), descriptor.size(), handle->view.collection());
}

bool GetFeature(DeviceHandle handle, uint8_t* data, uint32_t length) {
  return IsValid(handle) && data != nullptr && length > 0 && handle->GetFeature(data, length);
}

bool SetFeature(DeviceHandle handle, const uint8_t* data, uint32_t length) {
  return IsValid(handle) && data != nullptr && length > 0 && handle->SetFeature(data, length);
}

namespace {

// A record whose operation still runs cannot start another: the first one still owns the buffer.
bool Busy(Overlapped* ov) { return ov != nullptr && ov->op && ov->op->IsPending(); }

}  // namespace

IoStatus ReadReport(DeviceHandle handle, uint8_t* data, uint32_t length, Overlapped* ov,
                    uint32_t* transferred) {
  if (!IsValid(handle) || data == nullptr || length == 0 || Busy(ov)) return IoStatus::Failed;
  return handle->Read(data, length, ov, transferred);
}

IoStatus WriteReport(DeviceHandle handle, const uint8_t* data, uint32_t length, Overlapped* ov,
                     uint32_t* transferred) {
  if (!IsValid(handle) || data == nullptr || length == 0 || Busy(ov)) return IoStatus::Failed;
  return handle->Write(data, length, ov, transferred);
}

WaitResult GetOverlappedResult(DeviceHandle handle, Overlapped* ov, uint32_t* transferred,
                               uint32_t timeoutMs) {
  if (!IsValid(handle) || ov == nullptr || !ov->op) return WaitResult::Failed;
  return ov->op->Wait(timeoutMs, transferred);
}

void CancelIo(DeviceHandle handle, Overlapped* ov) {
  if (!IsValid(handle) || ov == nullptr || !ov->op || ov->op->owner != handle) return;
  handle->Cancel(ov->op);
}

}  // namespace zz::platform::hid
