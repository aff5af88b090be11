// The contract of a HID backend, run on both: the virtual backend, and hidraw on a umockdev
// testbed whose node the same simulated pad answers. Each case runs unchanged on each, so the
// two cannot drift apart.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/sync.h"
#include "sim/hidraw_testbed.h"
#include "sim/sim_pad.h"

namespace zz::platform::hid {
namespace {

using sim::SimPad;

constexpr uint32_t kBound = 10000;  // safety bound on waits that end long before it
// Both lengths include the leading report ID byte, so an input report is 1 + 10 bytes and an
// output report 1 + 64.
constexpr uint32_t kInputLength = 11;
constexpr uint32_t kOutputLength = 65;

// One way in to the simulated pad.
class Way {
public:
  // The fixture holds a Way through a base pointer and deletes it through that pointer, so the
  // destructor has to be virtual for the derived cleanup to run.
  virtual ~Way() = default;
  virtual std::shared_ptr<SimPad> Plug() = 0;
  // Takes a pad that this same Way plugged in; the lookup goes by the pad object's identity, not
  // by its contents.
  virtual std::string Path(const SimPad& pad) = 0;
  virtual void Unplug(SimPad& pad) = 0;
  // Counts the reports sent but not yet taken by a read. The two ways count at different places,
  // the pad's own queue or the testbed's node, yet the cases expect the same numbers.
  virtual size_t Queued(SimPad& pad) = 0;
};

class VirtualWay : public Way {
public:
  // SetHidrawRoots is a free function, so what it sets outlives this object. Each Way therefore
  // sets the roots in its constructor and relies on nothing a former case left behind.
  VirtualWay() { SetHidrawRoots("", ""); }
  // Registrations are global as well and would otherwise show up in the next case, where
  // ListInterfaces must give exactly one path.
  ~VirtualWay() override { UnregisterAllVirtualDevices(); }
  std::shared_ptr<SimPad> Plug() override {
    auto pad = std::make_shared<SimPad>();
    // The path exists only as the result of the registration, so it is noted here for Path. The
    // raw pointer serves as a key: it is compared, never dereferenced.
    paths_.push_back({pad.get(), RegisterVirtualDevice(pad)});
    return pad;
  }
  std::string Path(const SimPad& pad) override {
    for (const auto& [p, path] : paths_) {
      if (p == &pad) return path;
    }
    // A pad this Way did not plug in gives an empty path.
    return {};
  }
  void Unplug(SimPad& pad) override { pad.Remove(); }
  size_t Queued(SimPad& pad) override { return pad.QueuedInputCount(); }

private:
  std::vector<std::pair<const SimPad*, std::string>> paths_;
};

class HidrawWay : public Way {
public:
  HidrawWay() { SetHidrawRoots("/sys", "/dev"); }
  // The destructor body runs before the members are destroyed, so the roots are switched back
  // while the testbed still stands. In the same way, bed is built before the constructor body
  // points the roots at it.
  ~HidrawWay() override { SetHidrawRoots("", ""); }
  std::shared_ptr<SimPad> Plug() override { return bed.AddPad(); }
  std::string Path(const SimPad& pad) override { return bed.NodePath(pad); }
  void Unplug(SimPad& pad) override { bed.Remove(pad); }
  size_t Queued(SimPad& pad) override { return bed.Queued(pad); }

  sim::HidrawTestbed bed;
};

enum class Backend { Virtual, Hidraw };

// Builds a report that can be told apart by its number: byte 0 is the report ID and byte i is seq
// + i, wrapping at 256. Sample(7) is the ID and then 8, 9, up to 17; in Sample(250), byte 6 is 0.
// The ten data bytes differ from each other, so a shifted or torn copy does not compare equal.
std::vector<uint8_t> Sample(uint8_t seq) {
  std::vector<uint8_t> r(kInputLength, 0);
  r[0] = sim::kSampleReportId10;
  for (uint32_t i = 1; i < kInputLength; ++i) r[i] = static_cast<uint8_t>(seq + i);
  return r;
}

// Each case starts with one pad plugged in, one overlapped read and write handle open on it, and
// ov tied to event. The bodies touch the backend only through way, pad and the platform calls,
// which is what lets them run unchanged on both.
class HidContract : public ::testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    if (GetParam() == Backend::Virtual) {
      way = std::make_unique<VirtualWay>();
    } else {
      way = std::make_unique<HidrawWay>();
    }
    pad = way->Plug();
    // A fatal failure in SetUp skips the test body, but TearDown still runs. That is why TearDown
    // checks the handle before closing it.
    ASSERT_NE(pad, nullptr);
    path = way->Path(*pad);
    // The first two flags ask for read and write access. The last one makes the handle overlapped;
    // the cases that need a blocking handle pass false there and a null record to ReadReport.
    handle = Open(OpenFlags{true, true, false, true});
    ASSERT_TRUE(IsValid(handle));
    ov.event = &event;
  }
  void TearDown() override {
    // Closing comes first, since it ends a read that a failed assertion left pending before ov,
    // event and buffer, which that read uses, are destroyed. Cases that close the handle
    // themselves set it to nullptr, so the old value is not closed twice.
    if (IsValid(handle)) CloseDevice(handle);
    way.reset();
  }

