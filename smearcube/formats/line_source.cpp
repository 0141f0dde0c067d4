#include "formats/line_source.h"

#include <algorithm>
#include <cstring>

namespace smear::cube {
namespace {
constexpr std::size_t piece = std::size_t{1} << 20;
}

LineSource LineSource::file(const std::string& path, const std::string& expected) {
  std::unique_ptr<Input> input = Input::open(path, expected);
  const std::string name = input->name();
  LineSource s(std::move(input), std::string(), name);
  s.size_ = static_cast<std::size_t>(s.input_->size());
  if (s.size_ == 0 || s.size_ >= piece) s.buffer_.reserve(2 * piece);
  return s;
}

LineSource LineSource::text(const std::string& text, const std::string& name) {
  LineSource s(nullptr, text, name);
  s.size_ = text.size();
  return s;
}

LineSource::LineSource(LineSource&& o) noexcept
    : input_(std::move(o.input_)), size_(o.size_), read_(o.read_), buffer_(std::move(o.buffer_)), begin_(o.begin_),
      name_(std::move(o.name_)), line_(std::move(o.line_)), number_(o.number_), pushed_back_(o.pushed_back_),
      line_ended_(o.line_ended_), ended_(o.ended_), threads_(o.threads_), parallel_from_(o.parallel_from_), block_bytes_(o.block_bytes_) {}

LineSource::~LineSource() = default;

std::string_view LineSource::head() const {
  if (input_) return input_->head();
  return std::string_view(buffer_).substr(0, Input::head_bytes);
}

bool LineSource::whole() const { return input_ ? input_->whole() : buffer_.size() <= Input::head_bytes; }

bool LineSource::fill() {
  if (!input_) return false;
  buffer_.erase(0, begin_);
  begin_ = 0;
  const std::size_t kept = buffer_.size();
  if (kept >= max_line) fail_at(number_ + 1, "a line longer than 64 MiB: not a file of text lines");
  // A small file in one piece of its own size (and a byte to see its end by): each byte
  // of the buffer is cleared before it is read into, which for a piece of a megabyte
  // cost more than the reading of a small file.
  const std::size_t left = size_ > read_ ? size_ - read_ : 0;
  const std::size_t want = size_ ? std::clamp<std::size_t>(left + 1, 4096, piece) : piece;
  buffer_.resize(kept + want);
  std::size_t n = 0;
  try {
    n = input_->read(buffer_.data() + kept, want, number_ + 1);
  } catch (...) {
    buffer_.resize(kept);
    throw;
  }
  buffer_.resize(kept + n);
  read_ += n;
  if (n == 0) ended_ = true;
  return n > 0;
}

std::string_view LineSource::lines_ahead(std::size_t bytes) {
  if (pushed_back_) return {};
  if (input_ && !ended_ && buffer_.size() - begin_ < bytes) {
    buffer_.erase(0, begin_);
    begin_ = 0;
    const std::size_t kept = buffer_.size();
    buffer_.resize(bytes);
    std::size_t got = kept;
    try {
      while (got < bytes) {
        const std::size_t n = input_->read(buffer_.data() + got, bytes - got, number_ + 1);
        if (n == 0) {
          ended_ = true;
          break;
        }
        got += n;
      }
    } catch (...) {
      buffer_.resize(got);
      throw;
    }
    read_ += got - kept;
    buffer_.resize(got);
  }
  std::string_view ahead(buffer_.data() + begin_, buffer_.size() - begin_);
  if (input_ && !ended_) {
    const std::size_t last = ahead.rfind('\n');
    // A line longer than what was asked for goes the way of next().
    ahead = last == std::string_view::npos ? std::string_view() : ahead.substr(0, last + 1);
  }
  return ahead;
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
      line_ended_ = true;
      break;
    }
    const std::size_t unread = buffer_.size() - begin_;
    if (!fill()) {
      // The last line, without its new line; none when nothing is left.
      if (begin_ == buffer_.size()) return false;
      line_.assign(buffer_, begin_, std::string::npos);
      begin_ = buffer_.size();
      line_ended_ = false;
      break;
    }
    searched = unread;  // fill() moved the unread part to the front
  }
  ++number_;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

}  // namespace smear::cube
