/*
 * Simulates hidraw devices for tests by adding made-up sysfs entries to a umockdev testbed and
 * answering the calls on each device node from a SimPad. AddPad builds the device, its
 * pseudo-terminal and its handlers; from then on the pad's reports enter through Push, and OnRead
 * hands them to the reader through Take, while feature and output reports go straight to the pad.
 * Reports and handler calls may come from different threads, so a node's queue, counters and
 * removed flag share one lock. RunUnderPreload has to run before any of this, because the
 * interception works only in a process started with the preload.
 */
#include "sim/hidraw_testbed.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace zz::sim {

// Readiness: poll is not intercepted by the preload, so it comes from the file behind the node.
// That file is a pseudo-terminal's slave end in raw mode that holds one token byte per queued
// report: poll blocks until a report exists, and closing the master end at an unplug wakes it
// with a hang-up, as the kernel's hidraw does. The handler answers the reads itself and takes one
// token with each report.
struct HidrawTestbed::Node {
  std::shared_ptr<SimPad> pad;
  std::string devnode;
  std::vector<std::string> syspaths;  // the hidraw entry first, then its parents
  UMockdevIoctlBase* handler = nullptr;
  int master = -1;
  // The node's own slave end, from which Take draws the tokens. It stays open after an unplug,
  // until the testbed is destroyed.
  int slave = -1;
  std::string terminal;  // the slave's name

  mutable std::mutex lock;  // everything below
  std::deque<std::vector<uint8_t>> queue;
  bool removed = false;
  // Reports lost to a full queue or to a failed token write.
  uint64_t dropped = 0;
  // Read calls that reached Take, including those that found nothing or came after the unplug.
  uint64_t reads = 0;
  // How many of the coming ioctls still have to fail with EINTR.
  unsigned interrupts = 0;

  // The lock spans the token write and the queueing, so a reader woken by the token cannot look
  // into the queue before the report is there. A full queue drops the new report and keeps the old
  // ones.
  void Push(const std::vector<uint8_t>& report) {
    std::lock_guard guard(lock);
    if (removed) return;
    if (queue.size() >= kHidrawQueueDepth) {
      ++dropped;
      return;
    }
    const uint8_t token = 1;
    // The token goes first: if it cannot be written, nothing is queued, and no report waits that
    // poll would not announce.
    if (::write(master, &token, 1) != 1) {
      ++dropped;
      return;
    }
    queue.push_back(report);
  }

  // Takes the oldest report into its token's place; false with errno when there is none.
  bool Take(std::vector<uint8_t>* report) {
    std::lock_guard guard(lock);
    ++reads;
    // Checked before the queue, so a reader sees an unplugged node as an I/O error and not as one
    // that is merely empty.
    if (removed) {
      errno = EIO;
      return false;
    }
    if (queue.empty()) {
      errno = EAGAIN;
      return false;
    }
    uint8_t token;
    if (::read(slave, &token, 1) != 1) {
      errno = EIO;
      return false;
    }
    *report = std::move(queue.front());
    queue.pop_front();
    return true;
  }

  bool Gone() const {
    std::lock_guard guard(lock);
    return removed;
  }

  // Uses up one pending interruption. After InterruptIoctls(pad, 2), two ioctls fail with EINTR
  // and the third goes through.
  bool Interrupted() {
    std::lock_guard guard(lock);
    if (interrupts == 0) return false;
    --interrupts;
    return true;
  }
};

namespace {

using Node = HidrawTestbed::Node;

// The node's calls, on umockdev's worker thread, one at a time.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  Node& node = *static_cast<Node*>(user);
  const gulong request = umockdev_ioctl_client_get_request(client);
  const uint32_t size = _IOC_SIZE(request);
  // The request number encodes the buffer length, so it is rebuilt with the caller's own size; the
  // comparison then holds for a feature request of any length.
  const bool get = request == HIDIOCGFEATURE(size);
  const bool set = request == HIDIOCSFEATURE(size);
  // Tested before Interrupted, so calls on an unplugged node use up no interruptions.
  if (node.Gone()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  if (node.Interrupted()) {
    umockdev_ioctl_client_complete(client, -1, EINTR);
    return TRUE;
  }
  // A feature request with an empty buffer is a bad argument (EINVAL); any other request is one
  // this node does not know (ENOTTY).
  if ((!get && !set) || size == 0) {
    umockdev_ioctl_client_complete(client, -1, get || set ? EINVAL : ENOTTY);
    return TRUE;
  }
  GError* error = nullptr;
  // The argument is only an address in the client; this fetches the size bytes it points to. The
  // result is a new reference, released at the end.
  UMockdevIoctlData* data =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &error);
  if (data == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  const bool ok =
      get ? node.pad->OnGetFeature(data->data, size) : node.pad->OnSetFeature(data->data, size);
  // A report the pad refuses stalls the control transfer.
  umockdev_ioctl_client_complete(client, ok ? static_cast<glong>(size) : -1, ok ? 0 : EPIPE);
  g_object_unref(data);
  return TRUE;
}

gboolean OnRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  Node& node = *static_cast<Node*>(user);
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  std::vector<uint8_t> report;
  if (!node.Take(&report)) {
    // Take left the reason in errno: EAGAIN for an empty queue, EIO after an unplug.
    umockdev_ioctl_client_complete(client, -1, errno);
    return TRUE;
  }
  // As the kernel does, a report longer than the buffer is cut to it.
  const size_t n = std::min(report.size(), static_cast<size_t>(data->data_len));
  // An empty report gives n = 0 and completes as a read of zero bytes. A 64-byte report read into
  // 16 bytes returns 16, and the other 48 are lost, since Take has already removed the report.
  if (n > 0) std::memcpy(data->data, report.data(), n);
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
  return TRUE;
}

gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  Node& node = *static_cast<Node*>(user);
  UMockdevIoctlData* data = umockdev_ioctl_client_get_arg(client);
  if (node.Gone()) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  const uint32_t length = static_cast<uint32_t>(data->data_len);
  // The pad takes the whole write or refuses it, so there are no partial writes. An empty write is
  // refused without asking the pad.
  const bool ok = length > 0 && node.pad->OnOutputReport(data->data, length);
  umockdev_ioctl_client_complete(client, ok ? static_cast<glong>(length) : -1, ok ? 0 : EPIPE);
  return TRUE;
}

// Two lower-case digits a byte, high half first: 0xA5 gives 10 and 5, so "a5".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// v in `width` hex digits, upper or lower case, as sysfs and udev spell each field.
std::string HexNumber(unsigned v, int width, bool upper) {
  // Width is a minimum, filled with zeros: 0x5C in width 4 is "005C". The longest field used here
  // has 8 digits and fits the buffer.
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", width, v);
  return text;
}

// The pseudo-terminal behind a node: raw, so that each token byte reaches the slave as it is.
bool OpenTokenPipe(Node* node, std::string* slaveName) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling one, which would bring a
  // hang-up signal at an unplug. On failure the descriptors opened so far stay in the node, and
  // the caller closes them.
  node->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (node->master < 0 || ::grantpt(node->master) != 0 || ::unlockpt(node->master) != 0) {
    return false;
  }
  char name[64];
  if (::ptsname_r(node->master, name, sizeof name) != 0) return false;
  // Non-blocking, so that Take, which reads under the node's lock, can never stall there.
  node->slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (node->slave < 0) return false;
  termios raw{};
  if (::tcgetattr(node->slave, &raw) != 0) return false;
  ::cfmakeraw(&raw);
  // Without raw mode the terminal would hold the tokens back until a newline came, and poll would
  // not report them.
  if (::tcsetattr(node->slave, TCSANOW, &raw) != 0) return false;
  node->terminal = name;
  *slaveName = name;
  return true;
}

}  // namespace

struct HidrawTestbed::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::string root;
  // Nodes stay here after Remove, until the testbed is destroyed: handlers and input sinks hold
  // plain pointers to them. The list has no lock, so AddPad must not overlap with other calls on
  // the testbed.
  std::vector<std::unique_ptr<Node>> nodes;
};

HidrawTestbed::HidrawTestbed() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
  impl_->root = root;
  g_free(root);
}

HidrawTestbed::~HidrawTestbed() {
  // The pads are shared and may outlive the testbed, so each first loses the sink that points into
  // its node. The handler is detached next, before the descriptors it uses are closed.
  for (auto& node : impl_->nodes) {
    node->pad->SetInputSink(nullptr);
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(impl_->testbed, node->devnode.c_str(), &error)) {
      g_clear_error(&error);
    }
  }
  g_object_unref(impl_->testbed);
  for (auto& node : impl_->nodes) {
    g_object_unref(node->handler);
    if (node->master >= 0) ::close(node->master);
    if (node->slave >= 0) ::close(node->slave);
  }
}

std::shared_ptr<SimPad> HidrawTestbed::AddPad(SimPadOptions options) {
  return AddPad(std::make_shared<SimPad>(options));
}

