#include "settings_file.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "ascii_text.h"
#include "utf8_path.h"
#include "whole_file.h"

namespace {

// A line's name and value; nothing for a comment or a blank line, a value of nullopt for
// a line without "=".
struct Setting {
  std::string name;
  std::optional<std::string> value;
};
std::optional<Setting> setting_of(const std::string& line) {
  const std::string text = trimmed(line);
  if (text.empty() || text[0] == '#')
    return std::nullopt;
  const auto equals = text.find('=');
  if (equals == std::string::npos)
    return Setting{text, std::nullopt};
  return Setting{trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1))};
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
    const auto setting = setting_of(line);
    if (!setting)
      continue;
    if (!setting->value) {
      throw SettingsFileError(path_utf8(path) + "第" + std::to_string(number) +
                              "行不是“名称 = 值”：" + setting->name);
    }
    values[setting->name] = *setting->value;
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
      const auto setting = setting_of(line);
      const std::string name = setting && setting->value ? setting->name : "";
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
