// The hidraw backend (Linux). Interfaces and their identifiers come from sysfs, so the walk needs
// no access to the device nodes; reports go through /dev/hidrawN.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/hid_backend.h"
#include "platform/hid_hidraw.h"

namespace zz::platform::hid {

namespace {

struct Roots {
  std::mutex lock;
  std::string sys = "/sys";
  std::string dev = "/dev";
};

Roots& TheRoots() {
  static Roots roots;
  return roots;
}

std::pair<std::string, std::string> CurrentRoots() {
  Roots& r = TheRoots();
  std::lock_guard<std::mutex> guard(r.lock);
  return {r.sys, r.dev};
}

// Names the system call that failed, unless the failure is one that normal use brings: no data
// yet, a report the device does not have (a stalled request), a device that went away.
void ReportFailure(const char* call) {
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EPIPE || e == ENODEV || e == EIO) {
    return;
  }
  char text[128];
  std::fprintf(stderr, "%s: %s\n", call, strerror_r(e, text, sizeof text));
  errno = e;
}

constexpr size_t kMaxSysfsFile = 65536;

bool ReadWholeFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char chunk[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out->size() + static_cast<size_t>(n) > kMaxSysfsFile) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// "hidraw<digits>": the number, else nothing.
std::optional<unsigned> HidrawNumber(const std::string& name) {
  constexpr std::string_view kPrefix = "hidraw";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
      name.size() > kPrefix.size() + 6) {
    return std::nullopt;
  }
  unsigned n = 0;
  for (size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return n;
}

bool ParseHex(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * 16 + static_cast<uint32_t>(d);
  }
  if (v > max) return false;
  *value = v;
  return true;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The release number of the USB device above the HID device, when sysfs shows one.
uint16_t UsbVersion(const std::string& hidDir) {
  char resolved[PATH_MAX];
  if (::realpath(hidDir.c_str(), resolved) == nullptr) return 0;
  // The HID device sits below the USB interface, which sits below the USB device.
  std::string dir = Parent(resolved);
  for (int level = 0; level < 3 && dir != "/"; ++level, dir = Parent(dir)) {
    std::string text;
    if (!ReadWholeFile(dir + "/bcdDevice", &text)) continue;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    uint32_t v = 0;
    return ParseHex(text, 0xFFFF, &v) ? static_cast<uint16_t>(v) : 0;
  }
  return 0;
}

constexpr uint16_t kBusUsb = 0x03;

// Identifiers of sysfs's class entry of one hidraw node.
bool ReadIdentity(const std::string& classDir, Attributes* attributes) {
  std::string uevent;
  uint16_t bus = 0;
  Attributes a;
  if (!ReadWholeFile(classDir + "/device/uevent", &uevent) ||
      !ParseHidId(uevent, &bus, &a.vendorId, &a.productId)) {
    return false;
  }
  if (bus == kBusUsb) a.versionNumber = UsbVersion(classDir + "/device");
  *attributes = a;
  return true;
}

// The hidraw class entries of the sysfs root, by device number.
std::vector<std::string> HidrawNames(const std::string& sys) {
  std::vector<std::pair<unsigned, std::string>> found;
  DIR* dir = ::opendir((sys + "/class/hidraw").c_str());
  if (dir == nullptr) return {};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (const auto n = HidrawNumber(name)) found.emplace_back(*n, name);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& f : found) names.push_back(std::move(f.second));
  return names;
}

