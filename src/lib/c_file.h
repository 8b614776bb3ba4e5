#pragma once

#include <cstdio>
#include <filesystem>

// std::fopen for any path: on Windows through its wide form, so a name the system's code
// page cannot spell opens too. Null and errno set when it fails, as std::fopen.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);
