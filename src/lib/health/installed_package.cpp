#include "installed_package.h"

#include <charconv>

#include "shell_quote.h"

namespace {

std::size_t indent_of(std::string_view line) {
  const std::size_t text = line.find_first_not_of(' ');
  return text == std::string_view::npos ? line.size() : text;
}

std::string_view trimmed_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string package_query(const std::string& package) {
  return "dumpsys package " + shell_quote(package);
}

std::optional<InstalledPackage> parse_package_dump(std::string_view dump,
                                                   const std::string& package) {
  const std::string header = "Package [" + package + "]";
  std::optional<std::size_t> block_indent;
  std::optional<InstalledPackage> found;
  InstalledPackage facts;
  bool has_code = false;
  for (std::size_t start = 0; start < dump.size();) {
    std::size_t end = dump.find('\n', start);
    if (end == std::string_view::npos)
      end = dump.size();
    const std::string_view line = trimmed_end(dump.substr(start, end - start));
    start = end + 1;
    const std::size_t indent = indent_of(line);
    const std::string_view text = line.substr(indent);
    if (!block_indent) {
      if (text.starts_with(header))
        block_indent = indent;
      continue;
    }
    if (!text.empty() && indent <= *block_indent)
      break;  // the block has ended
    if (text.starts_with("versionCode=")) {
      const std::string_view value = text.substr(12, text.find(' ') - 12);
      std::int64_t code = 0;
      const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), code);
      has_code = error == std::errc() && stop == value.data() + value.size();
      facts.version_code = code;
    } else if (text.starts_with("versionName=")) {
      facts.version_name = std::string(text.substr(12));
    }
  }
  if (has_code)
    found = facts;
  return found;
}