class HidrawHandle final : public DeviceObject {
public:
  HidrawHandle(int fd, const OpenFlags& flags, const Attributes& attributes,
               std::optional<std::vector<uint8_t>> descriptor)
      : fd_(fd), flags_(flags), attributes_(attributes), descriptor_(std::move(descriptor)) {
    // Plain reads wait on it besides the node, so that a close can end them.
    if (fd_ >= 0 && flags_.read) {
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_ < 0) ReportFailure("eventfd");
    }
    // hidraw leaves out the report ID byte of a device without report IDs; the caller's buffer
    // keeps a slot for it all the same.
    if (descriptor_) {
      if (auto data = ParseReportDescriptor(descriptor_->data(), descriptor_->size())) {
        unnumbered_ = !UsesReportIds(*data);
      }
    }
  }

  // A plain read blocked on another thread is woken and waited for before the descriptor goes:
  // its number could otherwise be reused under it.
  ~HidrawHandle() override {
    std::list<Worker> workers;
    {
      std::unique_lock<std::mutex> guard(lock_);
      closing_ = true;
      if (plainReads_ > 0) Signal(wake_);
      readsEnded_.wait(guard, [this] { return plainReads_ == 0; });
      workers.swap(workers_);
    }
    for (Worker& w : workers) Stop(w);
    if (wake_ >= 0) ::close(wake_);
    if (fd_ >= 0) ::close(fd_);
  }

  // After an unplug the cached identity and descriptor are no longer the device's: every call
  // fails, as every call on the kernel's node does.
  bool GetAttributes(Attributes* attributes) override {
    if (gone_) return false;
    *attributes = attributes_;
    return true;
  }

  bool GetReportDescriptor(std::vector<uint8_t>* descriptor) override {
    if (!descriptor_ || gone_) return false;
    *descriptor = *descriptor_;
    return true;
  }

  bool GetFeature(uint8_t* data, uint32_t length) override {
    if (fd_ < 0 || gone_ || length > kMaxIoctlLength) return false;
    int r;
    do {
      r = ::ioctl(fd_, HIDIOCGFEATURE(length), data);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      NoteFailure("ioctl (GFEATURE)");
      return false;
    }
    return true;
  }

  bool SetFeature(const uint8_t* data, uint32_t length) override {
    if (fd_ < 0 || gone_ || length > kMaxIoctlLength) return false;
    // The kernel only reads the buffer of this request.
    int r;
    do {
      r = ::ioctl(fd_, HIDIOCSFEATURE(length), const_cast<uint8_t*>(data));
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      NoteFailure("ioctl (SFEATURE)");
      return false;
    }
    return true;
  }

  IoStatus Read(uint8_t* data, uint32_t length, Overlapped* ov, uint32_t* transferred) override {
    if (fd_ < 0 || gone_ || !flags_.read) return IoStatus::Failed;
    ReapFinished();
    auto op = BeginOp(this, data, length, ov);
    uint32_t n = 0;
    switch (ReadOnce(*op, &n)) {
      case Got::Report: return CompleteNow(*op, n, transferred);
      case Got::Error: op->Finish(false, 0, false); return IoStatus::Failed;
      case Got::Nothing: break;
    }
    if (flags_.overlapped && ov != nullptr) {
      if (!StartWorker(op)) {
        op->Finish(false, 0, false);
        return IoStatus::Failed;
      }
      return IoStatus::Pending;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (closing_ || wake_ < 0) {
        op->Finish(false, 0, false);
        return IoStatus::Failed;
      }
      ++plainReads_;
    }
    const bool got = WaitAndRead(*op, wake_, &n);
    const IoStatus status = got ? CompleteNow(*op, n, transferred) : IoStatus::Failed;
    if (!got) op->Finish(false, 0, false);
    // The last touch of the handle: a close waiting for this read may delete it right after.
    std::lock_guard<std::mutex> guard(lock_);
    if (--plainReads_ == 0) readsEnded_.notify_all();
    return status;
  }

  IoStatus Write(const uint8_t* data, uint32_t length, Overlapped* ov,
                 uint32_t* transferred) override {
    if (fd_ < 0 || gone_ || !flags_.write) return IoStatus::Failed;
    ssize_t n;
    do {
      n = ::write(fd_, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      NoteFailure("write");
      return IoStatus::Failed;
    }
    auto op = BeginOp(this, nullptr, length, ov);
    return CompleteNow(*op, static_cast<uint32_t>(n), transferred);
  }

  void Cancel(const std::shared_ptr<PendingOp>& op) override {
    std::list<Worker> taken;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->op == op) taken.splice(taken.end(), workers_, it);
        it = next;
      }
    }
    for (Worker& w : taken) Stop(w);
  }

