#include "unit_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "freeform.h"
#include "runtime.h"

namespace smear {
namespace {

constexpr std::size_t read_buffer_size = 1 << 20;
// Regular files of at least this size are read through a mapped window instead of
// copies into the read buffer: the passes over a large orbital file then touch each
// byte where it lies in the page cache.
std::size_t mapping_threshold = 1 << 20;
constexpr std::size_t window_size = 4 << 20;
constexpr std::size_t page_size = 4096;
// Small enough to stay in the processor's cache between the copy into it and the write.
constexpr std::size_t write_buffer_size = 256 << 10;
// Output goes to the system in writes of about this size: large enough that the file
// system takes the new pages in large pieces, small enough for the cache.
constexpr std::size_t write_size = 1 << 20;
// Pieces of one write; within the system's limit for one writev.
constexpr std::size_t max_pieces = 1024;
// Viewed runs shorter than this are copied into the write buffer, to keep pieces few.
constexpr std::size_t min_viewed_piece = 4096;
// Each stretch of this much new output has its write-out to the disk started at once, so
// that the disk works while the run goes on, and the rename that puts a new file in the
// place of an old one (which makes the file system write out what is still pending)
// finds little left to do.
constexpr std::size_t write_out_size = 8 << 20;

// The units open at any time; a stop closes them all. The tools use unit numbers
// 1, 2 and 78, so a small table with free slots is enough.
constexpr int max_open_units = 16;
Unit* open_units[max_open_units] = {};

void register_unit(Unit* u) {
  for (Unit*& slot : open_units) {
    if (!slot) {
      slot = u;
      return;
    }
  }
}

void unregister_unit(Unit* u) {
  for (Unit*& slot : open_units)
    if (slot == u) slot = nullptr;
}

int open_error_number(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return err_permission;
    case ENOENT: return err_not_found;
    case ENOTDIR:
    case ENAMETOOLONG: return err_name;
    default: return err_open;
  }
}

}  // namespace

Unit::Unit(int number) : number_(number) {}

Unit::~Unit() {
  if (is_open()) abandon();
}

void Unit::open(std::string_view name, OpenAt at) {
  name_ = std::string(name);
  abs_name_ = absolute_name(name);
  read_only_ = false;
  int fd = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh_ ? O_EXCL | O_NOFOLLOW : 0), 0666);
  if (fd < 0 && !fresh_) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      fd = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
      read_only_ = fd >= 0;
    }
    if (fd < 0) stop(open_error_number(err));
  }
  if (fd < 0) stop(open_error_number(errno));
  fd_ = fd;
  if (at == OpenAt::end) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    consumed_ = end > 0 ? static_cast<std::size_t>(end) : 0;
    append_start_ = end > 0 ? end : 0;
    write_pos_ = write_out_from_ = append_start_;
    writing_ = true;  // appending never cuts the file
  } else {
    consumed_ = 0;
    append_start_ = -1;
    writing_ = false;
  }
  rpos_ = rend_ = 0;
  data_ = nullptr;
  read_mode_chosen_ = mapped_ = false;
  wlen_ = 0;
  piece_count_ = gathered_ = 0;
  gather_source_ = nullptr;
  at_eof_ = false;
  register_unit(this);
}

void Unit::create(std::string_view name) {
  // An old file (or a link planted there) goes; a directory stays and fails the open.
  ::unlink(std::string(name).c_str());
  fresh_ = true;
  open(name);
  fresh_ = false;
}

void Unit::close(CloseAs how) {
  if (!is_open()) return;
  flush();
  unmap_window();
  const int rc = ::close(fd_);
  fd_ = -1;
  unregister_unit(this);
  if (rc != 0 && errno != EINTR) stop(err_write);
  if (how == CloseAs::remove) ::unlink(name_.c_str());
}

void Unit::abandon() {
  if (!is_open()) return;
  // What is gathered goes out as far as the system takes it.
  for (std::size_t i = 0; i < piece_count_; ++i) {
    const char* p = static_cast<const char*>(pieces_[i].iov_base);
    std::size_t left = pieces_[i].iov_len;
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (left > 0) break;
  }
  wlen_ = piece_count_ = gathered_ = 0;
  unmap_window();
  ::close(fd_);
  fd_ = -1;
  unregister_unit(this);
}

void Unit::stop(int number) const { error_stop(number, number_, abs_name_); }

void Unit::eof_stop() const { stop(err_eof); }

void Unit::write_failed() {
  // A file that was appended to gets back its old end: no half-written line is left
  // behind in it.
  if (append_start_ >= 0 && ::ftruncate(fd_, append_start_) != 0) {
  }
  wlen_ = piece_count_ = gathered_ = 0;
  stop(err_write);
}

