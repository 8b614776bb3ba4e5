#pragma once

#include <string>

#include "lib/local_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

// log.txt's text as the console and the window take their lines: in UTF-8, with the
// log's line end (CRLF on Windows) turned into "\n". On Windows the file is in the
// user's code page (the tests run with Chinese Windows' 936), read back here through
// the system's own conversion. A "\n" inside a message stays as it is.
inline std::string from_log_file(std::string text) {
#ifdef _WIN32
  if (!text.empty()) {
    const int size = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), wide_length);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    text.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, text.data(), length, nullptr,
                        nullptr);
  }
#endif
  const std::string end(local_text::line_end());
  if (end == "\n")
    return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, end.size(), end) == 0) {
      out += '\n';
      at += end.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}
