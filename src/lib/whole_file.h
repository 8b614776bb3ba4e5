#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Writes `text` as the file at `path`, whole or not at all: written aside, flushed to the
// disk, renamed over the old file and the folder flushed, so neither a failed write nor a
// power cut leaves a half-written or empty file (nor loses the old one). False when it
// could not be written; `failure` then says why.
bool write_whole_file(const std::filesystem::path& path, std::string_view text,
                      std::string& failure);

// The text of the file at `path`, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
