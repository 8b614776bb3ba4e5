#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point that starts at text[pos] and advances pos past it. A byte
// that does not start a well-formed sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) decodes as REPLACEMENT and advances by one.
char32_t decode(std::string_view text, std::size_t& pos);

bool is_valid(std::string_view text);

void append(std::string& out, char32_t code_point);

// Whether the code point is white space in Unicode's sense (White_Space: blanks, tabs,
// line ends, the no-break and ideographic spaces, ...) or a stray byte order mark.
bool is_space(char32_t code_point);

// `text` without the white space (is_space) at either end; text that is not valid UTF-8
// is trimmed of ASCII white space only where it is.
std::string trimmed_space(std::string_view text);

}  // namespace utf8
