// Report-descriptor parser: turns the items of a descriptor into the capability records that the
// device code reads, grouped as a HID class driver groups them: one parsed form per top-level
// collection.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/hid.h"

namespace zz::platform::hid {

// A run of button fields of one main item, for the usage-list length of its report.
struct ButtonField {
  ReportKind kind;
  uint8_t reportId;
  uint32_t count;
  std::vector<uint16_t> pages;
};

class PreparsedData {
public:
  Caps caps;
  std::array<std::vector<ButtonCaps>, 3> buttons;
  std::array<std::vector<ValueCaps>, 3> values;
  std::vector<ButtonField> buttonFields;
  std::array<std::vector<uint8_t>, 3> reportIds;  // per kind, ascending
};

namespace {

// Limits beyond which a descriptor is taken as broken rather than as a large device.
constexpr uint32_t kMaxReportBytes = 16384;
constexpr uint32_t kMaxFieldBits = 0xFFFF;
constexpr uint32_t kMaxFieldCount = 0xFFFF;
constexpr size_t kMaxUsages = 4096;
constexpr size_t kMaxPushDepth = 32;
constexpr size_t kMaxCollectionDepth = 64;
constexpr size_t kMaxCaps = 0xFFFF;

// Item types and tags of the short items.
enum : uint8_t { kTypeMain = 0, kTypeGlobal = 1, kTypeLocal = 2 };
enum : uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum : uint8_t {
  kUsagePage = 0x0, kLogicalMin = 0x1, kLogicalMax = 0x2, kPhysicalMin = 0x3, kPhysicalMax = 0x4,
  kUnitExponent = 0x5, kUnit = 0x6, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9,
  kPush = 0xA, kPop = 0xB
};
enum : uint8_t { kUsage = 0x0, kUsageMin = 0x1, kUsageMax = 0x2, kDelimiter = 0xA };
constexpr uint8_t kLongItemPrefix = 0xFE;

// Main item data bits.
constexpr uint32_t kConstant = 0x01;
constexpr uint32_t kVariable = 0x02;
constexpr uint32_t kRelative = 0x04;
constexpr uint32_t kNullState = 0x40;

// A signed item value as read, with its size: a maximum that follows a non-negative minimum is
// meant unsigned even when its top bit is set (25 FF after 15 00 means 255).
struct Bound {
  int32_t value = 0;
  uint32_t raw = 0;
  uint8_t size = 0;
};

int32_t AsMaximum(const Bound& min, const Bound& max) {
  if (min.value >= 0 && max.value < 0 && max.size < 4) return static_cast<int32_t>(max.raw);
  return max.value;
}

struct Globals {
  uint16_t usagePage = 0;
  Bound logicalMin, logicalMax, physicalMin, physicalMax;
  uint32_t unitExponent = 0;
  uint32_t unit = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

struct UsageEntry {
  uint16_t page;
  uint16_t min;
  uint16_t max;
  bool range;
  bool extended;  // its page came with it, not from the Usage Page in force
};

struct PartialUsage {
  uint16_t page;
  uint16_t usage;
  bool extended;
};

struct Locals {
  std::vector<UsageEntry> usages;
  std::optional<PartialUsage> min, max;
  bool inDelimiter = false;
  bool delimiterTaken = false;  // the first usage of a delimiter set stands for the set
};

struct Item {
  uint8_t type;
  uint8_t tag;
  uint8_t size;
  uint32_t data;
  int32_t sdata;
};

class Parser {
public:
  explicit Parser(std::vector<std::unique_ptr<PreparsedData>>& out) : out_(out) {}

