#include "formats/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/error.h"

namespace smear::cube {
namespace {

constexpr std::size_t raw_piece = std::size_t{1} << 20;

bool gzip_magic(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

}  // namespace

struct Input::Gzip {
  z_stream stream{};
  std::vector<unsigned char> in = std::vector<unsigned char>(raw_piece);
  bool finished = false;
  Gzip() {
    // 16 + MAX_WBITS: gzip framing only (a zlib stream without it is no gzip file).
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Gzip() { inflateEnd(&stream); }
};

bool looks_like_text(std::string_view bytes, bool cut) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    // Eight bytes at a time while they are printable ASCII (no byte of 0x80 or more and
    // none below 0x20), as nearly all of a text file is.
    while (i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, p + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
      if ((x & highs) != 0 || ((x - 0x20 * ones) & ~x & highs) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      // Tab, line feed, vertical tab, form feed, carriage return; 0x1a ends old DOS files.
      if (c < 0x20 && !(c >= 0x09 && c <= 0x0d) && c != 0x1a) return false;
      ++i;
      continue;
    }
    std::size_t len;
    unsigned lowest;
    std::uint32_t code;
    if (c >= 0xc2 && c <= 0xdf) len = 2, lowest = 0x80, code = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef) len = 3, lowest = 0x800, code = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4) len = 4, lowest = 0x10000, code = c & 0x07;
    else return false;
    if (i + len > n) return cut;  // the bytes stop inside this character
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3f);
    }
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// The descriptor of `path` (standard input for "-"), its status in `st`.
void Input::open_descriptor(const std::string& path, struct stat& st) {
  if (path == standard_input) {
    name_ = "<stdin>";
    fd_ = STDIN_FILENO;
    if (::fstat(fd_, &st) != 0) fail(name_, 0, std::string("cannot be read: ") + std::strerror(errno));
  } else {
    name_ = path;
    // Not blocking in open: a FIFO that no process writes to would hold the run there.
    // Reads block again once it is open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) fail(path, 0, std::string("cannot be read: ") + std::strerror(errno));
    owns_fd_ = true;
    if (::fstat(fd_, &st) != 0) fail(path, 0, std::string("cannot be read: ") + std::strerror(errno));
    // A regular file's reads never block: only other files need the flag cleared (two
    // system calls of every small file of a run over thousands).
    if (!S_ISREG(st.st_mode)) {
      const int flags = ::fcntl(fd_, F_GETFL);
      if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail(path, 0, std::string("cannot be read: ") + std::strerror(errno));
    }
  }
  if (S_ISDIR(st.st_mode)) fail(name_, 0, std::string("cannot be read: ") + std::strerror(EISDIR));
}

