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

}  // namespace utf8