std::shared_ptr<SimPad> HidrawTestbed::AddPad(std::shared_ptr<SimPad> pad) {
  if (!pad) return nullptr;
  auto node = std::make_unique<Node>();
  node->pad = std::move(pad);
  // Removed nodes still count, so a later pad does not get the number of an unplugged one. The
  // first pad has number 0: hidraw0 on port 1-1, with a HID name ending in .0001.
  const unsigned number = static_cast<unsigned>(impl_->nodes.size());
  const std::string n = std::to_string(number);
  const std::string port = std::to_string(number + 1);
  const platform::hid::Attributes id = node->pad->Identity();
  const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + port;
  const std::string interface = usb + "/1-" + port + ":1.0";
  const std::string hidName = "0003:" + HexNumber(id.vendorId, 4, true) + ":" +
                              HexNumber(id.productId, 4, true) + "." +
                              HexNumber(number + 1, 4, true);
  const std::string hid = interface + "/" + hidName;
  const std::string hidraw = hid + "/hidraw/hidraw" + n;
  node->devnode = "/dev/hidraw" + n;
  node->syspaths = {hidraw, hid, interface, usb};

  // Child first, then its parents, as umockdev-record writes a device; attribute values end in a
  // newline (written escaped), as sysfs shows them.
  std::string record;
  // Device paths in a record start below the sysfs mount, so substr(4) cuts off "/sys". An empty
  // line ends each device's block.
  record += "P: " + hidraw.substr(4) + "\n";
  record += "N: hidraw" + n + "\n";
  record += "E: DEVNAME=" + node->devnode + "\n";
  record += "E: SUBSYSTEM=hidraw\n";
  record += "A: dev=241:" + n + "\\n\n";
  record += "L: device=../../../" + hidName + "\n\n";
  record += "P: " + hid.substr(4) + "\n";
  record += "E: SUBSYSTEM=hid\n";
  // The same IDs as in the directory name, but padded to 8 digits here instead of 4.
  record += "E: HID_ID=0003:" + HexNumber(id.vendorId, 8, true) + ":" +
            HexNumber(id.productId, 8, true) + "\n";
  record += "H: report_descriptor=" + Hex(node->pad->ReportDescriptor()) + "\n\n";
  record += "P: " + interface.substr(4) + "\n";
  record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=03\\n\n\n";
  record += "P: " + usb.substr(4) + "\n";
  record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
  record += "A: idVendor=" + HexNumber(id.vendorId, 4, false) + "\\n\n";
  record += "A: idProduct=" + HexNumber(id.productId, 4, false) + "\\n\n";
  record += "A: bcdDevice=" + HexNumber(id.versionNumber, 4, false) + "\\n\n";

  GError* error = nullptr;
  std::string slaveName;
  const std::string file = impl_->root + node->devnode;
  // The order matters: adding the record creates the node's file, which is then replaced by a link
  // to the terminal. A host that opens the node thus gets the slave end, on which poll works.
  if (!umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error) ||
      !OpenTokenPipe(node.get(), &slaveName) || ::unlink(file.c_str()) != 0 ||
      ::symlink(slaveName.c_str(), file.c_str()) != 0) {
    // Only the umockdev step fills error; when a later step failed, errno holds the cause.
    std::fprintf(stderr, "simulated pad: no node %s: %s\n", node->devnode.c_str(),
                 error != nullptr ? error->message : std::strerror(errno));
    g_clear_error(&error);
    if (node->master >= 0) ::close(node->master);
    if (node->slave >= 0) ::close(node->slave);
    return nullptr;
  }
  node->handler = umockdev_ioctl_base_new();
  g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(OnIoctl), node.get());
  g_signal_connect(node->handler, "handle-read", G_CALLBACK(OnRead), node.get());
  g_signal_connect(node->handler, "handle-write", G_CALLBACK(OnWrite), node.get());
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, node->devnode.c_str(), node->handler,
                                     &error)) {
    std::fprintf(stderr, "umockdev: %s\n", error->message);
    g_clear_error(&error);
    g_object_unref(node->handler);
    ::close(node->master);
    ::close(node->slave);
    return nullptr;
  }
  Node* raw = node.get();
  // Connected last, once nothing can fail any more, so a failed AddPad leaves no sink in the pad
  // that points to a freed node. The node is on the heap, so raw stays valid when the vector
  // grows.
  raw->pad->SetInputSink([raw](const std::vector<uint8_t>& report) { raw->Push(report); });
  impl_->nodes.push_back(std::move(node));
  return raw->pad;
}

// Compares addresses, not IDs, so two pads of the same model are told apart. Null for a pad that
// was not added here.
HidrawTestbed::Node* HidrawTestbed::Find(const SimPad& pad) const {
  for (const auto& node : impl_->nodes) {
    if (node->pad.get() == &pad) return node.get();
  }
  return nullptr;
}

// The path is still given after Remove; it is empty only for an unknown pad.
std::string HidrawTestbed::NodePath(const SimPad& pad) const {
  const Node* node = Find(pad);
  return node != nullptr ? node->devnode : std::string();
}

