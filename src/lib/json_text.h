#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The one writer of the system's JSON texts (wire messages, log forms, version.json):
// one line, ", " between members and elements, ": " between key and value, members in
// their stored order, and pure ASCII: every other character as a \uXXXX escape with
// lowercase digits (beyond the BMP as its UTF-16 pair). "/" is not escaped.
namespace json_text {

// The quoted JSON string for a UTF-8 text. Bytes that are not well-formed UTF-8 are
// written as \ufffd.
std::string quote(std::string_view utf8_text);

std::string dump(const nlohmann::ordered_json& value);

}  // namespace json_text
