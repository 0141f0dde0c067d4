#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

#include <memory>
#include <string>
#include <string_view>

#include "text_record.h"

namespace smear {

enum class OpenAt { start, end };
enum class CloseAs { keep, remove };

// One line as the reader holds it: the bytes up to the newline, without it. A line
// longer than the read buffer comes in pieces: `complete` is false until the piece
// that holds its end; `rest_of_line` and `skip_rest_of_line` take the remainder.
struct LineView {
  const char* data = nullptr;
  std::size_t size = 0;
  bool complete = true;
  std::string_view view() const { return {data, size}; }
};

// A file connected to a unit number. Every open follows one rule: an existing file is
// used, a missing one is created empty (0666 before the umask); a file that may not be
// opened for reading and writing is opened for reading only. Writing to a file opened
// at its start cuts its old content. Reads and writes are buffered; failures end the
// run with the run-time error stop of their kind, naming the unit and the file.
class Unit {
 public:
  explicit Unit(int number);
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  void open(std::string_view name, OpenAt at = OpenAt::start);
  // Opens a new file in place of any file or link of that name: made with exclusive
  // creation, never through a link that appears in its place.
  void create(std::string_view name);
  void close(CloseAs how = CloseAs::keep);
  bool is_open() const { return fd_ >= 0; }
  int number() const { return number_; }
  const std::string& file_name() const { return abs_name_; }

  // Line read into a text record: the first L characters, blank-filled. Returns false
  // at the end of the file, leaving the record unchanged (the end branch).
  template <std::size_t L>
  bool read_line(TextRecord<L>& rec) { return read_line_into(rec.data(), L); }
  // Line read without an end branch: the end of the file is the end-of-file error stop.
  template <std::size_t L>
  void read_line_or_stop(TextRecord<L>& rec) {
    if (!read_line_into(rec.data(), L)) eof_stop();
  }

  // The next line (or the first piece of a long one); false at the end of the file.
  bool next_line(LineView& line);
  // The next piece of an incomplete line; false when the line has no more bytes.
  bool rest_of_line(LineView& piece);
  void skip_rest_of_line();

  // Direct access to the read buffer, for passes that take whole runs of lines at once:
  // the bytes read and not yet consumed, their consumption, and a read of more bytes
  // (false at the end of the file, or when the buffer is full).
  std::string_view buffered() const;
  void consume(std::size_t n);
  bool read_more();

  // Free-form reads of one value, from the next unread line on.
  int32_t read_integer();
  double read_double();

  // Buffered output: raw bytes, and one record (the bytes and a newline).
  void write(const char* p, std::size_t n);
  void write(std::string_view s) { write(s.data(), s.size()); }
  void write_blanks(std::size_t n);
  void write_record(std::string_view s) { write(s); write("\n", 1); }
  // Writes bytes that `in` holds in view (from buffered()): long runs are handed to the
  // system where they lie, without a copy through the write buffer, so they must stay
  // in view until flush_copies() (or any flush) has written them.
  void copy_from(const Unit& in, const char* p, std::size_t n);
  // Writes out what is gathered; due before the unit that copy_from took bytes from
  // gives up its view.
  void flush_copies() { flush(); }

  [[noreturn]] void eof_stop() const;
  [[noreturn]] void stop(int number) const;
  [[noreturn]] void write_failed();

  // Flushes and closes without checks; used when a run is stopped.
  void abandon();

 private:
  bool read_line_into(char* rec, std::size_t len);
  bool fill();  // brings more bytes into view; false at end of file
  void choose_read_mode();
  bool fill_buffer();
  bool map_window();
  void unmap_window();
  bool buffer_full() const;
  void prepare_write();
  void flush();
  void gather(const char* p, std::size_t n);
  void write_gathered();
  std::string read_free_field();

  int number_;
  int fd_ = -1;
  std::string abs_name_;
  std::string name_;
  bool read_only_ = false;
  bool fresh_ = false;  // the open of create()
  bool writing_ = false;
  off_t append_start_ = -1;  // the old end of a file opened for appending
  bool at_eof_ = false;
  std::unique_ptr<char[]> rbuf_;
  const char* data_ = nullptr;  // the bytes in view: the read buffer or the mapped window
  std::size_t rpos_ = 0, rend_ = 0;
  bool read_mode_chosen_ = false;
  bool mapped_ = false;
  std::size_t file_size_ = 0;
  char* map_ = nullptr;
  std::size_t map_offset_ = 0, map_length_ = 0;
  std::size_t consumed_ = 0;  // bytes of the file consumed by reads
  // The output not yet written: pieces in order, each in the write buffer or in the
  // view of `gather_source_`, written together with one writev.
  std::unique_ptr<char[]> wbuf_;
  std::size_t wlen_ = 0;
  std::unique_ptr<iovec[]> pieces_;
  std::size_t piece_count_ = 0, gathered_ = 0;
  const Unit* gather_source_ = nullptr;
  off_t write_pos_ = 0;       // where the next write goes in the file
  off_t write_out_from_ = 0;  // the start of the output whose write-out is not started
};

// Regular files of at least this many bytes are read through a mapped window (for tests
// of both ways of reading).
void set_mapping_threshold(std::size_t bytes);

// Closes every open unit, as at the end of a run or at a stop.
void close_all_units();

// True when a file of that name exists; it is neither opened nor created.
bool file_exists(std::string_view name);

}  // namespace smear
