// The simulated pad: a virtual HID device that answers the pad's feature reports, takes its
// output reports, delivers pen samples that a test pushes and fails on request. It records what
// the host sends so that tests can check it. Tests and examples only; not part of the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace zz::sim {

inline constexpr uint8_t kSampleReportId10 = 1;   // input reports of 10 sample bytes
inline constexpr uint8_t kSampleReportId15 = 11;  // input reports of 15 sample bytes and more
inline constexpr uint8_t kOutputReportId = 6;
inline constexpr uint32_t kOutputLength = 64;

struct SimPadOptions {
  // 10 gives input report 1; 15 or more gives input report 11. Any other length is taken as it is
  // (report 1), for pads that no reading thread serves.
  uint32_t sampleLength = 10;
  uint16_t vendorId = 0x5A17;
  uint16_t productId = 0x3C02;
  uint16_t versionNumber = 0x0100;
  // false leaves the input (or output) report out of the descriptor: no value capability of
  // that kind.
  bool inputReport = true;
  bool outputReport = true;
};

// One report the host sent, in the order sent.
struct SentReport {
  enum class Kind { SetFeature, Output };
  Kind kind;
  uint8_t id;
  std::vector<uint8_t> bytes;  // as the host sent them, report ID first
  bool accepted;               // what the pad answered
};

class SimPad : public platform::hid::VirtualDevice {
public:
  // A per-report hook stands in for the stored answer (get) or decides whether a set is accepted
  // (set; recorded with the hook's result). data[0] holds the report ID; false fails the call.
  // Hooks run outside the pad's lock, so they may block or call back into the pad.
  using GetHandler = std::function<bool(uint8_t* data, uint32_t length)>;
  using SetHandler = std::function<bool(const uint8_t* data, uint32_t length)>;

  explicit SimPad(SimPadOptions options = {});
  ~SimPad() override;

  const SimPadOptions& options() const { return options_; }
  uint8_t SampleReportId() const;

  // Feature answers, carried from byte 0 in place of the report ID, as the pad sends them; bytes
  // beyond the answer read as 0. Without an answer (ClearAnswer) a get of the report fails.
  // Defaults: 2 decode mode 0; 3 and 4 a length byte and data (6 and 12 bytes); 5 "ZZPAD1F3"
  // (a screen, the newer model); 7 "SN00000001"; 16 level 2. Reports 8 and 9 have none.
  void SetAnswer(uint8_t id, std::vector<uint8_t> bytes);
  void ClearAnswer(uint8_t id);
  std::vector<uint8_t> Answer(uint8_t id) const;
  // Report 2 announcing the decode mode and key byte; the key byte is kept in xorKey too.
  void SetDecodeModeAnswer(uint8_t mode, uint8_t key);

  // Faults on request.
  void FailGet(uint8_t id, bool fail = true);
  void FailSet(uint8_t id, bool fail = true);
  void RefuseOpen(bool refuse = true);
  // In place of the built descriptor (malformed ones too); call before the device is opened.
  void SetReportDescriptor(std::vector<uint8_t> descriptor);

  // Hooks for reports that other parts of the protocol add (8 and 9, the secure channel), and for
  // tests that must hold the host inside a call. Null functions remove the hook of that direction.
  void SetFeatureHandler(uint8_t id, GetHandler get, SetHandler set);
  // Output reports (the pad-screen protocol); without one every output report is accepted.
  void SetOutputHandler(SetHandler handler);

  // Input reports. PushInput takes a whole report, ID first; PushSample puts the sample bytes
  // behind the sample report ID, padded with zeros (or cut) to the sample length.
  void PushInput(const std::vector<uint8_t>& report);
  void PushSample(const uint8_t* sample, size_t length);
  void PushSample(const std::vector<uint8_t>& sample) { PushSample(sample.data(), sample.size()); }
  // Where input reports go in place of the virtual backend's queue (the pad's hidraw node); null
  // gives them back to that queue. The sink runs outside the pad's lock.
  using InputSink = std::function<void(const std::vector<uint8_t>& report)>;
  void SetInputSink(InputSink sink);

  // What the host did, in order.
  std::vector<SentReport> Sent() const;
  std::vector<SentReport> SentFeatures(uint8_t id) const;
  std::vector<SentReport> SentOutputs() const;
  std::vector<uint8_t> GetRequests() const;  // report IDs of the get-feature requests
  uint32_t OpenCount() const;
  platform::hid::OpenFlags LastOpenFlags() const;
  void ClearRecords();

  // The pad's side of the secure channel and of masked samples, for the helpers that encode
  // samples. Written by the report handlers on the host's thread during the start and read
  // after it; not locked.
  std::array<uint8_t, 16> sessionKey{};
  bool hasSessionKey = false;
  uint8_t xorKey = 0;

  // platform::hid::VirtualDevice
  std::vector<uint8_t> ReportDescriptor() override;
  platform::hid::Attributes Identity() override;
  bool OnGetFeature(uint8_t* data, uint32_t length) override;
  bool OnSetFeature(const uint8_t* data, uint32_t length) override;
  bool OnOutputReport(const uint8_t* data, uint32_t length) override;
  bool OnOpen(const platform::hid::OpenFlags& flags) override;

  // The descriptor SimPad builds for these options (vendor page 0xFF00; one value field of 8-bit
  // bytes per report).
  static std::vector<uint8_t> BuildDescriptor(const SimPadOptions& options);
  // The data length (without the report ID) of each feature report the pad knows.
  static uint32_t FeatureLength(uint8_t id);

private:
  struct Hooks {
    GetHandler get;
    SetHandler set;
  };
  void Mark(std::set<uint8_t>* ids, uint8_t id, bool on);

  const SimPadOptions options_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> descriptor_;
  std::map<uint8_t, std::vector<uint8_t>> answers_;
  std::map<uint8_t, Hooks> hooks_;
  SetHandler outputHandler_;
  InputSink inputSink_;
  std::set<uint8_t> failGet_;
  std::set<uint8_t> failSet_;
  bool refuseOpen_ = false;
  std::vector<SentReport> sent_;
  std::vector<uint8_t> getRequests_;
  uint32_t openCount_ = 0;
  platform::hid::OpenFlags lastOpenFlags_{};
};

// Registers virtual devices for the length of a test and takes every virtual device out of the
// walk at the end. The hidraw walk is left out meanwhile, so that the machine's own HID devices
// never take part.
class SimBus {
public:
  SimBus();
  ~SimBus();
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  std::shared_ptr<SimPad> AddPad(SimPadOptions options = {});
  // Any virtual device; returns its path.
  std::string Add(std::shared_ptr<platform::hid::VirtualDevice> device);
};

}  // namespace zz::sim
