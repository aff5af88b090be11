/*
 * Implements a scriptable virtual HID pad and the bus that registers it. Host calls arrive in the
 * On... methods, which answer from a forced failure, a hook or a stored answer, in that order, and
 * record what was asked or sent for the test to read back. Input goes the other way: PushSample
 * frames a sample as a report, and PushInput passes it to the sink or the device's own queue. The
 * mutex covers scripts and records, but hooks, output handler and sink are copied under it and
 * called after its release, so they can call back into the pad.
 */
#include "sim/sim_pad.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zz::sim {
namespace {

// A host buffer for one of these is a byte longer than length, for the report ID.
struct FeatureSpec {
  uint8_t id;
  uint8_t length;  // data bytes behind the report ID
};
// The feature reports of the pad, in descriptor order.
constexpr FeatureSpec kFeatures[] = {{2, 63}, {3, 32}, {4, 32}, {5, 8},
                                     {7, 10}, {8, 16}, {9, 63}, {16, 10}};

// Main items of the descriptor.
constexpr uint8_t kInputItem = 0x81;
constexpr uint8_t kOutputItem = 0x91;
constexpr uint8_t kFeatureItem = 0xB1;
constexpr uint8_t kDataVariableAbsolute = 0x02;

// Byte by byte: g++ 12 at -O3 sees a false out-of-bounds copy in vector::insert of a list.
void Append(std::vector<uint8_t>* d, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) d->push_back(b);
}

// One report of `count` 8-bit value fields under one usage.
void AppendReport(std::vector<uint8_t>* d, uint8_t id, uint32_t count, uint8_t usage,
                  uint8_t mainItem) {
  // 0x85 sets the report ID; the count follows as 0x95 with one byte or 0x96 with two, low byte
  // first. A count of 300 becomes 96 2C 01.
  Append(d, {0x85, id});
  if (count <= 0xFF) {
    Append(d, {0x95, static_cast<uint8_t>(count)});
  } else {
    Append(d, {0x96, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)});
  }
  Append(d, {0x09, usage, mainItem, kDataVariableAbsolute});
}

std::vector<uint8_t> Text(const char* text, size_t length) {
  return std::vector<uint8_t>(text, text + length);
}

}  // namespace

// The logical maximum takes two data bytes because the item is signed: a single FF would mean -1.
// Report size and logical range are global items, so they are set once and hold for each report
// appended after them.
std::vector<uint8_t> SimPad::BuildDescriptor(const SimPadOptions& options) {
  std::vector<uint8_t> d = {
      0x06, 0x00, 0xFF,  // usage page (vendor 0xFF00)
      0x09, 0x01,        // usage 1
      0xA1, 0x01,        // collection (application)
      0x15, 0x00,        // logical minimum 0
      0x26, 0xFF, 0x00,  // logical maximum 255
      0x75, 0x08,        // report size 8
  };
  if (options.inputReport) {
    // Must choose the ID by the same limit as SampleReportId, or the reports sent would not match
    // the descriptor.
    const uint8_t id = options.sampleLength >= 15 ? kSampleReportId15 : kSampleReportId10;
    AppendReport(&d, id, options.sampleLength, 0x01, kInputItem);
  }
  if (options.outputReport) AppendReport(&d, kOutputReportId, kOutputLength, 0x02, kOutputItem);
  // Each feature report gets its own usage in table order, from 0x10 for report 2 to 0x17 for
  // report 16.
  uint8_t usage = 0x10;
  for (const FeatureSpec& f : kFeatures) AppendReport(&d, f.id, f.length, usage++, kFeatureItem);
  d.push_back(0xC0);  // end collection
  return d;
}

// Data bytes without the report ID, so 63 for report 9; 0 means that the pad does not declare the
// ID.
uint32_t SimPad::FeatureLength(uint8_t id) {
  for (const FeatureSpec& f : kFeatures) {
    if (f.id == id) return f.length;
  }
  return 0;
}

