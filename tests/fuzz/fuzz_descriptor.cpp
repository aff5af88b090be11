// The report-descriptor parser and the capabilities derived from it, as opening a device reads
// them: every collection, every report kind.
#include <vector>

#include "platform/hid.h"

namespace hid = zz::platform::hid;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto collections = hid::ParseCollections(data, size);
  for (const auto& parsed : collections) {
    hid::Caps caps{};
    if (!hid::GetCaps(*parsed, &caps)) continue;
    const struct {
      hid::ReportKind kind;
      uint16_t buttons, values;
    } kinds[] = {
        {hid::ReportKind::Input, caps.numberInputButtonCaps, caps.numberInputValueCaps},
        {hid::ReportKind::Output, caps.numberOutputButtonCaps, caps.numberOutputValueCaps},
        {hid::ReportKind::Feature, caps.numberFeatureButtonCaps, caps.numberFeatureValueCaps},
    };
    for (const auto& k : kinds) {
      std::vector<hid::ButtonCaps> buttons(k.buttons);
      uint16_t count = k.buttons;
      hid::GetButtonCaps(k.kind, buttons.data(), &count, *parsed);
      std::vector<hid::ValueCaps> values(k.values);
      count = k.values;
      hid::GetValueCaps(k.kind, values.data(), &count, *parsed);
      hid::ReportIds(k.kind, *parsed);
      hid::MaxUsageListLength(k.kind, 0, *parsed);
      if (!buttons.empty()) hid::MaxUsageListLength(k.kind, buttons[0].usagePage, *parsed);
    }
  }
  // One collection by index, past the end too.
  hid::ParseReportDescriptor(data, size, collections.size());
  return 0;
}