// The first raw bytes, which tell whether the content is compressed: a gzip stream is
// set up with them, other bytes start the head. A small regular file needs no more room
// than its size and a byte to see its end by (filling 64 KiB with zeros cost more than
// reading it); returns the room the head starts with.
std::size_t Input::read_magic(const struct stat& st) {
  const bool regular = S_ISREG(st.st_mode);
  const std::size_t room =
      regular && static_cast<std::uint64_t>(st.st_size) < head_bytes ? std::max<std::size_t>(2, static_cast<std::size_t>(st.st_size) + 1) : head_bytes;
  std::string raw(room, '\0');
  std::size_t got = 0;
  while (got < 2 && !raw_end_) {
    const std::size_t n = read_raw(raw.data() + got, raw.size() - got, 1);
    if (n == 0) raw_end_ = true;
    got += n;
  }
  raw.resize(got);
  if (gzip_magic(raw)) {
    gz_ = std::make_unique<Gzip>();
    std::memcpy(gz_->in.data(), raw.data(), raw.size());
    gz_->stream.next_in = gz_->in.data();
    gz_->stream.avail_in = static_cast<uInt>(raw.size());
    raw.clear();
  } else if (regular) {
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  head_ = std::move(raw);
  return room;
}

// The head: up to head_bytes of the content (of a small file, all of it and the end).
void Input::fill_head(std::size_t room) {
  const std::size_t kept = head_.size();
  std::size_t head_room = gz_ ? head_bytes : room;
  head_.resize(head_room);
  std::size_t filled = kept;
  std::int64_t line = 1;  // the line a failure to read is in
  while (filled < head_room) {
    char* at = head_.data() + filled;
    const std::size_t n = gz_ ? inflate(at, head_room - filled, line)
                          : raw_end_ ? 0
                                     : read_raw(at, head_room - filled, line);
    if (n == 0) {
      whole_ = true;
      break;
    }
    line += std::count(at, at + n, '\n');
    filled += n;
    if (filled == head_room && head_room < head_bytes) {
      // The file grew since it was opened: a head of the full size after all.
      head_room = head_bytes;
      head_.resize(head_room);
    }
  }
  head_.resize(filled);
  // A UTF-8 byte-order mark is no part of the text.
  if (head_.rfind("\xef\xbb\xbf", 0) == 0) head_.erase(0, 3);
}

std::unique_ptr<Input> Input::open(const std::string& path, const std::string& expected) {
  std::unique_ptr<Input> in(new Input());
  struct stat st{};
  in->open_descriptor(path, st);
  in->fill_head(in->read_magic(st));
  if (!looks_like_text(in->head_, !in->whole_)) fail(in->name_, 0, "this is a binary file, not " + expected);
  if (in->head_.empty() && in->whole_ && S_ISFIFO(st.st_mode))
    fail(in->name_, 0, "nothing came through the pipe (no process writes to it, or it wrote nothing)");
  return in;
}

Input::~Input() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

void Input::fail_read(std::int64_t line, const std::string& reason) const {
  fail(name_, line, "cannot be read: " + reason);
}

std::size_t Input::read_raw(char* into, std::size_t n, std::int64_t line) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard input may come non-blocking from the caller: wait for it.
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    fail_read(line, std::strerror(errno));
  }
}

std::size_t Input::inflate(char* into, std::size_t n, std::int64_t line) {
  Gzip& g = *gz_;
  if (g.finished) return 0;
  z_stream& s = g.stream;
  // zlib counts in 32 bits.
  const uInt room = static_cast<uInt>(std::min<std::size_t>(n, std::size_t{1} << 30));
  s.next_out = reinterpret_cast<Bytef*>(into);
  s.avail_out = room;
  while (s.avail_out == room) {
    if (s.avail_in == 0) {
      const std::size_t got = raw_end_ ? 0 : read_raw(reinterpret_cast<char*>(g.in.data()), g.in.size(), line);
      if (got == 0) {
        raw_end_ = true;
        fail_read(line, "the gzip data ends early (a cut file?)");
      }
      s.next_in = g.in.data();
      s.avail_in = static_cast<uInt>(got);
    }
    const int rc = ::inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Another member may follow (gzip files joined with cat); anything else after
      // the end is passed over, as gzip does.
      if (s.avail_in == 0 && !raw_end_) {
        const std::size_t got = read_raw(reinterpret_cast<char*>(g.in.data()), g.in.size(), line);
        if (got == 0) raw_end_ = true;
        s.next_in = g.in.data();
        s.avail_in = static_cast<uInt>(got);
      }
      if (s.avail_in == 0 || s.next_in[0] != 0x1f) {
        g.finished = true;
        break;
      }
      if (inflateReset(&s) != Z_OK) fail_read(line, "the gzip data is damaged");
      continue;
    }
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && s.avail_in == 0))
      fail_read(line, std::string("the gzip data is damaged (") + (s.msg ? s.msg : "no reason given") + ")");
  }
  return room - s.avail_out;
}

std::size_t Input::read(char* into, std::size_t n, std::int64_t line) {
  if (head_given_ < head_.size()) {
    const std::size_t k = std::min(n, head_.size() - head_given_);
    std::memcpy(into, head_.data() + head_given_, k);
    head_given_ += k;
    return k;
  }
  if (whole_) return 0;
  if (gz_) return inflate(into, n, line);
  if (raw_end_) return 0;
  const std::size_t got = read_raw(into, n, line);
  if (got == 0) raw_end_ = true;
  return got;
}

}  // namespace smear::cube