  DeviceHandle Open(const OpenFlags& flags) { return OpenDevice(path.c_str(), flags); }
  void Queue(uint8_t seq) { pad->PushInput(Sample(seq)); }

  std::unique_ptr<Way> way;
  std::shared_ptr<SimPad> pad;
  std::string path;
  DeviceHandle handle = nullptr;
  Event event{true};
  Overlapped ov;
  // The 0xEE filling shows whether a read touched the buffer. No Sample can look like it, as its
  // data bytes all differ.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kInputLength, 0xEE);
  uint32_t transferred = 0;
};

TEST_P(HidContract, IdentityAndCapabilities) {
  std::vector<std::string> paths;
  ASSERT_TRUE(ListInterfaces(&paths));
  // The whole list is compared, so a device left over from another case fails here as well as a
  // missing one.
  EXPECT_EQ(paths, std::vector<std::string>{path});
  Attributes a;
  ASSERT_TRUE(GetAttributes(handle, &a));
  EXPECT_EQ(a.vendorId, 0x5A17);
  EXPECT_EQ(a.productId, 0x3C02);
  EXPECT_EQ(a.versionNumber, 0x0100);
  auto data = GetPreparsedData(handle);
  ASSERT_TRUE(data);
  Caps caps;
  ASSERT_TRUE(GetCaps(*data, &caps));
  EXPECT_EQ(caps.inputReportByteLength, kInputLength);
  EXPECT_EQ(caps.outputReportByteLength, kOutputLength);
  EXPECT_EQ(caps.numberFeatureValueCaps, 8);
  // An invalid handle and a null one are both refused with a plain failure.
  EXPECT_FALSE(GetAttributes(InvalidDevice(), &a));
  EXPECT_FALSE(GetPreparsedData(nullptr));
}

TEST_P(HidContract, FeatureReportsReachThePad) {
  // The answer to report 4 begins with 3 on purpose: the first byte must come back as the pad sent
  // it, not be overwritten with the ID that was asked for.
  pad->SetAnswer(4, {3, 0xA1, 0xA2, 0xA3});
  // On the way in, byte 0 names the report wanted; the call then replaces the buffer's contents
  // with the answer.
  uint8_t report[33] = {4};
  ASSERT_TRUE(GetFeature(handle, report, sizeof report));
  EXPECT_EQ(report[0], 3);
  EXPECT_EQ(report[3], 0xA3);
  // With no answer set, the pad refuses the request, and that refusal has to reach the caller as
  // false.
  pad->ClearAnswer(16);
  uint8_t missing[11] = {16};
  EXPECT_FALSE(GetFeature(handle, missing, sizeof missing));

  const uint8_t mode[9] = {2, 0x80, 0x80};
  EXPECT_TRUE(SetFeature(handle, mode, sizeof mode));
  const auto sent = pad->SentFeatures(2);
  ASSERT_EQ(sent.size(), 1u);
  // Exactly the nine bytes given must arrive, with nothing cut off and nothing padded on.
  EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(mode, mode + 9));
  pad->FailSet(2);
  EXPECT_FALSE(SetFeature(handle, mode, sizeof mode));
  EXPECT_FALSE(GetFeature(handle, nullptr, 10));
}

