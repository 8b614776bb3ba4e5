#include "local_time.h"

std::string local_time_text(std::time_t when, std::string_view format) {
  const std::tm local = local_calendar(when);
  char text[64];
  const std::string pattern(format);
  const std::size_t size = std::strftime(text, sizeof text, pattern.c_str(), &local);
  return std::string(text, size);
}
