#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "formats/input.h"
#include "base/error.h"

namespace smear::cube {

// The lines of a file or of a string, numbered from 1, with carriage returns removed
// and one line of look-back for readers that find the end of a section only on the
// next section's line. A file is read in large pieces, its lines found in them: most
// lines of a molden file are short, and going through a stream per line costs more
// than reading them. A file comes through an Input: "-" is standard input, a pipe is
// read as a stream, gzip-compressed content is inflated, binary content is refused.
class LineSource {
 public:
  // No line is longer: a stream without line ends stops here, not when memory runs out.
  static constexpr std::size_t max_line = std::size_t{64} << 20;

  // A file; fails with "PATH: cannot be read: REASON" when it cannot be opened and with
  // "PATH: this is a binary file, not EXPECTED" for binary content.
  static LineSource file(const std::string& path, const std::string& expected = "an orbital file");
  // Text held in memory, reported under `name`.
  static LineSource text(const std::string& text, const std::string& name);

  LineSource(LineSource&& other) noexcept;
  LineSource& operator=(LineSource&&) = delete;
  LineSource(const LineSource&) = delete;
  ~LineSource();

  // Steps to the next line; false at the end of the input.
  bool next();
  // Makes the next call of next() give the current line again.
  void push_back() { pushed_back_ = true; }

  const std::string& line() const { return line_; }
  LineNo number() const { return number_; }
  const std::string& name() const { return name_; }
  // The size of the whole input in bytes (of the file when it was opened); 0 when not
  // known (a pipe, compressed content).
  std::size_t size() const { return size_; }
  // The bytes of the input after the current line, when its size is known (else 0), and
  // whether that line ended with a new line (the last line of a cut file may not).
  std::size_t bytes_after() const {
    const std::size_t given = (input_ ? read_ : buffer_.size()) - (buffer_.size() - begin_);
    return size_ > given ? size_ - given : 0;
  }
  bool line_ended() const { return line_ended_; }
  // The first bytes of the input (up to Input::head_bytes), for telling its format, and
  // whether they are the whole input.
  std::string_view head() const;
  bool whole() const;

  // For a reader that parses many lines at once: the unread lines, at least `bytes` of
  // them when the input holds that much, ending after a new line (or at the input's end);
  // empty at the end, or after push_back(). They stay valid until next() or skip() runs
  // past them.
  std::string_view lines_ahead(std::size_t bytes);
  // Passes over `bytes` of what lines_ahead() gave, `lines` lines.
  void skip(std::size_t bytes, LineNo lines) {
    begin_ += bytes;
    number_ += lines;
  }
  // The threads of the budget a reader may parse on (1 unless told), and from which size
  // of input it does, in blocks of how many bytes a thread (tests make both small).
  int threads() const { return threads_; }
  void set_threads(int threads) { threads_ = threads; }
  std::size_t parallel_from() const { return parallel_from_; }
  std::size_t block_bytes() const { return block_bytes_; }
  void set_blocks(std::size_t from, std::size_t bytes) {
    parallel_from_ = from;
    block_bytes_ = bytes;
  }

  [[noreturn]] void fail(const std::string& message) const { cube::fail(name_, number_, message); }
  [[noreturn]] void fail_at(LineNo line, const std::string& message) const { cube::fail(name_, line, message); }

 private:
  LineSource(std::unique_ptr<Input> input, std::string text, std::string name)
      : input_(std::move(input)), buffer_(std::move(text)), name_(std::move(name)) {}
  // Reads more of the file after what is left unread; false when nothing more came.
  bool fill();

  std::unique_ptr<Input> input_;  // the file, or null for text held whole in buffer_
  std::size_t size_ = 0;
  std::size_t read_ = 0;  // bytes read from the file so far
  std::string buffer_;  // [begin_, buffer_.size()) not yet given out
  std::size_t begin_ = 0;
  std::string name_;
  std::string line_;
  LineNo number_ = 0;
  bool pushed_back_ = false;
  bool line_ended_ = true;
  bool ended_ = false;  // the input gave its last byte
  int threads_ = 1;
  std::size_t parallel_from_ = std::size_t{32} << 20;
  std::size_t block_bytes_ = std::size_t{4} << 20;
};

}  // namespace smear::cube