TEST_P(HidContract, WritesReachThePadAndCompleteAtOnce) {
  std::vector<uint8_t> out(kOutputLength, 0x11);
  out[0] = sim::kOutputReportId;
  // The handle is overlapped, yet a write is expected to be Completed on return and not Pending,
  // so the caller needs no wait after it.
  EXPECT_EQ(WriteReport(handle, out.data(), kOutputLength, &ov, &transferred),
            IoStatus::Completed);
  EXPECT_EQ(transferred, kOutputLength);
  const auto sent = pad->SentOutputs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, out);
  // From here on the pad rejects output reports, and the rejection must show in the status of the
  // write itself.
  pad->SetOutputHandler([](const uint8_t*, uint32_t) { return false; });
  EXPECT_EQ(WriteReport(handle, out.data(), kOutputLength, &ov, &transferred), IoStatus::Failed);
}

TEST_P(HidContract, ReadOfAQueuedReportCompletesAtOnce) {
  Queue(1);
  EXPECT_EQ(way->Queued(*pad), 1u);
  // Setting the event beforehand makes the check below mean something: ReadReport must reset it,
  // and a read that completes at once must leave it unsignalled. A caller may therefore wait on
  // the event only after Pending.
  event.Set();  // a new operation starts unsignalled
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred),
            IoStatus::Completed);
  EXPECT_EQ(transferred, kInputLength);
  EXPECT_EQ(buffer, Sample(1));
  EXPECT_FALSE(event.Wait(0));
  EXPECT_EQ(way->Queued(*pad), 0u);
  // A fresh variable, so that the length can only come from the finished operation's record and
  // not from what ReadReport wrote earlier.
  uint32_t again = 0;
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &again, 0), WaitResult::Done);
  EXPECT_EQ(again, kInputLength);
}

TEST_P(HidContract, PendingReadCompletesWhenAReportComes) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  // A timeout of 0 only polls. TimedOut here means the read is still running and still owns ov and
  // buffer.
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 0), WaitResult::TimedOut);
  // A second read on the same record while the first still owns its buffer is refused.
  std::vector<uint8_t> other(kInputLength);
  EXPECT_EQ(ReadReport(handle, other.data(), kInputLength, &ov, &transferred), IoStatus::Failed);
  Thread device;
  // The report comes from another thread, so the wait below has to be woken across threads.
  ASSERT_TRUE(device.Start([&] {
    Queue(7);
    return 0u;
  }));
  ASSERT_TRUE(event.Wait(kBound));
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Done);
  EXPECT_EQ(transferred, kInputLength);
  // The refused second read must not have disturbed the first, whose own buffer gets the report.
  EXPECT_EQ(buffer, Sample(7));
  // The pending read consumed the report; it must not also be left in the queue for the next read.
  EXPECT_EQ(way->Queued(*pad), 0u);
  ASSERT_TRUE(device.Join(kBound));
}

TEST_P(HidContract, ReportLongerThanTheBufferIsCut) {
  std::vector<uint8_t> small(4);  // exactly four bytes on the heap: ASan sees any more
  // The two halves cover both ways a report gets to the caller: first into a read already pending,
  // then from the queue in a read that completes at once. The cut has to hold in each.
  ASSERT_EQ(ReadReport(handle, small.data(), 4, &ov, &transferred), IoStatus::Pending);
  Queue(3);
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Done);
  EXPECT_EQ(transferred, 4u);
  const auto sample = Sample(3);
  // Sample(3) begins with the ID, 4, 5, 6; the remaining seven of its eleven bytes are not
  // delivered.
  EXPECT_EQ(small, std::vector<uint8_t>(sample.begin(), sample.begin() + 4));
  Queue(4);
  EXPECT_EQ(ReadReport(handle, small.data(), 4, &ov, &transferred), IoStatus::Completed);
  EXPECT_EQ(transferred, 4u);
}

TEST_P(HidContract, CancelledReadLeavesTheBufferAlone) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  CancelIo(handle, &ov);
  // A zero wait suffices because the cancel has taken full effect when CancelIo returns. From then
  // on the caller may reuse or free the buffer.
  EXPECT_TRUE(event.Wait(0));
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Failed);
  // Sent after the cancel, so a backend that still held the old buffer would overwrite the 0xEE
  // filling.
  Queue(9);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  EXPECT_EQ(way->Queued(*pad), 1u);  // kept for the next read
  EXPECT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred),
            IoStatus::Completed);
  EXPECT_EQ(buffer, Sample(9));
}

