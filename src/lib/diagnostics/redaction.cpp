#include "diagnostics/redaction.h"

#include <array>
#include <cctype>

namespace {

// Parts of a name that say its value is a secret (compared in lower case).
constexpr std::array<std::string_view, 11> SECRET_WORDS = {
    "pass",       "secret", "token",   "psk",         "presharedkey", "pwd",
    "credential", "apikey", "api_key", "private_key", "authorization"};

// The init's CMDB value joins the CMDB ID, the school and the pass code with "_": all
// after the CMDB ID is masked.
constexpr std::string_view JOINED_NAME = "cmdb_id";
constexpr std::string_view MASK = "******";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

bool secret_name(const std::string& low) {
  for (const auto word : SECRET_WORDS) {
    if (low.find(word) != std::string::npos)
      return true;
  }
  return false;
}

// Whether a `name=` or `name:` begins at `at` (the next pair of a key=value line), the
// name maybe quoted as JSON quotes it.
bool pair_starts(const std::string& line, std::size_t at) {
  const auto skip_quote = [&] {
    if (line.compare(at, 2, "\\\"") == 0)
      at += 2;
    else if (at < line.size() && line[at] == '"')
      ++at;
  };
  skip_quote();
  if (at >= line.size() || !(std::isalpha(static_cast<unsigned char>(line[at])) || line[at] == '_'))
    return false;
  while (at < line.size() && name_char(line[at]))
    ++at;
  skip_quote();
  return at < line.size() && (line[at] == '=' || line[at] == ':');
}

// The end of the quoted text whose opening `quote` ends just before `at`: the next
// `quote` that no backslash escapes (for an escaped quote `\"`, the next `\"`).
std::size_t quoted_end(const std::string& line, std::size_t at, std::string_view quote) {
  for (std::size_t i = at; i < line.size(); ++i) {
    if (line.compare(i, quote.size(), quote) == 0)
      return i;
    if (line[i] == '\\' && quote.size() == 1)
      ++i;
  }
  return line.size();
}

// The end of a bracketed value that opens just before `at`, brackets nested.
std::size_t bracket_end(const std::string& line, std::size_t at, char open, char close) {
  int depth = 1;
  for (std::size_t i = at; i < line.size(); ++i) {
    if (line[i] == open)
      ++depth;
    else if (line[i] == close && --depth == 0)
      return i;
  }
  return line.size();
}

// The end of a bare value that starts at `at`: the end of the line, or where the next
// pair of a key=value line begins (after blanks and commas), or a separator that no
// value of these forms holds.
std::size_t bare_end(const std::string& line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size()) {
    const char c = line[end];
    if (std::string_view("&;}\r\n").find(c) != std::string_view::npos)
      break;
    if (c == ' ' || c == ',' || c == '\t') {
      std::size_t next = end;
      while (next < line.size() && (line[next] == ' ' || line[next] == ',' || line[next] == '\t'))
        ++next;
      if (next >= line.size() || pair_starts(line, next) ||
          std::string_view("})]\r\n").find(line[next]) != std::string_view::npos)
        break;
      end = next;
      continue;
    }
    ++end;
  }
  return end;
}

// How a value is written after its name.
enum class Form {
  Pair,     // name=value, name: value, "name": value
  Getprop,  // [name]: [value], the value up to the line's last `]`
  Tag,      // <string name="password">value</string>
  Word,     // am's extras: --es name value, one shell word
};

// Masks the value that starts at `at` (after blanks): in quotes (escaped or not), in
// brackets, up to the next tag, one word, or bare, as its opening and `form` say; from
// its first "_" on only when `joined`. Where the value ended.
std::size_t mask_value(std::string& line, std::size_t at, bool joined, Form form) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
    ++at;
  if (at >= line.size())
    return at;
  std::size_t end;
  if (form == Form::Tag) {
    end = line.find('<', at);
    end = end == std::string::npos ? line.size() : end;
  } else if (line.compare(at, 2, "\\\"") == 0) {
    at += 2;
    end = quoted_end(line, at, "\\\"");
  } else if (line[at] == '"' || line[at] == '\'') {
    const char quote[] = {line[at], '\0'};
    ++at;
    end = quoted_end(line, at, quote);
  } else if (line[at] == '[' && form == Form::Getprop) {
    ++at;
    end = line.rfind(']');
    end = end == std::string::npos || end < at ? line.size() : end;
  } else if (line[at] == '[' || line[at] == '{') {
    const char open = line[at];
    ++at;
    end = bracket_end(line, at, open, open == '[' ? ']' : '}');
  } else if (form == Form::Word) {
    end = line.find_first_of(" \t\r\n", at);
    end = end == std::string::npos ? line.size() : end;
  } else {
    end = bare_end(line, at);
  }
  if (joined) {
    const auto underscore = line.find('_', at);
    if (underscore == std::string::npos || underscore >= end)
      return end;
    at = underscore + 1;
  }
  if (end <= at)
    return end;
  line.replace(at, end - at, MASK);
  return at + MASK.size();
}

// The password of every URL's user information (`scheme://user:password@host`).
void mask_url_credentials(std::string& line) {
  for (std::size_t at = line.find("://"); at != std::string::npos; at = line.find("://", at + 3)) {
    const std::size_t from = at + 3;
    std::size_t end = from;
    while (end < line.size() &&
           std::string_view("/?#@ \t\"'<>\r\n").find(line[end]) == std::string_view::npos)
      ++end;
    if (end >= line.size() || line[end] != '@')
      continue;
    const auto colon = line.find(':', from);
    if (colon == std::string::npos || colon >= end || colon + 1 == end)
      continue;
    line.replace(colon + 1, end - colon - 1, MASK);
  }
}

std::string redact_line(std::string line) {
  if (line.find("://") != std::string::npos)
    mask_url_credentials(line);
  const std::string low = lower(line);
  if (low.find(JOINED_NAME) == std::string::npos && !secret_name(low))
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
    if (!joined && !secret_name(name)) {
      at = end;
      continue;
    }
    // what closes the name: a JSON key's quote (escaped in JSON inside a text), an XML
    // attribute's quote, getprop's `]`
    std::size_t after = end;
    bool quoted = false;
    bool getprop = false;
    if (line.compare(after, 2, "\\\"") == 0) {
      after += 2;
      quoted = true;
    } else if (after < line.size() && (line[after] == '"' || line[after] == '\'')) {
      ++after;
      quoted = true;
    } else if (after < line.size() && line[after] == ']' && at > 0 && line[at - 1] == '[') {
      ++after;
      getprop = true;
    }
    std::size_t look = after;
    while (look < line.size() && (line[look] == ' ' || line[look] == '\t'))
      ++look;
    if (look < line.size() && (line[look] == '=' || line[look] == ':')) {
      at = mask_value(line, look + 1, joined, getprop ? Form::Getprop : Form::Pair);
    } else if (quoted && look < line.size() && line[look] == '>') {
      at = mask_value(line, look + 1, joined, Form::Tag);
    } else if (at >= 5 && std::string_view(line).substr(at - 5, 5) == "--es ") {
      at = mask_value(line, end, joined, Form::Word);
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