  bool Parse(const uint8_t* d, size_t length) {
    size_t pos = 0;
    while (pos < length) {
      if (d[pos] == kLongItemPrefix) {
        // Long items carry nothing this parser uses; skip them whole.
        if (length - pos < 3) return false;
        const size_t dataSize = d[pos + 1];
        if (length - pos - 3 < dataSize) return false;
        pos += 3 + dataSize;
        continue;
      }
      Item item{};
      const uint8_t prefix = d[pos];
      item.size = (prefix & 3) == 3 ? 4 : (prefix & 3);
      item.type = (prefix >> 2) & 3;
      item.tag = prefix >> 4;
      if (length - pos - 1 < item.size) return false;
      for (uint8_t i = 0; i < item.size; ++i) item.data |= uint32_t{d[pos + 1 + i]} << (8 * i);
      item.sdata = SignExtend(item.data, item.size);
      pos += 1 + item.size;
      bool ok = true;
      switch (item.type) {
        case kTypeMain: ok = Main(item); break;
        case kTypeGlobal: ok = Global(item); break;
        case kTypeLocal: ok = Local(item); break;
        default: break;  // reserved short items are skipped
      }
      if (!ok) return false;
    }
    if (top_.empty() || !collections_.empty() || (sawNumbered_ && sawUnnumbered_)) return false;
    for (Top& top : top_) {
      Finish(top);
      out_.push_back(std::move(top.data));
    }
    return true;
  }

private:
  static int32_t SignExtend(uint32_t v, uint8_t size) {
    switch (size) {
      case 1: return static_cast<int8_t>(v);
      case 2: return static_cast<int16_t>(v);
      default: return static_cast<int32_t>(v);
    }
  }

  static Bound MakeBound(const Item& item) { return Bound{item.sdata, item.data, item.size}; }

  bool Global(const Item& item) {
    switch (item.tag) {
      case kUsagePage: g_.usagePage = static_cast<uint16_t>(item.data); break;
      case kLogicalMin: g_.logicalMin = MakeBound(item); break;
      case kLogicalMax: g_.logicalMax = MakeBound(item); break;
      case kPhysicalMin: g_.physicalMin = MakeBound(item); break;
      case kPhysicalMax: g_.physicalMax = MakeBound(item); break;
      case kUnitExponent: g_.unitExponent = item.data; break;
      case kUnit: g_.unit = item.data; break;
      case kReportSize: g_.reportSize = item.data; break;
      case kReportCount: g_.reportCount = item.data; break;
      case kReportId:
        if (item.data == 0 || item.data > 0xFF) return false;
        g_.reportId = static_cast<uint8_t>(item.data);
        break;
      case kPush:
        if (stack_.size() >= kMaxPushDepth) return false;
        stack_.push_back(g_);
        break;
      case kPop:
        if (stack_.empty()) return false;
        g_ = stack_.back();
        stack_.pop_back();
        break;
      default: break;
    }
    return true;
  }

  PartialUsage MakeUsage(const Item& item) const {
    if (item.size == 4) {
      return PartialUsage{static_cast<uint16_t>(item.data >> 16),
                          static_cast<uint16_t>(item.data & 0xFFFF), true};
    }
    return PartialUsage{g_.usagePage, static_cast<uint16_t>(item.data & 0xFFFF), false};
  }

  bool AddUsage(const UsageEntry& e) {
    if (l_.usages.size() >= kMaxUsages) return false;
    l_.usages.push_back(e);
    return true;
  }

  // Usage minimum and maximum make one range once both are there.
  bool CloseRange() {
    if (!l_.min || !l_.max) return true;
    PartialUsage min = *l_.min, max = *l_.max;
    l_.min.reset();
    l_.max.reset();
    if (min.extended && !max.extended) max.page = min.page;
    if (max.extended && !min.extended) min.page = max.page;
    if (min.page != max.page || max.usage < min.usage) return false;
    return AddUsage(UsageEntry{min.page, min.usage, max.usage, true, min.extended || max.extended});
  }