SimPad::SimPad(SimPadOptions options) : options_(options), descriptor_(BuildDescriptor(options)) {
  // Defaults of a plain pad of the newer model with a screen (version bytes 6 and 7 "F3"),
  // level 2, decode mode 0.
  answers_[2] = {0, 0, 0};
  // In reports 3 and 4 the first byte counts the characters after it, 6 and 12 here. Reports 8 and
  // 9 get no default answer, so reading them fails until an answer or a hook is set.
  answers_[3] = {6, 'S', 'I', 'M', 'F', 'W', '1'};
  answers_[4] = {12, 'Z', 'Z', '-', 'S', 'I', 'M', '-', 'P', 'A', 'D', '-', '1'};
  answers_[5] = Text("ZZPAD1F3", 8);
  answers_[7] = Text("SN00000001", 10);
  answers_[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

SimPad::~SimPad() = default;

uint8_t SimPad::SampleReportId() const {
  return options_.sampleLength >= 15 ? kSampleReportId15 : kSampleReportId10;
}

void SimPad::SetAnswer(uint8_t id, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  answers_[id] = std::move(bytes);
}

void SimPad::ClearAnswer(uint8_t id) {
  std::lock_guard lock(mutex_);
  answers_.erase(id);
}

std::vector<uint8_t> SimPad::Answer(uint8_t id) const {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(id);
  return it == answers_.end() ? std::vector<uint8_t>{} : it->second;
}

// Sets the announced key and xorKey together, so that masked samples use the key the host reads.
void SimPad::SetDecodeModeAnswer(uint8_t mode, uint8_t key) {
  SetAnswer(2, {0, mode, key});
  xorKey = key;
}

void SimPad::Mark(std::set<uint8_t>* ids, uint8_t id, bool on) {
  std::lock_guard lock(mutex_);
  if (on) {
    ids->insert(id);
  } else {
    ids->erase(id);
  }
}

void SimPad::FailGet(uint8_t id, bool fail) { Mark(&failGet_, id, fail); }

void SimPad::FailSet(uint8_t id, bool fail) { Mark(&failSet_, id, fail); }

void SimPad::RefuseOpen(bool refuse) {
  std::lock_guard lock(mutex_);
  refuseOpen_ = refuse;
}

void SimPad::SetReportDescriptor(std::vector<uint8_t> descriptor) {
  std::lock_guard lock(mutex_);
  descriptor_ = std::move(descriptor);
}

// Two empty handlers remove the hook. With just one given, the other direction keeps its default:
// stored answers for reads, acceptance for writes.
void SimPad::SetFeatureHandler(uint8_t id, GetHandler get, SetHandler set) {
  std::lock_guard lock(mutex_);
  if (!get && !set) {
    hooks_.erase(id);
  } else {
    hooks_[id] = Hooks{std::move(get), std::move(set)};
  }
}

void SimPad::SetOutputHandler(SetHandler handler) {
  std::lock_guard lock(mutex_);
  outputHandler_ = std::move(handler);
}

void SimPad::SetInputSink(InputSink sink) {
  std::lock_guard lock(mutex_);
  inputSink_ = std::move(sink);
}

void SimPad::PushInput(const std::vector<uint8_t>& report) {
  InputSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = inputSink_;
  }
  if (sink) {
    sink(report);
  } else {
    QueueInput(report.data(), static_cast<uint32_t>(report.size()));
  }
}

// The report always has sampleLength + 1 bytes. With a sample length of 10, a 15-byte sample loses
// its last 5 bytes and a shorter one is filled with zeros; a null sample sends zeros behind the
// ID.
void SimPad::PushSample(const uint8_t* sample, size_t length) {
  std::vector<uint8_t> report(size_t{options_.sampleLength} + 1, 0);
  report[0] = SampleReportId();
  if (sample != nullptr) {
    std::copy_n(sample, std::min<size_t>(length, options_.sampleLength), report.begin() + 1);
  }
  PushInput(report);
}

std::vector<SentReport> SimPad::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<SentReport> SimPad::SentFeatures(uint8_t id) const {
  std::vector<SentReport> out;
  // Sent() returns a copy, which lives as long as the loop, so moving reports out of it leaves the
  // pad's record intact.
  for (SentReport& r : Sent()) {
    if (r.kind == SentReport::Kind::SetFeature && r.id == id) out.push_back(std::move(r));
  }
  return out;
}

std::vector<SentReport> SimPad::SentOutputs() const {
  std::vector<SentReport> out;
  for (SentReport& r : Sent()) {
    if (r.kind == SentReport::Kind::Output) out.push_back(std::move(r));
  }
  return out;
}

std::vector<uint8_t> SimPad::GetRequests() const {
  std::lock_guard lock(mutex_);
  return getRequests_;
}

uint32_t SimPad::OpenCount() const {
  std::lock_guard lock(mutex_);
  return openCount_;
}

platform::hid::OpenFlags SimPad::LastOpenFlags() const {
  std::lock_guard lock(mutex_);
  return lastOpenFlags_;
}

// Clears records only: answers, hooks, forced failures and the last open flags stay.
void SimPad::ClearRecords() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  getRequests_.clear();
  openCount_ = 0;
}

