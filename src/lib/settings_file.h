#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

// A settings file of the working directory cannot be read: a line that is no
// "name = value".
class SettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The "name = value" lines of a settings file ("#" starts a comment line, blank lines
// are skipped, names and values trimmed; a later line for a name wins). Empty when the
// file is not there. Throws SettingsFileError naming the file and the line.
std::map<std::string, std::string> read_settings_file(const std::filesystem::path& path);

// The file with `values` set: each name's line replaced where it has one (a value that
// is empty removes it), the others added at the end; comments and other names kept as
// they were. Written whole or not at all; false with the reason when it cannot be.
bool update_settings_file(const std::filesystem::path& path,
                          const std::map<std::string, std::string>& values, std::string& failure);
