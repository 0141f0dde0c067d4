#include "tool/options_doc.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace smear::cube {
namespace {

enum class Span { plain, code, value, link, paragraph };

struct Piece {
  Span kind;
  std::string text;
  std::string target;  // a link's page
};

// The markup as pieces; adjacent plain text kept together.
std::vector<Piece> parse(const std::string& markup) {
  std::vector<Piece> pieces;
  auto plain = [&](char c) {
    if (pieces.empty() || pieces.back().kind != Span::plain) pieces.push_back({Span::plain, "", ""});
    pieces.back().text += c;
  };
  // The text up to the next unescaped `close`, from i on; i ends past it.
  auto until = [&](std::size_t& i, char close, const char* what) {
    const std::string_view opened = std::string_view(markup).substr(i - 1);
    std::string text;
    for (; i < markup.size() && markup[i] != close; ++i) {
      if (markup[i] == '\\' && i + 1 < markup.size()) ++i;
      text += markup[i];
    }
    if (i == markup.size()) throw MarkupError(std::string("an unclosed ") + what + " at \"" + excerpt(opened) + "\"");
    ++i;
    return text;
  };
  for (std::size_t i = 0; i < markup.size();) {
    const char c = markup[i];
    if (c == '\\' && i + 1 < markup.size()) {
      plain(markup[i + 1]);
      i += 2;
    } else if (c == '`') {
      ++i;
      pieces.push_back({Span::code, until(i, '`', "`code`"), ""});
    } else if (c == '*') {
      ++i;
      pieces.push_back({Span::value, until(i, '*', "*value*"), ""});
    } else if (c == '[') {
      ++i;
      std::string text = until(i, ']', "[link]");
      if (i >= markup.size() || markup[i] != '(') throw MarkupError("a [link] without its (page): [" + text + "]");
      ++i;
      pieces.push_back({Span::link, text, until(i, ')', "[link](page)")});
    } else if (markup.compare(i, 2, "\n\n") == 0) {
      pieces.push_back({Span::paragraph, "", ""});
      i += 2;
    } else {
      plain(c == '\n' ? ' ' : c);
      ++i;
    }
  }
  return pieces;
}

// The length of the UTF-8 sequence that `lead` begins, and its code point.
std::size_t utf8_char(const std::string& s, std::size_t i, unsigned& code) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) throw MarkupError("not UTF-8 at \"" + excerpt(std::string_view(s).substr(i)) + "\"");
  code = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// groff's own names for the characters the texts use; any other goes by its code point.
const char* groff_name(unsigned code) {
  switch (code) {
    case 0x00B0: return "\\(de";
    case 0x00B2: return "\\(S2";
    case 0x00B3: return "\\(S3";
    case 0x00D7: return "\\(mu";
    case 0x00F6: return "\\(:o";
    case 0x03A3: return "\\(*S";
    case 0x03B1: return "\\(*a";
    case 0x03B2: return "\\(*b";
    case 0x03C0: return "\\(*p";
    case 0x03C7: return "\\(*x";
    case 0x2212: return "\\-";
    case 0x201C: return "\\(lq";
    case 0x201D: return "\\(rq";
    case 0x2018: return "\\(oq";
    case 0x2019: return "\\(cq";
    default: return nullptr;
  }
}

// Text in groff: the escape character and non-ASCII characters spelled out; in what is
// typed, '-' is the minus that can be copied, elsewhere a hyphen.
std::string groff(const std::string& text, bool typed) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned code = 0;
    const std::size_t n = utf8_char(text, i, code);
    i += n;
    if (code == '\\') out += "\\e";
    else if (code == '-' && typed) out += "\\-";
    else if (code < 0x80) out += static_cast<char>(code);
    else if (const char* name = groff_name(code)) out += name;
    else {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\[u%04X]", code);
      out += escape;
    }
  }
  return out;
}

// What is typed, in groff: no word of it hyphenated at a line's end, a short one kept on
// one line (-o -), a long one (a message) broken between its words.
std::string man_typed(const std::string& text) {
  const std::string blank = text.size() <= 24 ? "\\~\\%" : " \\%";
  std::string out = "\\%";
  for (char c : groff(text, true)) out += c == ' ' ? blank : std::string(1, c);
  return out;
}

// groff text filled into input lines of about 80 characters. No line starts with a
// control character, and none ends after a full stop, which groff would take for a
// sentence's end and follow with a wider space.
std::string man_lines(const std::string& text) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > 80 && line.back() != '.') {
      out += line + "\n";
      line.clear();
    }
    if (line.empty() && (word[0] == '.' || word[0] == '\'')) line = "\\&";
    line += (line.empty() || line == "\\&" ? "" : " ") + word;
  }
  return line.empty() ? out : out + line + "\n";
}

// Markdown text for a table cell: '|' would end the cell, the rest stands as written.
std::string markdown_escaped(const std::string& text, bool plain) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else if (plain && (c == '*' || c == '`' || c == '[' || c == '\\' || c == '<')) {
      out += '\\';
      out += c;
    } else out += c;
  }
  return out;
}

// text between `open` and `close`.
std::string enclosed(const char* open, const std::string& text, const char* close) {
  std::string out(open);
  out += text;
  out += close;
  return out;
}

