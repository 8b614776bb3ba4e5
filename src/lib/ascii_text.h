#pragma once

#include <string>
#include <string_view>

// Texts compared without regard to the case of ASCII letters (commands, header names,
// tool output); every other byte, UTF-8 included, stays as it is whatever the locale.
inline std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// `text` without the leading and trailing bytes that `blanks` holds.
inline std::string trimmed(std::string_view text, std::string_view blanks = " \t\n\r\f\v") {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}
