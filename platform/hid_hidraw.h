// Pieces of the hidraw backend that its tests reach. Private to platform/.
#pragma once

#include <cstdint>
#include <string>

namespace zz::platform::hid {

// Reads the bus, vendor and product of a HID device from the text of its sysfs uevent
// ("HID_ID=0003:00005A17:00003C02"). false when the line is missing or malformed.
bool ParseHidId(const std::string& uevent, uint16_t* bus, uint16_t* vendor, uint16_t* product);

}  // namespace zz::platform::hid
