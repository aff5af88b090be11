// Replay of stored point records through the drawing path of live input: a copy of the records,
// drawn one at a time on a thread of its own with a pause after each, one message per record.
// The thread holds a use of the device for its whole run, so the copy and the surface stay.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "device/sign_pad_device.h"

namespace zz::device {
namespace {

// How often a replay that waits for the host's data lock looks whether it is to end.
constexpr uint32_t kLockPollMs = 5;

static_assert(offsetof(PenPointEx, pressure) == offsetof(PenPoint, pressure),
              "a long record begins with a PenPoint");

template <typename Record>
struct ReplayKind;

template <>
struct ReplayKind<PenPoint> {
  static constexpr uint32_t kMessage = kMsgPoints10;
  static constexpr uint32_t kPauseMs = 5;
  static constexpr uint32_t (SignPadDevice::*kBody)() = &SignPadDevice::ReplayThread;
  static PenPoint*& Copy(SignPadDevice& d) { return d.replayPoints; }
  static void Validate(SignPadDevice&, PenPoint*) {}
};

template <>
struct ReplayKind<PenPointEx> {
  static constexpr uint32_t kMessage = kMsgPoints15;
  static constexpr uint32_t kPauseMs = 9;
  static constexpr uint32_t (SignPadDevice::*kBody)() = &SignPadDevice::ReplayThreadEx;
  static PenPointEx*& Copy(SignPadDevice& d) { return d.replayPointsEx; }
  // Its result decides nothing; the newer model's correction stays in the record.
  static void Validate(SignPadDevice& d, PenPoint* head) { d.ValidatePoint(head); }
};

// A use for the replay only while the host has the pad open: once a close has dropped the base
// use, a use that another thread still holds must not let a replay begin.
bool AcquireWhileOpen(SignPadDevice& d) {
  platform::CriticalSectionGuard guard(d.deviceLock);
  return d.baseUse != 0 && d.Acquire() != 0;
}

// The host may hold the data lock as long as it likes; a close must still end the replay.
bool TakeDataLock(SignPadDevice& d) {
  while (!d.replayStop.Wait(0)) {
    if (d.dataMutex->TryLock(kLockPollMs)) return true;
  }
  return false;
}

// Called with the data lock held. The record is drawn in place: the first 16 bytes of a long
// record are a PenPoint.
template <typename Record>
void DrawRecord(SignPadDevice& d, Record* record, bool first, platform::Rect* kept) {
  PenPoint head;
  std::memcpy(&head, record, sizeof head);
  ReplayKind<Record>::Validate(d, &head);
  XorByte(reinterpret_cast<uint8_t*>(&head) + offsetof(PenPoint, x), d.KeyByte());
  const uint32_t drawn = d.ProcessPoint(&head, &d.updateRect);
  std::memcpy(record, &head, sizeof head);
  // The rectangle and the flag describe the replay from its first record on.
  if (first) {
    d.changed = drawn;
    *kept = d.updateRect;
  } else if (drawn != 0) {
    d.changed = 1;
    platform::UnionRect(&d.updateRect, &d.updateRect, kept);
    *kept = d.updateRect;
  }
}

template <typename Record>
uint32_t RunReplay(SignPadDevice& d) {
  using Kind = ReplayKind<Record>;
  // The start wrote the copy and took this thread's use before the thread began.
  d.StopReader();
  Record* const copy = Kind::Copy(d);
  const uint32_t count = d.replayCount;
  platform::Rect kept{};
  bool ended = false;
  for (uint32_t i = 0; i < count && !ended; ++i) {
    if (!TakeDataLock(d)) {
      ended = true;
      break;
    }
    DrawRecord(d, copy + i, i == 0, &kept);
    platform::PostMessage(d.notifyWindow, Kind::kMessage, reinterpret_cast<uintptr_t>(copy + i), 1);
    d.dataMutex->Unlock();
    ended = d.replayStop.Wait(Kind::kPauseMs);
  }
  {
    std::lock_guard<std::mutex> hold(d.replayLock);
    std::free(copy);
    Kind::Copy(d) = nullptr;
    d.replayCount = 0;
  }
  // A close that ended the replay stops the reading thread itself, and must be the only one to
  // touch it meanwhile.
  if (!ended && !d.replayStop.Wait(0)) d.StartReader();
  d.Release();
  return 0;
}

template <typename Record>
void BeginReplay(SignPadDevice& d, const Record* points, uint32_t count) {
  using Kind = ReplayKind<Record>;
  if (points == nullptr || count == 0 || count > UINT32_MAX / sizeof(Record)) return;
  // The busy test and the claim of the copy fields are one step: of two starts at once, one runs.
  std::lock_guard<std::mutex> hold(d.replayLock);
  if (d.replayBars != 0 || d.replayCount != 0 || d.replayPoints != nullptr ||
      d.replayPointsEx != nullptr) {
    return;
  }
  // The thread of the replay before may still be restarting the reading thread.
  if (d.replayThread) {
    if (!d.replayThread->Join(SignPadDevice::kReportWaitMs)) return;
    d.replayThread.reset();
  }
  if (!AcquireWhileOpen(d)) return;
  auto* copy = static_cast<Record*>(std::malloc(size_t{count} * sizeof(Record)));
  if (copy == nullptr) {
    d.Release();
    return;
  }
  std::memcpy(copy, points, size_t{count} * sizeof(Record));
  Kind::Copy(d) = copy;
  d.replayCount = count;
  d.replayStop.Reset();
  auto thread = std::make_unique<platform::Thread>();
  if (thread->Start([&d] { return (d.*Kind::kBody)(); })) {
    d.replayThread = std::move(thread);
    return;
  }
  std::free(copy);
  Kind::Copy(d) = nullptr;
  d.replayCount = 0;
  d.Release();
}

}  // namespace

void SignPadDevice::StartReplayEx(const PenPointEx* points, uint32_t count) {
  BeginReplay(*this, points, count);
}

void SignPadDevice::StartReplay(const PenPoint* points, uint32_t count) {
  BeginReplay(*this, points, count);
}

uint32_t SignPadDevice::ReplayThreadEx() { return RunReplay<PenPointEx>(*this); }

uint32_t SignPadDevice::ReplayThread() { return RunReplay<PenPoint>(*this); }

void SignPadDevice::EndReplay() {
  std::unique_ptr<platform::Thread> thread;
  {
    std::lock_guard<std::mutex> hold(replayLock);
    ++replayBars;
    if (!replayThread) return;
    replayStop.Set();
    thread = std::move(replayThread);
  }
  // On the replay thread itself (a close from its message callback) it ends when the callback
  // returns; dropping the object lets it go. A thread that outlasts the bound keeps its use, so
  // what it reads stays until it ends; its object is given up, as its destructor would wait.
  if (thread->IsCurrent()) return;
  if (!thread->Join(kReportWaitMs)) static_cast<void>(thread.release());
}

void SignPadDevice::AllowReplay() {
  std::lock_guard<std::mutex> hold(replayLock);
  --replayBars;
}

}  // namespace zz::device