TEST_P(HidContract, ClosingTheHandleEndsItsPendingRead) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  ASSERT_TRUE(CloseDevice(handle));
  handle = nullptr;
  // As with a cancel, the event must be set by the time CloseDevice returns, or a thread waiting
  // on it would never learn that its read has ended.
  EXPECT_TRUE(event.Wait(0));
  Queue(2);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  // The report stays queued, since the closed handle's read no longer takes it.
  EXPECT_EQ(way->Queued(*pad), 1u);
}

// An unplug ends a pending read at once with failure, and every later call on the handle fails,
// the cached identity and descriptor included.
TEST_P(HidContract, RemovalFailsThePendingReadAndEveryLaterCall) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  Thread unplug;
  ASSERT_TRUE(unplug.Start([&] {
    way->Unplug(*pad);
    return 0u;
  }));
  ASSERT_TRUE(event.Wait(kBound));
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, kBound), WaitResult::Failed);
  ASSERT_TRUE(unplug.Join(kBound));

  // A report pushed by a pad that is gone must go nowhere: it is neither queued nor copied into
  // the old buffer.
  Queue(1);
  EXPECT_EQ(way->Queued(*pad), 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  EXPECT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Failed);
  std::vector<uint8_t> out(kOutputLength, sim::kOutputReportId);
  EXPECT_EQ(WriteReport(handle, out.data(), kOutputLength, &ov, &transferred), IoStatus::Failed);
  uint8_t feature[33] = {4};
  EXPECT_FALSE(GetFeature(handle, feature, sizeof feature));
  EXPECT_FALSE(SetFeature(handle, feature, sizeof feature));
  Attributes a;
  EXPECT_FALSE(GetAttributes(handle, &a));
  EXPECT_FALSE(GetPreparsedData(handle));
  std::vector<std::string> paths;
  // Having no devices is not an error: the call succeeds and gives an empty list.
  ASSERT_TRUE(ListInterfaces(&paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(Open(OpenFlags{}), InvalidDevice());
}

TEST_P(HidContract, BoundedWaitTimesOutOnAnIdleDevice) {
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &transferred), IoStatus::Pending);
  // Running out of time does not end the read. It stays pending with its event unsignalled, so the
  // caller must cancel it before letting go of the buffer.
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 20), WaitResult::TimedOut);
  EXPECT_FALSE(event.Wait(0));
  CancelIo(handle, &ov);
  // After the cancel, the same zero-time query gives Failed instead of TimedOut, which is how a
  // caller tells an ended read from a running one.
  EXPECT_EQ(GetOverlappedResult(handle, &ov, &transferred, 0), WaitResult::Failed);
}

TEST_P(HidContract, ReadOnAPlainHandleWaitsForAReport) {
  DeviceHandle plain = Open(OpenFlags{true, true, false, false});
  ASSERT_TRUE(IsValid(plain));
  CloseDevice(handle);  // one reader of the node's reports
  handle = nullptr;
  std::atomic<int> status{-1};
  Thread reader;
  ASSERT_TRUE(reader.Start([&] {
    uint32_t n = 0;
    status = static_cast<int>(ReadReport(plain, buffer.data(), kInputLength, nullptr, &n));
    // A plain variable is enough, as the test thread reads it only after Join.
    transferred = n;
    return 0u;
  }));
  // Nothing orders this against the start of the read. The report may be queued first or find the
  // reader blocked, and both must end the same way.
  Queue(5);
  if (!reader.Join(kBound)) way->Unplug(*pad);  // never hang the run: removal ends the read
  ASSERT_TRUE(reader.Join(kBound));
  EXPECT_EQ(status.load(), static_cast<int>(IoStatus::Completed));
  EXPECT_EQ(transferred, kInputLength);
  EXPECT_EQ(buffer, Sample(5));
  CloseDevice(plain);
}

