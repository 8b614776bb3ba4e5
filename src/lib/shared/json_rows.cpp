/*
 * Builds a JSON array of rows in one growing string. The text starts as the opening bracket and
 * text() adds the closing one to a copy, so more rows may follow.
 */
#include "lib/shared/json_rows.h"

#include <cstdio>

#include "lib/utf8.h"

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      out += text[pos++];
      continue;
    }
    const std::size_t start = pos;
    const char32_t code_point = utf8::decode(text, pos);
    // U+FFFD itself takes three bytes, so a replacement that advanced by one marks a malformed
    // byte; a genuine one is copied below.
    if (code_point == 0 || (code_point == utf8::REPLACEMENT && pos == start + 1)) {
      out += "\\ufffd";
    } else if (code_point == '"' || code_point == '\\') {
      out += '\\';
      out += static_cast<char>(code_point);
    } else if (code_point < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code_point));
      out += escaped;
    } else {
      out.append(text, start, pos - start);
    }
  }
  out += '"';
}

void JsonRows::add(std::span<const Member> members) {
  _text += empty() ? "{" : ",{";
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first)
      _text += ',';
    first = false;
    append_json_string(_text, name);
    _text += ':';
    // The pointer is followed unchecked, so a member's value must not be null.
    append_json_string(_text, *value);
  }
  _text += '}';
}