private:
  // The length field of the feature ioctls has 14 bits.
  static constexpr uint32_t kMaxIoctlLength = (1u << 14) - 1;

  // One pending read: a thread that waits for the node to become readable or for its wake-up
  // descriptor, which a cancel or a close signals.
  struct Worker {
    std::shared_ptr<PendingOp> op;
    int wake = -1;
    std::thread thread;
  };

  enum class Got { Report, Nothing, Error };

  // The parser refuses a mix of numbered and unnumbered reports, so one input capability tells.
  static bool UsesReportIds(const PreparsedData& data) {
    Caps caps;
    if (!GetCaps(data, &caps)) return true;
    std::vector<ButtonCaps> b(caps.numberInputButtonCaps);
    std::vector<ValueCaps> v(caps.numberInputValueCaps);
    uint16_t nb = caps.numberInputButtonCaps, nv = caps.numberInputValueCaps;
    if (!GetButtonCaps(ReportKind::Input, b.data(), &nb, data) ||
        !GetValueCaps(ReportKind::Input, v.data(), &nv, data)) {
      return true;
    }
    if (!b.empty()) return b[0].reportId != 0;
    return v.empty() || v[0].reportId != 0;
  }

  // One read from the node, EINTR retried. Reports of the device's other collections are passed
  // over, read through a buffer of their own so that the caller's holds only what it is given.
  ssize_t ReadNode(uint8_t* into, uint32_t room) {
    std::vector<uint8_t> report(view.filtered() ? room : 0);
    uint8_t* const to = view.filtered() ? report.data() : into;
    for (;;) {
      ssize_t n;
      do {
        n = ::read(fd_, to, room);
      } while (n < 0 && errno == EINTR);
      if (to == into) return n;
      if (n <= 0 || view.TakesInput(to, static_cast<size_t>(n))) {
        if (n > 0) std::memcpy(into, to, static_cast<size_t>(n));
        return n;
      }
    }
  }

  // One non-blocking read into the operation's buffer.
  Got ReadOnce(PendingOp& op, uint32_t* count) {
    uint8_t* into = op.buffer;
    uint32_t room = op.length;
    if (unnumbered_) {
      ++into;
      --room;
    }
    const ssize_t n = ReadNode(into, room);
    // The ID slot is written with the report only: a read that ends without one leaves the
    // buffer as it was.
    if (n > 0 && unnumbered_) op.buffer[0] = 0;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::Nothing;
      // The kernel's hidraw fails reads with EIO once the device is gone.
      if (errno == EIO) gone_ = true;
      NoteFailure("read");
      return Got::Error;
    }
    if (n == 0 && room > 0) {  // a hidraw node never reads empty: it is gone
      gone_ = true;
      return Got::Error;
    }
    *count = static_cast<uint32_t>(n) + (unnumbered_ ? 1 : 0);
    return Got::Report;
  }

  bool StartWorker(const std::shared_ptr<PendingOp>& op) {
    Worker w;
    w.op = op;
    w.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w.wake < 0) {
      ReportFailure("eventfd");
      return false;
    }
    try {
      w.thread = std::thread([this, op, wake = w.wake] {
        uint32_t n = 0;
        if (WaitAndRead(*op, wake, &n)) {
          op->Finish(true, n);
        } else {
          op->Finish(false, 0);
        }
      });
    } catch (const std::system_error&) {
      std::fprintf(stderr, "pthread_create: cannot start a read\n");
      ::close(w.wake);
      return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    workers_.push_back(std::move(w));
    return true;
  }

  // Waits for a report or for the wake-up descriptor and reads the report; false when woken, or
  // when the read fails or the node hangs up (then the device is gone).
  bool WaitAndRead(PendingOp& op, int wake, uint32_t* count) {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ReportFailure("poll");
        return false;
      }
      if (p[1].revents != 0) return false;
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        gone_ = true;
        return false;
      }
      const Got got = ReadOnce(op, count);
      if (got == Got::Report) return true;
      if (got == Got::Error) return false;
    }
  }

  // A failure that says the device went away marks the handle gone.
  void NoteFailure(const char* call) {
    if (errno == ENODEV) gone_ = true;
    ReportFailure(call);
  }

  static void Signal(int wake) {
    const uint64_t one = 1;
    if (::write(wake, &one, sizeof one) < 0) ReportFailure("write (eventfd)");
  }

  static void Stop(Worker& w) {
    Signal(w.wake);
    w.thread.join();
    ::close(w.wake);
  }

  // Joins the threads of reads that have ended.
  void ReapFinished() {
    std::list<Worker> ended;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (!it->op->IsPending()) ended.splice(ended.end(), workers_, it);
        it = next;
      }
    }
    for (Worker& w : ended) Stop(w);
  }

  const int fd_;
  const OpenFlags flags_;
  const Attributes attributes_;
  const std::optional<std::vector<uint8_t>> descriptor_;
  bool unnumbered_ = false;
  int wake_ = -1;                    // set for good by the close
  std::atomic<bool> gone_{false};    // a call saw the device go away
  std::mutex lock_;                  // everything below
  std::condition_variable readsEnded_;
  int plainReads_ = 0;               // plain reads waiting on the node
  bool closing_ = false;
  std::list<Worker> workers_;
};

}  // namespace

