#pragma once

#include <string>
#include <system_error>

// What the system says of `error`, as UTF-8 text like every other text of the program.
// Windows words its own errors (sockets, files) in the user's language and code page:
// those are asked for in UTF-16 and converted; other errors keep their message.
std::string error_text(const std::error_code& error);