  bool Local(const Item& item) {
    switch (item.tag) {
      case kUsage:
        if (l_.inDelimiter && l_.delimiterTaken) return true;
        l_.delimiterTaken = l_.inDelimiter;
        {
          const PartialUsage u = MakeUsage(item);
          return AddUsage(UsageEntry{u.page, u.usage, u.usage, false, u.extended});
        }
      case kUsageMin:
      case kUsageMax: {
        if (l_.inDelimiter && l_.delimiterTaken) return true;
        (item.tag == kUsageMin ? l_.min : l_.max) = MakeUsage(item);
        if (l_.min && l_.max) l_.delimiterTaken = l_.inDelimiter;
        return CloseRange();
      }
      case kDelimiter:
        if (item.data == 1) {
          if (l_.inDelimiter) return false;
          l_.inDelimiter = true;
          l_.delimiterTaken = false;
        } else if (item.data == 0) {
          if (!l_.inDelimiter) return false;
          l_.inDelimiter = false;
        } else {
          return false;
        }
        return true;
      default: return true;  // designators and strings are not used
    }
  }

  // The usages of the local state as the main item sees them; a lone minimum or maximum counts
  // as a single usage. The last Usage Page before the main item is joined to the short usages
  // read before it, from the last one back to the first that has that page already, so that
  // usages declared under an earlier page keep it (as Linux's HID core does).
  std::vector<UsageEntry> TakeUsages() {
    std::vector<UsageEntry> usages = std::move(l_.usages);
    for (const auto& lone : {l_.min, l_.max}) {
      if (!lone) continue;
      usages.push_back(UsageEntry{lone->page, lone->usage, lone->usage, false, lone->extended});
    }
    l_ = Locals{};
    for (auto it = usages.rbegin(); it != usages.rend(); ++it) {
      if (it->extended) continue;
      if (it->page == g_.usagePage) break;
      it->page = g_.usagePage;
    }
    return usages;
  }

  bool Main(const Item& item) {
    if (l_.inDelimiter) return false;
    switch (item.tag) {
      case kCollection: {
        if (collections_.size() >= kMaxCollectionDepth) return false;
        const auto usages = TakeUsages();
        if (collections_.empty()) {
          // A top-level collection: an interface of its own, with its own reports.
          top_.emplace_back();
          top_.back().data.reset(new PreparsedData);
          if (!usages.empty()) {
            top_.back().data->caps.usage = usages.front().min;
            top_.back().data->caps.usagePage = usages.front().page;
          }
        }
        Top& top = top_.back();
        if (top.nodeCount >= kMaxCaps) return false;
        collections_.push_back(static_cast<uint16_t>(top.nodeCount++));
        return true;
      }
      case kEndCollection:
        if (collections_.empty()) return false;
        collections_.pop_back();
        l_ = Locals{};
        return true;
      case kInput: return Field(ReportKind::Input, item.data);
      case kOutput: return Field(ReportKind::Output, item.data);
      case kFeature: return Field(ReportKind::Feature, item.data);
      default:
        // Reserved main items (a trailing 0x00 among them) carry nothing; real devices send them.
        l_ = Locals{};
        return true;
    }
  }

  bool Field(ReportKind kind, uint32_t bits) {
    std::vector<UsageEntry> usages = TakeUsages();
    // A main item without data bits makes no report, as Linux's HID core has it.
    if (g_.reportSize == 0 || g_.reportCount == 0) return true;
    if (collections_.empty()) return false;
    if (g_.reportSize > kMaxFieldBits || g_.reportCount > kMaxFieldCount) return false;
    (g_.reportId == 0 ? sawUnnumbered_ : sawNumbered_) = true;
    uint64_t& reportBits = top_.back().reportBits[static_cast<size_t>(kind)][g_.reportId];
    reportBits += uint64_t{g_.reportSize} * g_.reportCount;
    if (reportBits > uint64_t{kMaxReportBytes} * 8) return false;
    // Constant fields without usages are padding: they take room in the report, nothing else.
    if ((bits & kConstant) && usages.empty()) return true;
    if (usages.empty()) usages.push_back(UsageEntry{g_.usagePage, 0, 0, false, false});

    const bool array = !(bits & kVariable);
    if (array || g_.reportSize == 1) return Buttons(kind, bits, array, usages);
    return Values(kind, bits, usages);
  }