bool ParseHidId(const std::string& uevent, uint16_t* bus, uint16_t* vendor, uint16_t* product) {
  std::istringstream lines(uevent);
  std::string line;
  constexpr std::string_view kKey = "HID_ID=";
  while (std::getline(lines, line)) {
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    const std::string value = line.substr(kKey.size());
    const size_t first = value.find(':');
    const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    if (second == std::string::npos) return false;
    uint32_t b, v, p;
    if (!ParseHex(value.substr(0, first), 0xFFFF, &b) ||
        !ParseHex(value.substr(first + 1, second - first - 1), 0xFFFF, &v) ||
        !ParseHex(value.substr(second + 1), 0xFFFF, &p)) {
      return false;
    }
    *bus = static_cast<uint16_t>(b);
    *vendor = static_cast<uint16_t>(v);
    *product = static_cast<uint16_t>(p);
    return true;
  }
  return false;
}

void SetHidrawRoots(const std::string& sysRoot, const std::string& devRoot) {
  Roots& r = TheRoots();
  std::lock_guard<std::mutex> guard(r.lock);
  r.sys = sysRoot;
  r.dev = devRoot;
}

namespace {

std::optional<std::vector<uint8_t>> ReadDescriptor(const std::string& classDir) {
  std::string bytes;
  if (!ReadWholeFile(classDir + "/device/report_descriptor", &bytes)) return std::nullopt;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

void ListHidraw(std::vector<std::string>* paths) {
  const auto [sys, dev] = CurrentRoots();
  if (sys.empty()) return;
  for (const std::string& name : HidrawNames(sys)) {
    const std::string classDir = sys + "/class/hidraw/" + name;
    Attributes a;
    if (!ReadIdentity(classDir, &a)) continue;
    const auto descriptor = ReadDescriptor(classDir);
    AppendInterfaces(dev + "/" + name, descriptor ? &*descriptor : nullptr, paths);
  }
}

DeviceObject* OpenHidraw(const std::string& path, const OpenFlags& flags) {
  const auto [sys, dev] = CurrentRoots();
  if (sys.empty()) return nullptr;
  std::optional<size_t> collection;
  const std::string node = DevicePath(path, &collection);
  const size_t slash = node.find_last_of('/');
  const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
  if (!HidrawNumber(name)) return nullptr;
  const std::string classDir = sys + "/class/hidraw/" + name;
  Attributes attributes;
  if (!ReadIdentity(classDir, &attributes)) return nullptr;
  std::optional<std::vector<uint8_t>> descriptor = ReadDescriptor(classDir);
  InterfaceView view;
  if (!view.Bind(collection, descriptor ? &*descriptor : nullptr, flags)) return nullptr;
  // Without read or write access there is nothing to open: identifiers and descriptor come from
  // sysfs. Exclusive access has no standard meaning on hidraw and is only recorded.
  int fd = -1;
  if (flags.read || flags.write) {
    const int access = flags.read && flags.write ? O_RDWR : flags.read ? O_RDONLY : O_WRONLY;
    fd = ::open(node.c_str(), access | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
  }
  auto* handle = new HidrawHandle(fd, flags, attributes, std::move(descriptor));
  handle->view = view;
  return handle;
}

}  // namespace zz::platform::hid
