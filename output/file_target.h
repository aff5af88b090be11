// The file a writer produces: written beside its final name and renamed into place, so a save
// that fails leaves no partial file and an existing file of that name as it was.
#pragma once

#include <string>

namespace zz::output {

class FileTarget {
 public:
  // Creates an empty temporary file in the folder of `path` (permissions as the umask allows).
  explicit FileTarget(std::string path);
  ~FileTarget();  // removes the temporary file unless Commit succeeded
  FileTarget(const FileTarget&) = delete;
  FileTarget& operator=(const FileTarget&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Name of the temporary file, for libraries that open by name; written through it or fd().
  const std::string& temp_path() const { return temp_; }
  int fd() const { return fd_; }
  // Writes all of `data`; false on a short or failed write.
  bool Write(const void* data, size_t size);
  // Flushes the temporary file to disk and renames it over the final name; false (and the
  // temporary file removed) when either fails. At most once.
  bool Commit();

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// A wide file name (UTF-32 on this platform) as UTF-8; false for a null or empty name, or one
// that holds a code point that is not a Unicode scalar value.
bool WideToUtf8(const wchar_t* name, std::string& out);

}  // namespace zz::output
