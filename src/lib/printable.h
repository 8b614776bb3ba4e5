#pragma once

#include <string>
#include <string_view>

// `text` for a log line: control characters (below 0x20, and 0x7f) as \xNN and the
// backslash as \\, so that text from the network cannot start a line of its own or
// otherwise forge what the log shows. Everything else, UTF-8 included, stays as it is.
std::string printable(std::string_view text);

// Every byte of `bytes` as two lowercase hexadecimal digits.
std::string hex_text(std::string_view bytes);
