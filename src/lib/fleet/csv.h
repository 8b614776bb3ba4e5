#pragma once

#include <string>
#include <string_view>
#include <vector>

// CSV as spreadsheet programs read it (RFC 4180): fields separated by commas, a field
// quoted when it holds a comma, a quote or a line end (quotes inside written twice),
// records ended by CR LF. A field that a spreadsheet would take for a formula (it
// begins with "=", "+", "-", "@", a tab or a carriage return: texts from the network
// such as a terminal's CMDB ID can) gets a leading apostrophe, which shows it as text;
// every other field is written byte for byte.
std::string csv_field(std::string_view text);
// `text` as an RFC 4180 field, byte for byte (no apostrophe): quoted when it holds a
// comma, a quote or a line end. For files the tool reads back, such as a roster.
std::string csv_quoted(std::string_view text);
std::string csv_record(const std::vector<std::string>& fields);

// What a CSV file for people starts with: the UTF-8 byte order mark, by which
// spreadsheet programs know the Chinese texts' encoding.
inline constexpr std::string_view CSV_BOM = "\xEF\xBB\xBF";
