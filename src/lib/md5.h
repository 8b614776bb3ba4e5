#pragma once

#include <string>
#include <string_view>

// The MD5 digest of the bytes, as 32 lowercase hexadecimal digits.
std::string md5_hex(std::string_view bytes);