void HidrawTestbed::Remove(const SimPad& pad) {
  Node* node = Find(pad);
  if (node == nullptr) return;
  {
    // Flag, queue and master change together under the lock, so a Push on another thread either
    // finishes before the close or sees removed and never writes to a closed descriptor. A second
    // Remove does nothing.
    std::lock_guard guard(node->lock);
    if (node->removed) return;
    node->removed = true;
    node->queue.clear();
    ::close(node->master);  // the hang-up
    node->master = -1;
  }
  // From the hidraw entry up to the USB device, so no parent goes before its child.
  for (const std::string& path : node->syspaths) {
    umockdev_testbed_remove_device(impl_->testbed, path.c_str());
  }
  ::unlink((impl_->root + node->devnode).c_str());
}

void HidrawTestbed::InterruptIoctls(const SimPad& pad, unsigned count) {
  if (Node* node = Find(pad)) {
    std::lock_guard guard(node->lock);
    // Replaces what is left of an earlier count instead of adding to it; 0 cancels it.
    node->interrupts = count;
  }
}

size_t HidrawTestbed::Queued(const SimPad& pad) const {
  const Node* node = Find(pad);
  if (node == nullptr) return 0;
  std::lock_guard guard(node->lock);
  return node->queue.size();
}

uint64_t HidrawTestbed::Dropped(const SimPad& pad) const {
  const Node* node = Find(pad);
  if (node == nullptr) return 0;
  std::lock_guard guard(node->lock);
  return node->dropped;
}

uint64_t HidrawTestbed::Reads(const SimPad& pad) const {
  const Node* node = Find(pad);
  if (node == nullptr) return 0;
  std::lock_guard guard(node->lock);
  return node->reads;
}

// Counts the descriptors this process has open on the node, for instance to find one left open by
// the code under test. Opening the node follows the link, so such a descriptor shows up under the
// terminal's name.
size_t HidrawTestbed::HostDescriptors(const SimPad& pad) const {
  const Node* node = Find(pad);
  if (node == nullptr) return 0;
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir)) {
      // Skips "." and ".." and the node's own slave end, which has the same name but is not the
      // host's.
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == node->slave) continue;
      char target[256];
      const ssize_t len =
          ::readlink((std::string("/proc/self/fd/") + e->d_name).c_str(), target, sizeof target);
      // readlink does not terminate its result, so the length it returned bounds the string.
      const std::string link = len > 0 ? std::string(target, static_cast<size_t>(len)) : "";
      // Once the terminal is gone after an unplug, the kernel adds " (deleted)" to the name;
      // descriptors still open then must count too.
      if (link == node->terminal || link == node->terminal + " (deleted)") ++n;
    }
    ::closedir(dir);
  }
  return n;
}

std::string PreloadValue() {
  std::string value;
#ifdef ZZ_SANITIZER_RUNTIME
  // A sanitizer runtime has to be loaded ahead of other libraries, so it comes first. The macro
  // must be a string literal to join with the colon.
  value = ZZ_SANITIZER_RUNTIME ":";
#endif
  value += "libumockdev-preload.so.0";
  const char* current = std::getenv("LD_PRELOAD");
  // Libraries already preloaded are kept at the end: "libx.so" gives
  // "libumockdev-preload.so.0:libx.so".
  if (current != nullptr && *current != '\0') value += std::string(":") + current;
  return value;
}

void RunUnderPreload(char** argv) {
  const char* current = std::getenv("LD_PRELOAD");
  // The only way this function returns. The restarted program finds the library named here and
  // carries on, which also stops an endless chain of restarts.
  if (current != nullptr && std::strstr(current, "libumockdev-preload") != nullptr) return;
  ::setenv("LD_PRELOAD", PreloadValue().c_str(), 1);
#ifdef ZZ_TSAN_SUPPRESSIONS
  // Options already set are kept, and the suppressions file is added after them.
  const char* options = std::getenv("TSAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  value += " suppressions=" ZZ_TSAN_SUPPRESSIONS;
  ::setenv("TSAN_OPTIONS", value.c_str(), 1);
#endif
  // A session leader without a terminal would take a node's pseudo-terminal as its own and be
  // hung up with it at an unplug: such a process runs the program as its child instead.
  if (::getsid(0) == ::getpid()) {
    // The child is not a session leader, so it goes on to the execv below, while the parent only
    // waits and passes on the result.
    const pid_t child = ::fork();
    if (child > 0) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      // A child ended by a signal is reported as a shell does: signal 6 gives 128 + 6 = 134.
      std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    // Without a child, the program is restarted in this process after all.
    if (child < 0) std::perror("fork");
  }
  ::execv("/proc/self/exe", argv);
  // Reached only when execv failed, since a successful one does not return. Going on without the
  // preload would leave the nodes' calls unintercepted, so the process ends with the shell's code
  // for a command that could not be run.
  std::perror("execv");
  std::_Exit(127);
}

}  // namespace zz::sim
