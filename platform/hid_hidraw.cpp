// The hidraw backend (Linux).
#include "platform/hid_backend.h"

namespace zz::platform::hid {

void SetHidrawRoots(const std::string&, const std::string&) {}
void ListHidraw(std::vector<std::string>*) {}
DeviceObject* OpenHidraw(const std::string&, const OpenFlags&) { return nullptr; }

}  // namespace zz::platform::hid
