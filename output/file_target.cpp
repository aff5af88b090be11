/*
 * Gives each save its own temporary file and moves that file onto the final name as the last step;
 * also turns wide file names into UTF-8. The constructor opens the file, Write or a library that
 * opens it by name fills it, and Commit puts it in place. The state of fd_ and committed_ decides
 * what each later call may do, and destruction without a successful commit removes the temporary
 * file.
 */
#include "output/file_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zz::output {

namespace {

std::atomic<unsigned> temp_counter{0};

}  // namespace

FileTarget::FileTarget(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  // O_EXCL: never write into a file that someone else made under the same name.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u.part", static_cast<long>(getpid()),
                  temp_counter.fetch_add(1, std::memory_order_relaxed));
    temp_ = path_ + suffix;
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another number; any other failure ends the loop, with errno left
    // for the caller to report.
    if (fd_ < 0 && errno != EEXIST) break;
  }
  // Without a file of its own the object must forget the name: after 16 collisions the destructor
  // would otherwise unlink somebody else's file.
  if (fd_ < 0) temp_.clear();
}

FileTarget::~FileTarget() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
}

bool FileTarget::Write(const void* data, size_t size) {
  if (fd_ < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the data, so the rest is offered again from where it stopped.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FileTarget::Commit() {
  if (fd_ < 0 || committed_) return false;
  // A library that writes by name opens the same file (truncating it), so fd_ reaches its bytes.
  const bool flushed = fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  // Cleared whatever close returned, so that the destructor cannot close a descriptor number that
  // has since been reused.
  fd_ = -1;
  if (!flushed || !closed || rename(temp_.c_str(), path_.c_str()) != 0) return false;
  committed_ = true;
  return true;
}

bool WideToUtf8(const wchar_t* name, std::string& out) {
  out.clear();
  if (name == nullptr || *name == L'\0') return false;
  static_assert(sizeof(wchar_t) == 4, "wide names are UTF-32 here");
  for (const wchar_t* p = name; *p != L'\0'; ++p) {
    const auto c = static_cast<uint32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.clear();
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace zz::output
