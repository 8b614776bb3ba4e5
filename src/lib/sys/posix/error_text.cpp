#include "error_text.h"

// Linux and macOS give their messages in UTF-8 locales.
std::string error_text(const std::error_code& error) {
  return error.message();
}
