#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

// "<terminal>_<YYYYmmdd-HHMMSS><extension>" in local time: characters that a file name
// on Windows or Linux cannot hold become "_", and a leading "." is kept from hiding it.
std::string stamped_file_name(const std::string& terminal, std::time_t when,
                              std::string_view extension);

// Writes `content` in `folder` (made when missing) as stamped_file_name, whole or not at
// all, never replacing an earlier file (a second one in the same second gets "-2", ...).
// The path written; throws std::runtime_error with the reason when it cannot be.
std::filesystem::path write_stamped_file(const std::filesystem::path& folder,
                                         const std::string& terminal, std::time_t when,
                                         std::string_view extension, std::string_view content);

// The path for a new stamped file in `folder` (made when missing), not yet taken; throws
// std::runtime_error when the folder cannot be made.
std::filesystem::path free_stamped_path(const std::filesystem::path& folder,
                                        const std::string& terminal, std::time_t when,
                                        std::string_view extension);
