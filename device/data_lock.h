// Holds the device's data lock for a scope. The reading thread draws only while it holds this
// lock, so the host changes what the drawing reads (pen width, mode values) under it too.
#pragma once

#include "device/sign_pad_device.h"

namespace zz::device {

class DataLock {
public:
  // With a time-out the scope goes on without the lock once it has run out, so that a host
  // which never lets go cannot hold a start or a close for ever.
  explicit DataLock(SignPadDevice& device, uint32_t timeoutMs = platform::kInfinite)
      : mutex_(device.dataMutex && device.dataMutex->TryLock(timeoutMs) ? device.dataMutex.get()
                                                                         : nullptr) {}
  ~DataLock() {
    if (mutex_ != nullptr) mutex_->Unlock();
  }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  explicit operator bool() const { return mutex_ != nullptr; }

private:
  platform::Mutex* mutex_;
};

}  // namespace zz::device
