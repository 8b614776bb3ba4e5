#pragma once

#include <string>
#include <string_view>

// The platform's conventions for text files that people open with their own tools
// (log.txt): the encoding of the user's regional settings and the platform's line end.
namespace local_text {

// Converts UTF-8 to the user's text encoding; characters it cannot hold become '?'.
std::string from_utf8(std::string_view utf8_text);

// Whether from_utf8 leaves every text as it is and lines end in "\n": a UTF-8 line can
// then be written as it stands.
bool is_utf8_with_lf();

// The text line end: "\r\n" on Windows, "\n" elsewhere.
std::string_view line_end();

}  // namespace local_text
