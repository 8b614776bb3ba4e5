#include "local_text.h"

// Linux and macOS desktops run with UTF-8 locales, and text files end lines with LF.
namespace local_text {

std::string from_utf8(std::string_view utf8_text) {
  return std::string(utf8_text);
}

void append_from_utf8(std::string& out, std::string_view utf8_text) {
  out += utf8_text;
}

std::string_view line_end() {
  return "\n";
}

}  // namespace local_text
