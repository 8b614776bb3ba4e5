/*
 * Picks out the log lines that concern one terminal and holds the newest of them within a line
 * bound and a byte bound. Text enters one line at a time through offer(), called by read() and
 * log_lines_about(). offer() drops a line that does not name the terminal, cuts a table line down
 * to one entry and hands the result to keep(), which evicts from the front. The kept lines, their
 * byte count and the last table entry carry over between calls, so the log has to be offered
 * oldest line first.
 */
#include "diagnostics/tool_log_lines.h"

#include <cctype>
#include <fstream>

namespace {

// False past the end of the line, so callers may ask about the position after a match. The cast
// keeps bytes above 127 from reaching isdigit as negative values, which is undefined.
bool digit(std::string_view line, std::size_t at) {
  return at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]));
}

// an address runs on in a digit, or in a dot before one (10.0.0.1 in 10.0.0.12 or
// 10.0.0.1.5); a name in a letter, a digit, '-' or '_' (C-1 in C-10)
bool address_runs_on(std::string_view line, std::size_t at, bool before) {
  // A dot in front counts whatever precedes it, but a dot behind counts only before a digit:
  // "10.0.0.1." at the end of a sentence still names 10.0.0.1.
  return digit(line, at) || (line[at] == '.' && (before || digit(line, at + 1)));
}

// The unnamed flag is there so that both tests fit the call in names().
bool name_runs_on(std::string_view line, std::size_t at, bool) {
  const auto c = static_cast<unsigned char>(line[at]);
  return std::isalnum(c) || c == '-' || c == '_';
}

template <typename RunsOn>
bool names(std::string_view line, const std::string& word, RunsOn runs_on) {
  for (std::size_t at = word.empty() ? std::string_view::npos : line.find(word);
       at != std::string_view::npos; at = line.find(word, at + 1)) {
    const auto end = at + word.size();
    if ((at == 0 || !runs_on(line, at - 1, true)) &&
        (end == line.size() || !runs_on(line, end, false)))
      return true;
  }
  return false;
}

// The end of the JSON object that opens at `at` (one past its '}'), strings skipped; npos
// when it does not end on the line.
std::size_t object_end(std::string_view text, std::size_t at) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      // For {"a": {"b": 1}} the depth goes 1, 2, 1, 0, and the last brace ends the object.
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The message of a table line begins "{'" after the logger's " - LEVEL - ".
constexpr std::string_view TABLE_OPENING = " - {'";

}  // namespace

ToolLogLines::ToolLogLines(std::string ip, std::string cmdb_id, std::string uuid,
                           std::size_t max_lines, std::size_t max_bytes)
    : _ip(std::move(ip)),
      _cmdb_id(std::move(cmdb_id)),
      _uuid(std::move(uuid)),
      _max_lines(max_lines),
      _max_bytes(max_bytes) {}

bool ToolLogLines::names_terminal(std::string_view text) const {
  return names(text, _ip, address_runs_on) || names(text, _cmdb_id, name_runs_on) ||
         names(text, _uuid, name_runs_on);
}

void ToolLogLines::keep(std::string line) {
  // Each line costs its length plus one for its line end. With a byte bound of 10, a line of 10
  // characters counts 11 and is evicted at once, leaving nothing kept.
  _bytes += line.size() + 1;
  _kept.push_back(std::move(line));
  while (!_kept.empty() && (_kept.size() > _max_lines || _bytes > _max_bytes)) {
    _bytes -= _kept.front().size() + 1;
    _kept.pop_front();
    _cut = true;
  }
}

void ToolLogLines::offer(std::string_view line) {
  if (!names_terminal(line))
    return;
  const auto table = line.find(TABLE_OPENING);
  // back() has a character to read, because a line that names the terminal is not empty.
  if (table == std::string_view::npos || line.back() != '}') {
    keep(std::string(line));
    return;
  }
  // the table: its entries are "'<uuid>': {…}", joined by ", "
  std::size_t at = table + TABLE_OPENING.size() - 1;
  while (at < line.size() && line[at] == '\'') {
    // The pattern is four characters long, so open + 3 is the entry's opening brace, where
    // object_end() has to start. A table that cannot be split further yields no line.
    const auto open = line.find("': {", at + 1);
    if (open == std::string_view::npos)
      break;
    const auto end = object_end(line, open + 3);
    if (end == std::string_view::npos)
      break;
    const std::string_view entry = line.substr(at, end - at);
    if (names_terminal(entry)) {
      if (entry != _last_entry) {
        _last_entry = std::string(entry);
        // table + 3 keeps the prefix up to and including " - ", and the braces are put back around
        // the single entry.
        keep(std::string(line.substr(0, table + 3)) + "{" + _last_entry + "}");
      }
      return;
    }
    at = end;
    while (at < line.size() && (line[at] == ',' || line[at] == ' '))
      ++at;
  }
}

bool ToolLogLines::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::string pending;
  // Holds one chunk of 1 MiB; pending carries a line begun in an earlier chunk.
  std::string chunk(1 << 20, '\0');
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and fails the stream, but gcount() still tells how many
    // bytes arrived, so the tail is handled before the loop ends.
    const std::string_view got(chunk.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t at = 0;
    for (auto end = got.find('\n'); end != std::string_view::npos; end = got.find('\n', at)) {
      if (pending.empty()) {
        offer(got.substr(at, end - at));
      } else {
        pending.append(got.substr(at, end - at));
        offer(pending);
        pending.clear();
      }
      at = end + 1;
    }
    pending.append(got.substr(at));
  }
  // The last line may have no line end.
  if (!pending.empty())
    offer(pending);
  // Reaching the end of the file is no error; only a failed read sets bad().
  return !in.bad();
}

std::vector<std::string> log_lines_about(std::string_view log, const std::string& ip,
                                         const std::string& cmdb_id, const std::string& uuid,
                                         std::size_t max_lines, std::size_t max_bytes) {
  ToolLogLines lines(ip, cmdb_id, uuid, max_lines, max_bytes);
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    end = end == std::string_view::npos ? log.size() : end;
    lines.offer(log.substr(at, end - at));
    at = end + 1;
  }
  return lines.lines();
}
