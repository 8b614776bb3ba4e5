#include "local_text.h"

// Linux and macOS desktops run with UTF-8 locales, and text files end lines with LF.
namespace local_text {

std::string from_utf8(std::string_view utf8_text) {
  return std::string(utf8_text);
}

bool is_utf8_with_lf() {
  return true;
}

std::string_view line_end() {
  return "\n";
}

}  // namespace local_text
