// Holds the device's data lock for a scope. The reading thread draws only while it holds this
// lock, so the host changes what the drawing reads (pen width, mode values) under it too.
#pragma once

#include "device/sign_pad_device.h"

namespace zz::device {

class DataLock {
public:
  explicit DataLock(SignPadDevice& device) : mutex_(device.dataMutex.get()) {
    if (mutex_ != nullptr) mutex_->Lock();
  }
  ~DataLock() {
    if (mutex_ != nullptr) mutex_->Unlock();
  }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

private:
  platform::Mutex* mutex_;
};

}  // namespace zz::device
