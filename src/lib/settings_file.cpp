#include "settings_file.h"

#include <fstream>
#include <set>
#include <sstream>

#include "ascii_text.h"
#include "utf8_path.h"
#include "whole_file.h"

namespace {

// The name of a "name = value" line, or "" for a comment, a blank or another line.
std::string name_of(const std::string& line) {
  const std::string text = trimmed(line);
  if (text.empty() || text[0] == '#')
    return "";
  const auto equals = text.find('=');
  return equals == std::string::npos ? "" : trimmed(text.substr(0, equals));
}

}  // namespace

std::map<std::string, std::string> read_settings_file(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  if (!in)
    return values;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#')
      continue;
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
      throw SettingsFileError(path_utf8(path) + "第" + std::to_string(number) +
                              "行不是“名称 = 值”：" + text);
    }
    values[trimmed(text.substr(0, equals))] = trimmed(text.substr(equals + 1));
  }
  return values;
}

bool update_settings_file(const std::filesystem::path& path,
                          const std::map<std::string, std::string>& values, std::string& failure) {
  std::string text;
  std::set<std::string> written;
  if (const auto old = read_whole_file(path)) {
    std::istringstream lines(*old);
    for (std::string line; std::getline(lines, line);) {
      const std::string name = name_of(line);
      const auto value = values.find(name);
      if (name.empty() || value == values.end()) {
        text += line + "\n";
      } else if (!written.count(name)) {
        written.insert(name);
        if (!value->second.empty())
          text += name + " = " + value->second + "\n";
      }
    }
  }
  for (const auto& [name, value] : values) {
    if (!written.count(name) && !value.empty())
      text += name + " = " + value + "\n";
  }
  return write_whole_file(path, text, failure);
}
