// The reading threads: one overlapped read pending at a time, decoded records kept in a ring of
// the thread's own, drawn in runs whenever the host does not hold the data lock.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "device/sign_pad_device.h"

namespace zz::device {
namespace {

// How long StopReader waits for the thread. It wakes at once on the stop; only a host message
// callback that does not return can hold it, and a process exit without QVFinalize must not hang.
constexpr uint32_t kStopWaitMs = 2000;

constexpr uint32_t kShortSampleReport = 10;
constexpr uint32_t kLongSampleReport = 15;

// Reading threads still inside their body, per device object. A thread that StopReader gave up
// on shares the device's ring and stop event, so no other may start until it has ended. Never
// destroyed: a thread may end during the static destruction at exit.
class LiveThreads {
public:
  static LiveThreads& Of() {
    // Static storage rather than the heap: in a library that is unloaded, a heap object whose
    // only pointer goes with the library would be a leak.
    alignas(LiveThreads) static unsigned char storage[sizeof(LiveThreads)];
    static auto* live = new (storage) LiveThreads;
    return *live;
  }
  void Enter(const SignPadDevice* d) {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_[d];
  }
  void Leave(const SignPadDevice* d) {
    std::lock_guard<std::mutex> guard(lock_);
    if (--count_[d] == 0) count_.erase(d);
    ended_.notify_all();
  }
  bool Any(const SignPadDevice* d) {
    std::lock_guard<std::mutex> guard(lock_);
    return count_.count(d) != 0;
  }
  // true when none of the device's threads is left within the time-out.
  bool WaitNone(const SignPadDevice* d, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    return ended_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return count_.count(d) == 0; });
  }

private:
  std::mutex lock_;
  std::condition_variable ended_;
  std::map<const SignPadDevice*, int> count_;
};

// The drawing sees a copy with the low byte of x masked, as its callers hand it.
void MaskX(PenPoint* point, uint8_t key) {
  auto low = static_cast<uint8_t>(point->x);
  XorByte(&low, key);
  point->x = (point->x & ~uint32_t{0xFF}) | low;
}

template <typename Record>
struct ReaderKind;

template <>
struct ReaderKind<PenPoint> {
  static constexpr uint8_t kReportId = 1;
  static constexpr uint32_t kMessage = kMsgPoints10;
  static PenPoint*& Ring(SignPadDevice& d) { return d.pointRing; }
  static uint32_t Decode(SignPadDevice& d, const uint8_t* s, PenPoint* r) {
    return d.DecodeSample10(s, r);
  }
  static PenPoint DrawingCopy(SignPadDevice&, const PenPoint& r) { return r; }
};

template <>
struct ReaderKind<PenPointEx> {
  static constexpr uint8_t kReportId = 11;
  static constexpr uint32_t kMessage = kMsgPoints15;
  static PenPointEx*& Ring(SignPadDevice& d) { return d.pointRingEx; }
  static uint32_t Decode(SignPadDevice& d, const uint8_t* s, PenPointEx* r) {
    return d.DecodeSample15(s, r);
  }
  // The newer model's correction applies to the drawing only; its result changes nothing here.
  static PenPoint DrawingCopy(SignPadDevice& d, const PenPointEx& r) {
    PenPoint copy{r.status, r.x, r.y, r.pressure};
    d.ValidatePoint(&copy);
    return copy;
  }
};

template <typename Record>
uint32_t DrawRecord(SignPadDevice& d, const Record& record) {
  PenPoint copy = ReaderKind<Record>::DrawingCopy(d, record);
  MaskX(&copy, d.KeyByte());
  return d.ProcessPoint(&copy, &d.updateRect);
}

// Called with dataMutex held. The rectangle and the flag describe this run only once a record
// of it is drawn.
template <typename Record>
void DrawRun(SignPadDevice& d, const Record* run, uint32_t count) {
  d.changed = DrawRecord(d, run[0]);
  platform::Rect kept = d.updateRect;
  for (uint32_t i = 1; i < count; ++i) {
    if (DrawRecord(d, run[i]) == 0) continue;
    d.changed = 1;
    platform::Rect merged{};
    platform::UnionRect(&merged, &d.updateRect, &kept);
    d.updateRect = merged;
    kept = merged;
  }
}