  // Gives each usage of a variable item its fields in order; the last usage takes the fields
  // left over. Entries that get no field are dropped; a range keeps the usages that have one.
  template <typename Emit>
  void Distribute(std::vector<UsageEntry>& usages, Emit emit) {
    uint32_t remaining = g_.reportCount;
    for (size_t i = 0; i < usages.size() && remaining > 0; ++i) {
      UsageEntry& e = usages[i];
      const uint32_t width = uint32_t{e.max} - e.min + 1;
      const uint32_t n = i + 1 == usages.size() ? remaining : std::min(width, remaining);
      if (n < width) e.max = static_cast<uint16_t>(e.min + n - 1);
      remaining -= n;
      emit(e, n);
    }
  }

  uint16_t Link() const { return collections_.back(); }

  PreparsedData& Out() { return *top_.back().data; }

  bool Buttons(ReportKind kind, uint32_t bits, bool array, std::vector<UsageEntry>& usages) {
    auto& list = Out().buttons[static_cast<size_t>(kind)];
    ButtonField field{kind, g_.reportId, g_.reportCount, {}};
    const auto emit = [&](const UsageEntry& e, uint32_t count) {
      ButtonCaps c;
      c.usagePage = e.page;
      c.reportId = g_.reportId;
      c.isRange = e.range;
      c.isAbsolute = !(bits & kRelative);
      c.bitField = static_cast<uint16_t>(bits);
      c.linkCollection = Link();
      c.usageMin = e.min;
      c.usageMax = e.max;
      c.reportCount = static_cast<uint16_t>(count);
      list.push_back(c);
      if (std::find(field.pages.begin(), field.pages.end(), e.page) == field.pages.end()) {
        field.pages.push_back(e.page);
      }
    };
    if (array) {
      // Every field of an array can hold any of its usages.
      for (const UsageEntry& e : usages) emit(e, g_.reportCount);
    } else {
      Distribute(usages, emit);
    }
    Out().buttonFields.push_back(std::move(field));
    return list.size() <= kMaxCaps;
  }

  bool Values(ReportKind kind, uint32_t bits, std::vector<UsageEntry>& usages) {
    auto& list = Out().values[static_cast<size_t>(kind)];
    Distribute(usages, [&](const UsageEntry& e, uint32_t count) {
      ValueCaps c;
      c.usagePage = e.page;
      c.reportId = g_.reportId;
      c.isRange = e.range;
      c.isAbsolute = !(bits & kRelative);
      c.hasNull = (bits & kNullState) != 0;
      c.bitField = static_cast<uint16_t>(bits);
      c.linkCollection = Link();
      c.usageMin = e.min;
      c.usageMax = e.max;
      c.reportSize = static_cast<uint16_t>(g_.reportSize);
      c.reportCount = static_cast<uint16_t>(count);
      c.logicalMin = g_.logicalMin.value;
      c.logicalMax = AsMaximum(g_.logicalMin, g_.logicalMax);
      c.physicalMin = g_.physicalMin.value;
      c.physicalMax = AsMaximum(g_.physicalMin, g_.physicalMax);
      c.units = g_.unit;
      c.unitsExp = g_.unitExponent;
      list.push_back(c);
    });
    return list.size() <= kMaxCaps;
  }

  // One top-level collection while it is parsed.
  struct Top {
    std::unique_ptr<PreparsedData> data;
    size_t nodeCount = 0;
    std::array<std::map<uint8_t, uint64_t>, 3> reportBits;  // per kind: bits of each report ID
  };

