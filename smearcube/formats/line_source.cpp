#include "formats/line_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace smear::cube {
namespace {
constexpr std::size_t piece = std::size_t{1} << 20;
}

LineSource LineSource::file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) cube::fail(path, 0, "cannot be read");
  LineSource s(fd, std::string(), path);
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) s.size_ = static_cast<std::size_t>(st.st_size);
  return s;
}

LineSource LineSource::text(const std::string& text, const std::string& name) {
  LineSource s(-1, text, name);
  s.size_ = text.size();
  return s;
}

LineSource::LineSource(LineSource&& o) noexcept
    : fd_(o.fd_), size_(o.size_), read_(o.read_), buffer_(std::move(o.buffer_)), begin_(o.begin_), name_(std::move(o.name_)),
      line_(std::move(o.line_)), number_(o.number_), pushed_back_(o.pushed_back_) {
  o.fd_ = -1;
}

LineSource::~LineSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineSource::fill() {
  if (fd_ < 0) return false;
  buffer_.erase(0, begin_);
  begin_ = 0;
  const std::size_t kept = buffer_.size();
  // A small file in one piece of its own size (and a byte to see its end by): each byte
  // of the buffer is cleared before it is read into, which for a piece of a megabyte
  // cost more than the reading of a small file.
  const std::size_t left = size_ > read_ ? size_ - read_ : 0;
  const std::size_t want = size_ ? std::clamp<std::size_t>(left + 1, 4096, piece) : piece;
  buffer_.resize(kept + want);
  ssize_t n;
  do n = ::read(fd_, buffer_.data() + kept, want);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int e = errno;
    buffer_.resize(kept);
    cube::fail(name_, number_, std::string("cannot be read: ") + std::strerror(e));
  }
  buffer_.resize(kept + static_cast<std::size_t>(n));
  read_ += static_cast<std::size_t>(n);
  if (n == 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool LineSource::next() {
  if (pushed_back_) {
    pushed_back_ = false;
    return true;
  }
  std::size_t searched = begin_;
  for (;;) {
    const char* start = buffer_.data() + searched;
    const void* nl = std::memchr(start, '\n', buffer_.size() - searched);
    if (nl) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
      line_.assign(buffer_, begin_, end - begin_);
      begin_ = end + 1;
      break;
    }
    const std::size_t unread = buffer_.size() - begin_;
    if (!fill()) {
      // The last line, without its new line; none when nothing is left.
      if (begin_ == buffer_.size()) return false;
      line_.assign(buffer_, begin_, std::string::npos);
      begin_ = buffer_.size();
      break;
    }
    searched = unread;  // fill() moved the unread part to the front
  }
  ++number_;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

}  // namespace smear::cube