template <typename Record>
uint32_t RunReader(SignPadDevice& d) {
  using Kind = ReaderKind<Record>;
  if (!d.Acquire()) return 1;

  const uint32_t length = d.inputReportLength + 1;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length]);
  platform::Event readEvent(false, false);
  platform::hid::Overlapped ov;
  ov.event = &readEvent;
  platform::Event* const handles[2] = {&readEvent, d.stopEvent.get()};
  Record*& ring = Kind::Ring(d);
  if (buffer && !ring) ring = new (std::nothrow) Record[kRingSize]{};

  bool pending = false;
  if (buffer && ring) {
    uint32_t w = 0;
    uint32_t r = 0;
    // After a failed read (the pad gone) nothing is read again; the thread waits for the stop,
    // so the ring whose addresses the host was given lives until then.
    bool reading = true;
    for (;;) {
      // A stream of reports must not hold off the stop: the read event wins a tie.
      if (d.stopEvent->Wait(0)) break;
      if (!reading) {
        d.stopEvent->Wait(platform::kInfinite);
        break;
      }
      std::memset(buffer.get(), 0, length);
      buffer[0] = Kind::kReportId;
      if (d.ReadReportAsync(buffer.get(), length, &ov) == 0) {
        reading = false;
        continue;
      }
      pending = true;
      if (platform::WaitAny(handles, 2, platform::kInfinite) != 0) break;
      pending = false;
      // The event also ends a read that failed; its buffer holds no report then.
      uint32_t transferred = 0;
      if (platform::hid::GetOverlappedResult(d.deviceHandle, &ov, &transferred, 0) !=
          platform::hid::WaitResult::Done) {
        reading = false;
        continue;
      }

      if (w == kRingSize) w = 0;
      if (Kind::Decode(d, buffer.get() + 1, &ring[w])) ++w;
      if (w == r) continue;
      if (!d.dataMutex->TryLock(0)) continue;
      const uint32_t first = r;
      const uint32_t count = w > r ? w - r : kRingSize - r;
      DrawRun(d, ring + first, count);
      platform::PostMessage(d.notifyWindow, Kind::kMessage,
                            reinterpret_cast<uintptr_t>(ring + first), static_cast<intptr_t>(count));
      // After a wrap the records at the start of the ring wait for the next pass.
      r = (w > r && w < kRingSize) ? w : 0;
      d.dataMutex->Unlock();
    }
  }

  // The backend must be done with the buffer before it is freed.
  if (pending) {
    platform::hid::CancelIo(d.deviceHandle, &ov);
    uint32_t transferred = 0;
    platform::hid::GetOverlappedResult(d.deviceHandle, &ov, &transferred,
                                       SignPadDevice::kReportWaitMs);
  }
  buffer.reset();
  delete[] ring;
  ring = nullptr;
  // The use goes last, so that the last release never frees the ring under the thread.
  d.Release();
  return 0;
}

}  // namespace

uint32_t SignPadDevice::StartReader() {
  std::lock_guard<std::mutex> control(readerControl);
  if (readerThread) return 1;
  // A thread given up on by StopReader still runs: it must see the stop before another starts.
  LiveThreads& live = LiveThreads::Of();
  if (live.Any(this)) return 0;
  // It has ended: only its object is left to reap, which takes no time now.
  givenUpReader.reset();
  stopEvent->Reset();
  uint32_t (SignPadDevice::*body)() = nullptr;
  if (inputReportLength == kShortSampleReport) {
    body = &SignPadDevice::ReaderThread10;
  } else if (inputReportLength >= kLongSampleReport) {
    body = &SignPadDevice::ReaderThread15;
  } else {
    return 1;
  }
  auto thread = std::make_unique<platform::Thread>();
  live.Enter(this);
  const bool started = thread->Start([this, body, &live] {
    readerThreadId.store(std::this_thread::get_id(), std::memory_order_release);
    const uint32_t code = (this->*body)();
    readerThreadId.store(std::thread::id{}, std::memory_order_release);
    live.Leave(this);
    return code;
  });
  if (!started) {
    live.Leave(this);
    return 0;
  }
  readerThread = std::move(thread);
  return 1;
}

void SignPadDevice::StopReader() {
  // Called from a host message callback on the thread itself: it ends when the callback
  // returns, and the next stop joins it.
  if (ReaderIsCurrent()) {
    stopEvent->Set();
    return;
  }
  std::lock_guard<std::mutex> control(readerControl);
  if (!readerThread) return;
  stopEvent->Set();
  if (!readerThread->Join(kStopWaitMs)) {
    // Left running rather than waited for without end; its use of the device keeps what it
    // reads alive until it ends, and no other thread starts before (StartReader).
    givenUpReader = std::move(readerThread);
    return;
  }
  readerThread.reset();
}

bool SignPadDevice::ReaderIsCurrent() const {
  return readerThreadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool SignPadDevice::AwaitGivenUpReader() {
  if (ReaderIsCurrent()) return false;
  return LiveThreads::Of().WaitNone(this, kStopWaitMs);
}

bool SignPadDevice::ReaderAlive() const { return LiveThreads::Of().Any(this); }

uint32_t SignPadDevice::ReaderThread10() { return RunReader<PenPoint>(*this); }

uint32_t SignPadDevice::ReaderThread15() { return RunReader<PenPointEx>(*this); }

}  // namespace zz::device