// A close on one thread while another is blocked in a plain read ends that read with failure
// before the handle goes; a report that comes later stays queued for the next reader.
TEST_P(HidContract, ClosingAPlainHandleEndsItsBlockedRead) {
  DeviceHandle plain = Open(OpenFlags{true, true, false, false});
  ASSERT_TRUE(IsValid(plain));
  CloseDevice(handle);
  handle = nullptr;
  std::atomic<int> status{-1};
  Event started(true);
  Thread reader;
  ASSERT_TRUE(reader.Start([&] {
    started.Set();
    uint32_t n = 0;
    status = static_cast<int>(ReadReport(plain, buffer.data(), kInputLength, nullptr, &n));
    return 0u;
  }));
  ASSERT_TRUE(started.Wait(kBound));
  // The event only shows that the thread is about to call ReadReport, so the pause gives it time
  // to get inside.
  SleepMs(20);  // let it block
  ASSERT_TRUE(CloseDevice(plain));
  // If the close failed to end the read, the removal should, so that the second Join can succeed
  // and the thread does not outlive the locals it refers to.
  if (!reader.Join(kBound)) way->Unplug(*pad);
  ASSERT_TRUE(reader.Join(kBound));
  EXPECT_EQ(status.load(), static_cast<int>(IoStatus::Failed));
  Queue(6);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kInputLength, 0xEE));
  EXPECT_EQ(way->Queued(*pad), 1u);
}

TEST_P(HidContract, AccessFlagsAreEnforced) {
  CloseDevice(handle);
  handle = nullptr;
  DeviceHandle writeOnly = Open(OpenFlags{false, true, false, true});
  DeviceHandle readOnly = Open(OpenFlags{true, false, false, true});
  ASSERT_TRUE(IsValid(writeOnly));
  ASSERT_TRUE(IsValid(readOnly));
  // With a report waiting, a permitted read would complete at once, so the failure below can only
  // come from the missing access. The count checked afterwards shows that the refused read took
  // nothing.
  Queue(1);
  EXPECT_EQ(ReadReport(writeOnly, buffer.data(), kInputLength, &ov, &transferred),
            IoStatus::Failed);
  std::vector<uint8_t> out(kOutputLength, sim::kOutputReportId);
  EXPECT_EQ(WriteReport(readOnly, out.data(), kOutputLength, &ov, &transferred),
            IoStatus::Failed);
  EXPECT_EQ(way->Queued(*pad), 1u);
  CloseDevice(writeOnly);
  CloseDevice(readOnly);
}

