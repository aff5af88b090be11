// The simulated pad behind the hidraw path. A umockdev testbed holds each pad's sysfs entries (USB
// device with its version, interface, HID device with HID_ID and the report descriptor, hidraw
// class entry with its device numbers) and its /dev/hidrawN node, whose feature ioctls, reads and
// writes the same SimPad answers; the unchanged shared library reaches it through its hidraw
// backend. The process, and every program it starts, needs umockdev's preload from its start
// (RunUnderPreload). Tests and development tools only; not part of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_pad.h"

namespace zz::sim {

// The kernel's hidraw keeps this many input reports per open descriptor and drops new ones while
// full. The node here keeps one queue, emptied at each open: the library holds one descriptor of
// a pad at a time.
inline constexpr size_t kHidrawQueueDepth = 64;

class HidrawTestbed {
public:
  // The testbed takes all of /sys and the nodes it adds under /dev for this process and the
  // programs it starts; the machine's own HID devices are hidden meanwhile.
  HidrawTestbed();
  ~HidrawTestbed();
  HidrawTestbed(const HidrawTestbed&) = delete;
  HidrawTestbed& operator=(const HidrawTestbed&) = delete;

  // Plugs in a new pad as the next /dev/hidrawN and returns it; its input reports go to the node
  // from then on. Null when the testbed refuses the entries.
  std::shared_ptr<SimPad> AddPad(SimPadOptions options = {});
  // The same for a pad the caller has made (a descriptor of its own is set before this).
  std::shared_ptr<SimPad> AddPad(std::shared_ptr<SimPad> pad);
  // The node of a pad of this testbed ("/dev/hidraw0"); empty for any other.
  std::string NodePath(const SimPad& pad) const;
  // Unplugs the pad, as the kernel shows it: poll on open nodes wakes with an error, reads fail
  // with EIO, ioctls and writes with ENODEV; then its sysfs entries and node go away.
  void Remove(const SimPad& pad);

  // The next `count` feature ioctls on the pad's node fail with EINTR, as a signal would make them.
  void InterruptIoctls(const SimPad& pad, unsigned count);

  // Input reports waiting on the pad's node; those dropped while the queue was full.
  size_t Queued(const SimPad& pad) const;
  uint64_t Dropped(const SimPad& pad) const;
  // Read calls that reached the pad's node (an empty queue answers them at once with EAGAIN).
  uint64_t Reads(const SimPad& pad) const;
  // Descriptors of this process open on the pad's node, the testbed's own left out.
  size_t HostDescriptors(const SimPad& pad) const;

  struct Node;

private:
  Node* Find(const SimPad& pad) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Starts the process again with umockdev's preload in LD_PRELOAD (behind the sanitizer's runtime,
// whose interceptors must come first) unless it is there already; returns only then. argv is
// main's. Under ThreadSanitizer the suppression file for libumockdev is added to TSAN_OPTIONS.
void RunUnderPreload(char** argv);
// The LD_PRELOAD value that a program started from this one needs for the testbed.
std::string PreloadValue();

}  // namespace zz::sim