std::vector<uint8_t> SimPad::ReportDescriptor() {
  std::lock_guard lock(mutex_);
  return descriptor_;
}

platform::hid::Attributes SimPad::Identity() {
  return {options_.vendorId, options_.productId, options_.versionNumber};
}

bool SimPad::OnGetFeature(uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return false;
  const uint8_t id = data[0];
  GetHandler hook;
  std::vector<uint8_t> answer;
  {
    std::lock_guard lock(mutex_);
    // Noted before the failure check, so refused reads also show up in GetRequests.
    getRequests_.push_back(id);
    if (failGet_.count(id) != 0) return false;
    auto h = hooks_.find(id);
    if (h != hooks_.end() && h->second.get) {
      hook = h->second.get;
    } else {
      auto a = answers_.find(id);
      if (a == answers_.end()) return false;
      answer = a->second;
    }
  }
  if (hook) return hook(data, length);
  // The stored answer starts at byte 0 and replaces the report ID there. A short answer is
  // followed by zeros, a long one is cut to the host's buffer.
  std::memset(data, 0, length);
  std::copy_n(answer.begin(), std::min<size_t>(answer.size(), length), data);
  return true;
}

bool SimPad::OnSetFeature(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return false;
  const uint8_t id = data[0];
  SetHandler hook;
  bool accepted = true;
  {
    std::lock_guard lock(mutex_);
    if (failSet_.count(id) != 0) {
      // A forced failure skips the hook, but the report is still recorded below, marked as not
      // accepted.
      accepted = false;
    } else if (auto h = hooks_.find(id); h != hooks_.end() && h->second.set) {
      hook = h->second.set;
    }
  }
  if (hook) accepted = hook(data, length);
  // Recorded after the hook has decided, so a hook that calls Sent() does not find its own report
  // yet.
  std::lock_guard lock(mutex_);
  sent_.push_back({SentReport::Kind::SetFeature, id, {data, data + length}, accepted});
  return accepted;
}

bool SimPad::OnOutputReport(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return false;
  SetHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = outputHandler_;
  }
  // Without a handler, output reports are accepted.
  const bool accepted = handler ? handler(data, length) : true;
  std::lock_guard lock(mutex_);
  sent_.push_back({SentReport::Kind::Output, data[0], {data, data + length}, accepted});
  return accepted;
}

bool SimPad::OnOpen(const platform::hid::OpenFlags& flags) {
  std::lock_guard lock(mutex_);
  // A refused open changes neither the count nor the last flags.
  if (refuseOpen_) return false;
  ++openCount_;
  lastOpenFlags_ = flags;
  return true;
}

SimBus::SimBus() { platform::hid::SetHidrawRoots("", ""); }

// Neither call names this bus: the roots are set back to /sys and /dev, and the unregistering is
// not limited to its own pads. Keep to one bus at a time.
SimBus::~SimBus() {
  platform::hid::UnregisterAllVirtualDevices();
  platform::hid::SetHidrawRoots("/sys", "/dev");
}

// The pad is registered with its default answers; the caller can still change them through the
// returned pointer before the host opens it.
std::shared_ptr<SimPad> SimBus::AddPad(SimPadOptions options) {
  auto pad = std::make_shared<SimPad>(options);
  Add(pad);
  return pad;
}

std::string SimBus::Add(std::shared_ptr<platform::hid::VirtualDevice> device) {
  return platform::hid::RegisterVirtualDevice(std::move(device));
}

}  // namespace zz::sim