// The reading thread keeps one read pending while a host thread sends feature reports and the
// pad sends samples: every sample arrives once, in order. The pad paces itself to the node's
// queue, as a pad's reports come no faster than the host takes them.
TEST_P(HidContract, ReaderHostAndDeviceThreadsTogether) {
  constexpr int kSamples = 300;
  Event stop(true);
  std::vector<uint8_t> received;
  Thread reader, host, device;
  ASSERT_TRUE(reader.Start([&] {
    Event done(false);
    // The reader has its own record, event and buffer, kept for all its reads. Each read must have
    // ended before the next one starts, as a record with a pending read is refused.
    Overlapped rov;
    rov.event = &done;
    std::vector<uint8_t> buf(kInputLength);
    // WaitAny returns the index of what was signalled, so 1 is the finished read. Index 0, the
    // stop event, or a timeout ends the loop.
    Event* waits[] = {&stop, &done};
    while (received.size() < kSamples) {
      uint32_t n = 0;
      const IoStatus s = ReadReport(handle, buf.data(), kInputLength, &rov, &n);
      if (s == IoStatus::Failed) return 1u;
      if (s == IoStatus::Pending) {
        if (WaitAny(waits, 2, kBound) != 1) {
          // The read must be cancelled before the return, because buf, rov and done are locals of
          // this function.
          CancelIo(handle, &rov);
          return 2u;
        }
        if (GetOverlappedResult(handle, &rov, &n, kBound) != WaitResult::Done) return 3u;
      }
      if (n != kInputLength) return 4u;
      // Byte 1 is the sample's number plus one, enough to show a loss, a repeat or a swap.
      received.push_back(buf[1]);
    }
    return 0u;
  }));
  std::atomic<bool> hostOk{true};
  ASSERT_TRUE(host.Start([&] {
    for (int i = 0; i < 200; ++i) {
      uint8_t version[9] = {5};
      // Byte 6 of the answer to report 5 is 'F'. Checking it each time shows that feature answers
      // do not get mixed up with the samples going through the same handle.
      if (!GetFeature(handle, version, sizeof version) || version[6] != 'F') hostOk = false;
    }
    return 0u;
  }));
  ASSERT_TRUE(device.Start([&] {
    for (int i = 0; i < kSamples; ++i) {
      while (way->Queued(*pad) >= sim::kHidrawQueueDepth / 2) SleepMs(1);
      // Waiting until the queue is under half its depth keeps it from filling, as a report dropped
      // there would make the count fall short.
      Queue(static_cast<uint8_t>(i));
    }
    return 0u;
  }));
  ASSERT_TRUE(device.Join(kBound));
  ASSERT_TRUE(host.Join(kBound));
  // Only a reader that is stuck gets the stop event; it then leaves with code 2, so the exit code
  // checked below tells why. The codes 1 to 4 each name a different failure.
  if (!reader.Join(kBound)) stop.Set();
  ASSERT_TRUE(reader.Join(kBound));
  EXPECT_EQ(reader.ExitCode(), 0u);
  EXPECT_TRUE(hostOk.load());
  ASSERT_EQ(received.size(), static_cast<size_t>(kSamples));
  for (int i = 0; i < kSamples; ++i) {
    // The numbers wrap at 256. The last sample, i = 299, is sent as 43, and its byte 1 is 44,
    // which is also 300 cut to a byte.
    EXPECT_EQ(received[static_cast<size_t>(i)], static_cast<uint8_t>(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, HidContract,
                         ::testing::Values(Backend::Virtual, Backend::Hidraw),
                         [](const auto& p) {
                           // The name becomes the suffix of each case, so a failure says which
                           // backend it was on.
                           return std::string(p.param == Backend::Virtual ? "Virtual" : "Hidraw");
                         });

// What only the hidraw node shows: the kernel's queue of 64 reports, and signals.
class HidrawNode : public ::testing::Test {
protected:
  void SetUp() override {
    SetHidrawRoots("/sys", "/dev");
    pad = bed.AddPad();
    ASSERT_NE(pad, nullptr);
    handle = OpenDevice(bed.NodePath(*pad).c_str(), OpenFlags{true, true, false, true});
    ASSERT_TRUE(IsValid(handle));
  }
  void TearDown() override {
    if (IsValid(handle)) CloseDevice(handle);
    // The roots go back before bed is destroyed, since members are destroyed only after TearDown.
    SetHidrawRoots("", "");
  }

  sim::HidrawTestbed bed;
  std::shared_ptr<SimPad> pad;
  DeviceHandle handle = nullptr;
};

// A burst the host does not take in time keeps its first 64 reports; the later ones are lost, and
// what comes after the queue has room again is read as usual.
TEST_F(HidrawNode, QueueKeepsSixtyFourReportsAndDropsTheRest) {
  for (int i = 0; i < 100; ++i) pad->PushInput(Sample(static_cast<uint8_t>(i)));
  EXPECT_EQ(bed.Queued(*pad), sim::kHidrawQueueDepth);
  // Of the 100 reports, numbers 0 to 63 are kept and the other 36 are counted as dropped.
  EXPECT_EQ(bed.Dropped(*pad), 100 - sim::kHidrawQueueDepth);
  std::vector<uint8_t> buffer(kInputLength);
  Event event(true);
  Overlapped ov;
  ov.event = &event;
  uint32_t n = 0;
  for (size_t i = 0; i < sim::kHidrawQueueDepth; ++i) {
    ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &n), IoStatus::Completed);
    EXPECT_EQ(buffer, Sample(static_cast<uint8_t>(i)));
  }
  // A 65th read finds nothing, so none of the dropped reports turns up late.
  ASSERT_EQ(ReadReport(handle, buffer.data(), kInputLength, &ov, &n), IoStatus::Pending);
  pad->PushInput(Sample(200));
  ASSERT_EQ(GetOverlappedResult(handle, &ov, &n, kBound), WaitResult::Done);
  EXPECT_EQ(buffer, Sample(200));
}

// A feature request that a signal interrupts is made again, not failed.
TEST_F(HidrawNode, FeatureRequestsInterruptedBySignalsAreRetried) {
  uint8_t version[9] = {5};
  bed.InterruptIoctls(*pad, 3);
  ASSERT_TRUE(GetFeature(handle, version, sizeof version));
  EXPECT_EQ(version[6], 'F');
  const uint8_t mode[9] = {2, 0x40};
  bed.InterruptIoctls(*pad, 2);
  EXPECT_TRUE(SetFeature(handle, mode, sizeof mode));
  // The request was interrupted twice, yet the pad must have received it once only: a retry must
  // not send the report twice.
  EXPECT_EQ(pad->SentFeatures(2).size(), 1u);
}

}  // namespace
}  // namespace zz::platform::hid
