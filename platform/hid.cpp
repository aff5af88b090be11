// The HID dispatch: one walk over both backends, open by the path's backend, and every other call
// routed to the backend that made the handle.
#include <chrono>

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
  return ParseReportDescriptor(descriptor.data(), descriptor.size());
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