void Unit::choose_read_mode() {
  read_mode_chosen_ = true;
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) >= mapping_threshold) {
    mapped_ = true;
    file_size_ = static_cast<std::size_t>(st.st_size);
    set_mapped_read_report(report_line("severe", err_read, number_, abs_name_));
  }
}

bool Unit::fill() {
  if (at_eof_) return false;
  if (!read_mode_chosen_) choose_read_mode();
  return mapped_ ? map_window() : fill_buffer();
}

bool Unit::fill_buffer() {
  if (!rbuf_) rbuf_.reset(new char[read_buffer_size]);
  data_ = rbuf_.get();
  if (rpos_ > 0) {
    std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rend_ - rpos_);
    rend_ -= rpos_;
    rpos_ = 0;
  }
  while (rend_ < read_buffer_size) {
    const ssize_t n = ::read(fd_, rbuf_.get() + rend_, read_buffer_size - rend_);
    if (n < 0) {
      if (errno == EINTR) continue;
      stop(err_read);
    }
    if (n == 0) {
      at_eof_ = true;
      return false;
    }
    rend_ += static_cast<std::size_t>(n);
    return true;
  }
  return true;
}

// Maps the window that starts at the page holding the first unconsumed byte, so that
// the bytes not yet consumed stay in view and up to a window's worth follows them.
bool Unit::map_window() {
  const std::size_t have_end = consumed_ + (rend_ - rpos_);
  if (have_end >= file_size_) {
    at_eof_ = true;
    return false;
  }
  const std::size_t offset = consumed_ & ~(page_size - 1);
  const std::size_t length = std::min(window_size, file_size_ - offset);
  unmap_window();
  void* m = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, static_cast<off_t>(offset));
  if (m == MAP_FAILED) stop(err_read);
  map_ = static_cast<char*>(m);
  map_offset_ = offset;
  map_length_ = length;
  data_ = map_;
  rpos_ = consumed_ - offset;
  rend_ = length;
  return true;
}

void Unit::unmap_window() {
  if (map_) ::munmap(map_, map_length_);
  map_ = nullptr;
  map_length_ = 0;
}

bool Unit::buffer_full() const {
  if (!mapped_) return rend_ - rpos_ == read_buffer_size;
  return map_ && map_offset_ == (consumed_ & ~(page_size - 1)) && map_length_ == window_size;
}

bool Unit::next_line(LineView& line) {
  std::size_t searched = 0;  // bytes after rpos_ already known to hold no newline
  for (;;) {
    const char* start = data_ ? data_ + rpos_ : nullptr;
    const std::size_t avail = rend_ - rpos_;
    if (avail > searched) {
      const void* nl = std::memchr(start + searched, '\n', avail - searched);
      if (nl) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        line = {start, n, true};
        rpos_ += n + 1;
        consumed_ += n + 1;
        return true;
      }
      searched = avail;
    }
    if (buffer_full()) {
      // A line longer than the buffer: hand out what is there as its first piece.
      line = {start, avail, false};
      rpos_ += avail;
      consumed_ += avail;
      return true;
    }
    if (!fill()) {
      if (avail == 0) return false;
      // The last line of a file that does not end in a newline.
      line = {data_ + rpos_, avail, true};
      rpos_ += avail;
      consumed_ += avail;
      return true;
    }
  }
}

bool Unit::rest_of_line(LineView& piece) {
  if (rpos_ == rend_ && !fill()) return false;
  const char* start = data_ + rpos_;
  const std::size_t avail = rend_ - rpos_;
  const void* nl = std::memchr(start, '\n', avail);
  if (nl) {
    const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
    piece = {start, n, true};
    rpos_ += n + 1;
    consumed_ += n + 1;
  } else {
    piece = {start, avail, false};
    rpos_ += avail;
    consumed_ += avail;
  }
  return true;
}

std::string_view Unit::buffered() const {
  return data_ ? std::string_view(data_ + rpos_, rend_ - rpos_) : std::string_view();
}

void Unit::consume(std::size_t n) {
  rpos_ += n;
  consumed_ += n;
}

bool Unit::read_more() { return !buffer_full() && fill(); }

void Unit::skip_rest_of_line() {
  LineView piece;
  while (rest_of_line(piece) && !piece.complete) {
  }
}

bool Unit::read_line_into(char* rec, std::size_t len) {
  LineView line;
  if (!next_line(line)) return false;
  const std::size_t n = line.size < len ? line.size : len;
  std::memcpy(rec, line.data, n);
  std::memset(rec + n, ' ', len - n);
  if (!line.complete) skip_rest_of_line();
  return true;
}

std::string Unit::read_free_field() {
  LineView line;
  std::string whole;
  while (next_line(line)) {
    whole.assign(line.data, line.size);
    for (bool more = !line.complete; more;) {
      LineView piece;
      if (!rest_of_line(piece)) break;
      whole.append(piece.data, piece.size);
      more = !piece.complete;
    }
    std::string_view field;
    if (find_free_field(whole, field)) return std::string(field);
  }
  eof_stop();
}