  static void Finish(Top& top) {
    PreparsedData& out = *top.data;
    Caps& caps = out.caps;
    caps.numberLinkCollectionNodes = static_cast<uint16_t>(top.nodeCount);
    uint16_t* lengths[] = {&caps.inputReportByteLength, &caps.outputReportByteLength,
                           &caps.featureReportByteLength};
    for (size_t k = 0; k < 3; ++k) {
      uint64_t longest = 0;
      for (const auto& [id, bits] : top.reportBits[k]) {
        longest = std::max(longest, (bits + 7) / 8);
        out.reportIds[k].push_back(id);
      }
      *lengths[k] = top.reportBits[k].empty() ? 0 : static_cast<uint16_t>(longest + 1);
    }
    caps.numberInputButtonCaps = static_cast<uint16_t>(out.buttons[0].size());
    caps.numberOutputButtonCaps = static_cast<uint16_t>(out.buttons[1].size());
    caps.numberFeatureButtonCaps = static_cast<uint16_t>(out.buttons[2].size());
    caps.numberInputValueCaps = static_cast<uint16_t>(out.values[0].size());
    caps.numberOutputValueCaps = static_cast<uint16_t>(out.values[1].size());
    caps.numberFeatureValueCaps = static_cast<uint16_t>(out.values[2].size());
  }

  std::vector<std::unique_ptr<PreparsedData>>& out_;
  Globals g_;
  Locals l_;
  std::vector<Globals> stack_;
  std::vector<uint16_t> collections_;  // node index of each open collection in its top one
  std::vector<Top> top_;
  bool sawNumbered_ = false;
  bool sawUnnumbered_ = false;
};

template <typename T>
bool CopyCaps(const std::vector<T>& list, T* caps, uint16_t* count) {
  if (count == nullptr || *count < list.size() || (caps == nullptr && !list.empty())) return false;
  std::copy(list.begin(), list.end(), caps);
  *count = static_cast<uint16_t>(list.size());
  return true;
}

bool ValidKind(ReportKind kind) { return static_cast<size_t>(kind) < 3; }

}  // namespace

std::vector<std::unique_ptr<PreparsedData>> ParseCollections(const uint8_t* descriptor,
                                                             size_t length) {
  std::vector<std::unique_ptr<PreparsedData>> collections;
  if (descriptor == nullptr || length == 0) return collections;
  Parser parser(collections);
  if (!parser.Parse(descriptor, length)) collections.clear();
  return collections;
}

std::unique_ptr<PreparsedData> ParseReportDescriptor(const uint8_t* descriptor, size_t length,
                                                     size_t collection) {
  auto collections = ParseCollections(descriptor, length);
  if (collection >= collections.size()) return nullptr;
  return std::move(collections[collection]);
}

void FreePreparsedData(PreparsedData* data) { delete data; }

bool GetCaps(const PreparsedData& data, Caps* caps) {
  if (caps == nullptr) return false;
  *caps = data.caps;
  return true;
}

bool GetButtonCaps(ReportKind kind, ButtonCaps* caps, uint16_t* count, const PreparsedData& data) {
  return ValidKind(kind) && CopyCaps(data.buttons[static_cast<size_t>(kind)], caps, count);
}

bool GetValueCaps(ReportKind kind, ValueCaps* caps, uint16_t* count, const PreparsedData& data) {
  return ValidKind(kind) && CopyCaps(data.values[static_cast<size_t>(kind)], caps, count);
}

const std::vector<uint8_t>& ReportIds(ReportKind kind, const PreparsedData& data) {
  static const std::vector<uint8_t> kNone;
  return ValidKind(kind) ? data.reportIds[static_cast<size_t>(kind)] : kNone;
}

uint32_t MaxUsageListLength(ReportKind kind, uint16_t usagePage, const PreparsedData& data) {
  std::map<uint8_t, uint32_t> perReport;
  for (const ButtonField& f : data.buttonFields) {
    if (f.kind != kind) continue;
    if (usagePage != 0 &&
        std::find(f.pages.begin(), f.pages.end(), usagePage) == f.pages.end()) {
      continue;
    }
    perReport[f.reportId] += f.count;
  }
  uint32_t longest = 0;
  for (const auto& [id, n] : perReport) longest = std::max(longest, n);
  return longest;
}

}  // namespace zz::platform::hid
