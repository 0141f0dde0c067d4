/*
 * Packs character values into 80-character records and sends them, or finished field lines, to
 * standard output or a file unit. The two free-form writers share one template and differ only in
 * the callable that takes each finished record, newline included. Console output goes through
 * console_write, which calls write(2) directly and keeps no buffer of its own.
 */
#include "console.h"

#include <unistd.h>

#include <cerrno>

#include "runtime.h"

namespace smear {
namespace {

constexpr std::size_t record_limit = 80;

// Builds free-form records and hands each finished one to `emit`.
template <typename Emit>
void free_form(std::initializer_list<std::string_view> values, Emit emit) {
  // One byte beyond the limit, because a full record puts its newline at rec[80].
  char rec[record_limit + 1];
  std::size_t len = 0;
  bool holds_value = false;
  auto begin = [&] {
    rec[0] = ' ';
    len = 1;
    holds_value = false;
  };
  auto finish = [&] {
    rec[len] = '\n';
    emit(std::string_view(rec, len + 1));
  };
  begin();
  for (std::string_view value : values) {
    // With 50 characters after the blank, len is 51 and 29 places are free, so a value of 30 moves
    // whole to the next record.
    if (holds_value && value.size() > record_limit - len) {
      finish();
      begin();
    }
    // A value of 200 characters gives pieces of 79 and 79 here, and the last 42 stay in the open
    // record for later values to join.
    while (value.size() > record_limit - len) {  // only when the record is empty
      const std::size_t piece = record_limit - len;
      std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(piece), rec + len);
      len += piece;
      value.remove_prefix(piece);
      finish();
      begin();
    }
    std::copy(value.begin(), value.end(), rec + len);
    len += value.size();
    holds_value = true;
  }
  // Runs for an empty list too, which gives a record holding just the leading blank.
  finish();
}

}  // namespace

void console_write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard output takes nothing more
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void console_line(std::initializer_list<std::string_view> values) {
  free_form(values, [](std::string_view rec) { console_write(rec); });
}

void free_form_write(Unit& unit, std::initializer_list<std::string_view> values) {
  free_form(values, [&](std::string_view rec) { unit.write(rec); });
}

void console_fixed(const FieldLine& line) {
  std::string_view text = line.view();
  char buf[FieldLine::capacity + 1];
  std::copy(text.begin(), text.end(), buf);
  buf[text.size()] = '\n';
  console_write(std::string_view(buf, text.size() + 1));
  if (line.overflowed()) conversion_report(console_unit, console_file);
}

void write_fixed(Unit& unit, const FieldLine& line) {
  unit.write_record(line.view());
  if (line.overflowed()) conversion_report(unit.number(), unit.file_name());
}

}  // namespace smear
