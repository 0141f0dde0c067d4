#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace smear::cube {

// The bytes of one input, however they arrive: a file, standard input ("-"), a FIFO or a
// pipe (`<(zcat f)`), each read as a stream; gzip-compressed content (known by its first
// bytes, not its name) is inflated as it is read. The first 64 KiB of the content are
// read on opening, so that binary content is refused at once and readers can tell a
// format by its first lines.
class Input {
 public:
  // The name "-" is standard input.
  static constexpr const char* standard_input = "-";
  static constexpr std::size_t head_bytes = std::size_t{64} << 10;

  // Fails with an Error "NAME: cannot be read: REASON" (the system's reason), or
  // "NAME: this is a binary file, not EXPECTED" (EXPECTED: "an orbital file", "a cube
  // file").
  static std::unique_ptr<Input> open(const std::string& path, const std::string& expected);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The name errors give: the path, or "<stdin>".
  const std::string& name() const { return name_; }
  // The first bytes of the content (at most head_bytes), and whether they are all of it.
  std::string_view head() const { return head_; }
  bool whole() const { return whole_; }
  bool compressed() const { return gz_ != nullptr; }
  // The file's size when it is a regular uncompressed file, otherwise 0 (not known).
  std::uint64_t size() const { return size_; }

  // Up to `n` bytes of the content from the start (the head first); 0 at its end. Fails
  // with an Error "NAME:LINE: cannot be read: REASON" naming `line`, the line being read.
  std::size_t read(char* into, std::size_t n, std::int64_t line);

 private:
  struct Gzip;
  Input() = default;
  // Raw bytes of the file into the given room; 0 at its end.
  void open_descriptor(const std::string& path, struct stat& st);
  std::size_t read_magic(const struct stat& st);
  void fill_head(std::size_t room);
  std::size_t read_raw(char* into, std::size_t n, std::int64_t line);
  std::size_t inflate(char* into, std::size_t n, std::int64_t line);
  [[noreturn]] void fail_read(std::int64_t line, const std::string& reason) const;

  int fd_ = -1;
  bool owns_fd_ = false;
  std::string name_;
  std::uint64_t size_ = 0;
  std::string head_;
  std::size_t head_given_ = 0;  // how much of head_ read() has given out
  bool whole_ = false;
  bool raw_end_ = false;
  std::unique_ptr<Gzip> gz_;
};

// Whether bytes look like text: no NUL, no control character other than tab, line
// ends, form feed and the DOS end-of-file mark, valid UTF-8. `cut` allows the last
// character to be incomplete (the bytes stop inside a longer text).
bool looks_like_text(std::string_view bytes, bool cut);

}  // namespace smear::cube
