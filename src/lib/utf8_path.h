#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths and the program's UTF-8 texts, alike on every system. On Windows a path's narrow
// forms (string(), a path made from a std::string) are not UTF-8 but a code page that
// holds few of the characters of a Chinese folder name, so paths cross to and from text
// only through these two.

// The path as UTF-8 text: for messages, logs, and C libraries that take UTF-8 names
// (SQLite, libzip).
std::string path_utf8(const std::filesystem::path& path);

// The path that UTF-8 `text` names.
std::filesystem::path utf8_path(std::string_view text);
