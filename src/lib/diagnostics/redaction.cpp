#include "diagnostics/redaction.h"

#include <array>
#include <cctype>

namespace {

constexpr std::array<std::string_view, 3> SECRET_WORDS = {"pass", "secret", "token"};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// The init's CMDB value joins the CMDB ID, the school and the pass code with "_": all
// after the CMDB ID is masked.
constexpr std::string_view JOINED_NAME = "cmdb_id";

// Masks the value that starts at `at` in `line` (after blanks, in quotes or up to the
// next blank, comma, semicolon, bracket or brace), from its first "_" on when `joined`;
// where the value ended.
std::size_t mask_value(std::string& line, std::size_t at, bool joined = false) {
  while (at < line.size() && line[at] == ' ')
    ++at;
  if (at >= line.size())
    return at;
  std::size_t end = at;
  if (line[at] == '"' || line[at] == '\'') {
    const char quote = line[at];
    end = line.find(quote, at + 1);
    end = end == std::string::npos ? line.size() : end;
    ++at;
  } else {
    while (end < line.size() &&
           std::string_view(" ,;}])&\r\n").find(line[end]) == std::string_view::npos)
      ++end;
  }
  if (joined) {
    const auto underscore = line.find('_', at);
    if (underscore == std::string::npos || underscore >= end)
      return end;
    at = underscore + 1;
  }
  if (end <= at)
    return end;
  line.replace(at, end - at, "******");
  return at + 6;
}

std::string redact_line(std::string line) {
  const std::string low = lower(line);
  bool named = low.find(JOINED_NAME) != std::string::npos;
  for (const auto word : SECRET_WORDS)
    named = named || low.find(word) != std::string::npos;
  if (!named)
    return line;
  // each name holding a secret word, followed by its value
  std::size_t at = 0;
  while (at < line.size()) {
    if (!name_char(line[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && name_char(line[end]))
      ++end;
    const std::string name = lower(std::string_view(line).substr(at, end - at));
    const bool joined = name == JOINED_NAME;
    bool secret = joined;
    for (const auto word : SECRET_WORDS)
      secret = secret || name.find(word) != std::string::npos;
    if (!secret) {
      at = end;
      continue;
    }
    std::size_t after = end;
    if (after < line.size() && (line[after] == '"' || line[after] == '\''))
      ++after;  // "name": value
    std::size_t look = after;
    while (look < line.size() && line[look] == ' ')
      ++look;
    if (look < line.size() && (line[look] == '=' || line[look] == ':')) {
      at = mask_value(line, look + 1, joined);
    } else if (at >= 5 && std::string_view(line).substr(at - 5, 5) == "--es ") {
      at = mask_value(line, end, joined);  // am's extras: --es name value
    } else {
      at = end;
    }
  }
  return line;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    out += redact_line(std::string(line));
    at = end;
  }
  return out;
}
