#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The SHA-256 digest of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The same of the file at `path`, read in pieces. Throws std::runtime_error when it
// cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path);