int32_t Unit::read_integer() {
  const std::string field = read_free_field();
  int32_t value = 0;
  const int status = parse_free_integer(field, value);
  if (status != 0) stop(status);
  return value;
}

double Unit::read_double() {
  const std::string field = read_free_field();
  double value = 0.0;
  const int status = parse_free_double(field, value);
  if (status != 0) stop(status);
  return value;
}

void Unit::prepare_write() {
  if (read_only_) stop(err_readonly);
  if (!writing_) {
    // A file written from its start holds only what is written from now on.
    writing_ = true;
    const off_t keep = static_cast<off_t>(consumed_);
    // Only a file that holds more is cut: cutting an empty file would make the file
    // system write it out synchronously when it is closed.
    struct stat st;
    const bool longer = ::fstat(fd_, &st) != 0 || st.st_size > keep;
    if (longer && ::ftruncate(fd_, keep) != 0 && errno != EINVAL) stop(err_write);
    ::lseek(fd_, keep, SEEK_SET);
    write_pos_ = write_out_from_ = keep;
  }
  if (!wbuf_) {
    wbuf_.reset(new char[write_buffer_size]);
    pieces_.reset(new iovec[max_pieces]);
  }
}

// Adds a piece to the gathered output, joined to the last one when it continues it.
void Unit::gather(const char* p, std::size_t n) {
  if (piece_count_ > 0) {
    iovec& last = pieces_[piece_count_ - 1];
    if (static_cast<const char*>(last.iov_base) + last.iov_len == p) {
      last.iov_len += n;
      gathered_ += n;
      return;
    }
  }
  pieces_[piece_count_++] = {const_cast<char*>(p), n};
  gathered_ += n;
}

void Unit::write_gathered() {
  iovec* part = pieces_.get();
  std::size_t parts = piece_count_;
  while (parts > 0) {
    const ssize_t k = ::writev(fd_, part, static_cast<int>(parts));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno == EFAULT && gather_source_) {
      // The system could not read the pieces from a mapped file: it got shorter.
      wlen_ = piece_count_ = gathered_ = 0;
      gather_source_->stop(err_read);
    }
    if (k <= 0) write_failed();
    std::size_t done = static_cast<std::size_t>(k);
    while (parts > 0 && done >= part->iov_len) {
      done -= part->iov_len;
      ++part;
      --parts;
    }
    if (parts > 0) {
      part->iov_base = static_cast<char*>(part->iov_base) + done;
      part->iov_len -= done;
    }
  }
  write_pos_ += static_cast<off_t>(gathered_);
  wlen_ = piece_count_ = gathered_ = 0;
  if (write_pos_ - write_out_from_ >= static_cast<off_t>(write_out_size)) {
    // Only a start: nothing waits for the disk, and a file that cannot be written out
    // this way (not a regular file) is written as before.
    ::sync_file_range(fd_, write_out_from_, write_pos_ - write_out_from_, SYNC_FILE_RANGE_WRITE);
    write_out_from_ = write_pos_;
  }
}

void Unit::flush() {
  if (piece_count_ > 0) write_gathered();
}

void Unit::write(const char* p, std::size_t n) {
  prepare_write();
  while (n > 0) {
    if (wlen_ == write_buffer_size || piece_count_ == max_pieces) write_gathered();
    const std::size_t room = write_buffer_size - wlen_;
    const std::size_t k = n < room ? n : room;
    std::memcpy(wbuf_.get() + wlen_, p, k);
    gather(wbuf_.get() + wlen_, k);
    wlen_ += k;
    p += k;
    n -= k;
  }
  if (gathered_ >= write_size) write_gathered();
}

void Unit::copy_from(const Unit& in, const char* p, std::size_t n) {
  if (n < min_viewed_piece) return write(p, n);
  prepare_write();
  if (piece_count_ == max_pieces) write_gathered();
  gather_source_ = &in;
  gather(p, n);
  if (gathered_ >= write_size) write_gathered();
}

void Unit::write_blanks(std::size_t n) {
  static const std::array<char, 256> blanks = [] {
    std::array<char, 256> b;
    b.fill(' ');
    return b;
  }();
  while (n > 0) {
    const std::size_t k = n < blanks.size() ? n : blanks.size();
    write(blanks.data(), k);
    n -= k;
  }
}

void set_mapping_threshold(std::size_t bytes) { mapping_threshold = bytes; }

void close_all_units() {
  for (Unit* u : open_units)
    if (u) u->abandon();
}

bool file_exists(std::string_view name) {
  struct stat st;
  return ::stat(std::string(name).c_str(), &st) == 0;
}

}  // namespace smear