// The rows an entry tells: one, and those after it told with it.
std::vector<std::vector<const OptionRow*>> entries(const std::vector<OptionRow>& rows) {
  std::vector<std::vector<const OptionRow*>> out;
  for (const OptionRow& r : rows) {
    if (r.details == with_above && !out.empty()) out.back().push_back(&r);
    else out.push_back({&r});
  }
  return out;
}

// What an entry says: its first row's details, or its help on one line as plain text.
std::string entry_markup(const OptionRow& r) {
  if (r.details && r.details != with_above) return r.details;
  std::string text;
  for (const char* c = r.help; *c; ++c) {
    if (std::strchr("\\`*[", *c)) text += '\\';
    text += *c == '\n' ? ' ' : *c;
  }
  return text;
}

// An entry's text rendered, a failure naming its option.
std::string told(const OptionRow& r, std::string (*render)(const std::string&)) {
  try {
    return render(entry_markup(r));
  } catch (const MarkupError& e) {
    throw MarkupError(std::string(r.long_name) + ": " + e.message());
  }
}

// An argument in groff: words in lower case (becke) typed as they are, the others
// italic (FILE), brackets and bars roman.
std::string man_argument(const std::string& argument) {
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    bool lower = true;
    for (char c : word) lower = lower && !(c >= 'A' && c <= 'Z');
    out += enclosed(lower ? "\\fB" : "\\fI", groff(word, true), "\\fR");
    word.clear();
  };
  for (char c : argument) {
    if (c == '[' || c == ']' || c == '|') {
      flush();
      out += c;
    } else word += c;
  }
  flush();
  return out;
}

}  // namespace

const Markers man_markers = {".\\\" options: generated from smearcube/tool/options.cpp", ".\\\" end options"};
const Markers markdown_markers = {"<!-- options: generated from smearcube/tool/options.cpp; scripts/gen-docs.sh -->",
                                  "<!-- end options -->"};

std::string man_text(const std::string& markup) {
  std::string out, paragraph;
  for (const Piece& p : parse(markup)) {
    switch (p.kind) {
      case Span::plain: paragraph += groff(p.text, false); break;
      case Span::code: paragraph += enclosed("\\fB", man_typed(p.text), "\\fR"); break;
      case Span::value:
      case Span::link: paragraph += enclosed("\\fI", man_typed(p.text), "\\fR"); break;
      case Span::paragraph:
        out += man_lines(paragraph) + ".IP\n";
        paragraph.clear();
        break;
    }
  }
  return out + man_lines(paragraph);
}

std::string markdown_text(const std::string& markup) {
  std::string out;
  for (const Piece& p : parse(markup)) {
    switch (p.kind) {
      case Span::plain: out += markdown_escaped(p.text, true); break;
      case Span::code: out += enclosed("`", markdown_escaped(p.text, false), "`"); break;
      case Span::value: out += enclosed("*", markdown_escaped(p.text, true), "*"); break;
      case Span::link: out += enclosed("[", markdown_escaped(p.text, true), "](") + p.target + ")"; break;
      case Span::paragraph: out += "<br>"; break;
    }
  }
  return out;
}

std::string man_options(const std::vector<OptionRow>& rows) {
  std::string out;
  for (const auto& entry : entries(rows)) {
    std::string term;
    for (const OptionRow* r : entry) {
      if (!term.empty()) term += ", ";
      if (*r->short_name) term += enclosed("\\fB", groff(r->short_name, true), "\\fR, ");
      term += enclosed("\\fB", groff(r->long_name, true), "\\fR");
      if (*r->argument) term += enclosed(" ", man_argument(r->argument), "");
    }
    out += enclosed(".TP\n", term, "\n") + told(*entry.front(), man_text);
  }
  return out;
}

std::string markdown_options(const std::vector<OptionRow>& rows) {
  // Blank lines around it: the marker comments beside it are HTML blocks of their own.
  std::string out = "\n| option | meaning |\n|---|---|\n";
  for (const auto& entry : entries(rows)) {
    std::string term;
    for (const OptionRow* r : entry) {
      if (!term.empty()) term += ", ";
      if (*r->short_name) term += enclosed("`", r->short_name, "`, ");
      term += enclosed("`", markdown_escaped(std::string(r->long_name) + (*r->argument ? " " : "") + r->argument, false), "`");
    }
    out += enclosed("| ", term, " | ") + told(*entry.front(), markdown_text) + " |\n";
  }
  return out + "\n";
}

std::string with_generated_part(const std::string& page, const Markers& markers, const std::string& part) {
  const std::string begin = std::string(markers.begin) + "\n", end = std::string(markers.end) + "\n";
  // Whole lines only: at the page's start or after a new line.
  auto line_at = [&](const std::string& line, std::size_t from) {
    for (std::size_t at = page.find(line, from); at != std::string::npos; at = page.find(line, at + 1))
      if (at == 0 || page[at - 1] == '\n') return at;
    return std::string::npos;
  };
  const std::size_t b = line_at(begin, 0);
  const std::size_t e = b == std::string::npos ? b : line_at(end, b + begin.size());
  if (e == std::string::npos)
    throw MarkupError(std::string("the page lacks the lines \"") + markers.begin + "\" and, after it, \"" +
                      markers.end + "\"");
  return page.substr(0, b + begin.size()) + part + page.substr(e);
}

}  // namespace smear::cube
