#include "local_text.h"

#include <windows.h>

namespace local_text {

std::string from_utf8(std::string_view utf8_text) {
  if (utf8_text.empty()) {
    return {};
  }
  const int size = static_cast<int>(utf8_text.size());
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), size, wide.data(), wide_length);
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, nullptr, 0, "?", nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), wide_length, out.data(), length, "?", nullptr);
  return out;
}

bool is_utf8_with_lf() {
  return false;
}

std::string_view line_end() {
  return "\r\n";
}

}  // namespace local_text
