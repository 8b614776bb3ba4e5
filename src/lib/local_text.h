#pragma once

#include <string>
#include <string_view>

// The platform's conventions for text files that people open with their own tools
// (log.txt): the encoding of the user's regional settings and the platform's line end.
namespace local_text {

// Converts UTF-8 to the user's text encoding; characters it cannot hold become '?'.
std::string from_utf8(std::string_view utf8_text);

// Appends from_utf8(utf8_text) to `out` (where the encoding is UTF-8: without a copy
// between).
void append_from_utf8(std::string& out, std::string_view utf8_text);

// The text line end: "\r\n" on Windows, "\n" elsewhere.
std::string_view line_end();

}  // namespace local_text
