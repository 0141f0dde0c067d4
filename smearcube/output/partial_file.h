#pragma once

#include <cstdio>
#include <string>

namespace smear::cube {

// An output written whole or not at all. The text goes to a file of its own beside the
// output, made with a name no one can have planted (exclusive creation, never through a
// symbolic link), which commit() renames over the output; destroyed before that, or
// ended by a terminating signal, the run leaves no trace of it. An output that exists
// and is not a regular file (a device, a FIFO), or that names an open descriptor
// (/dev/stdout), is written in place, never replaced.
//
//   PartialFile out(path);
//   out.write(text);  // or through out.stream()
//   out.commit();
class PartialFile {
 public:
  explicit PartialFile(const std::string& path);
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  std::FILE* stream() const { return file_; }
  // Writes through the stream; the first failure is kept for commit() to report.
  void write(const std::string& text);
  // Writes out, closes and puts the file in place; fails (Error about the output) when
  // any write, the close or the rename failed.
  void commit();

  const std::string& path() const { return path_; }
  // The name being written: a partial file's, or the output's own when in place.
  const std::string& writing() const { return partial_.empty() ? path_ : partial_; }
  bool in_place() const { return partial_.empty(); }

 private:
  [[noreturn]] void fail_write(int error) const;
  std::string path_, partial_;
  std::FILE* file_ = nullptr;
  int error_ = 0;
  bool committed_ = false;
};

// Why an output cannot be written where it is named (an errno: a folder, a missing
// folder, no permission, a read-only file system), or 0 when it can; "-" always can.
// Leaves nothing behind.
int write_problem(const std::string& path);
// Fails with "PATH: cannot be written: REASON" when write_problem finds one.
void check_writable(const std::string& path);

// Opens `name` for writing as a new file: never one that exists, nor through a symbolic
// link, dangling or not. The descriptor, or -1 with errno set.
int create_exclusive(const std::string& name);

}  // namespace smear::cube
