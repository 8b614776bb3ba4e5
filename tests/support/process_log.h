#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib/logger.h"
#include "support/log_text.h"
#include "support/temp_dir.h"

// The process-wide logger writes log.txt into the working directory it finds at its
// first use; tests that read its lines give it a temporary directory first.
inline const std::filesystem::path& process_log_path() {
  static const std::filesystem::path path = [] {
    static TempDir dir;
    std::filesystem::current_path(dir.path());
    Logger::instance();
    return dir.path() / "log.txt";
  }();
  return path;
}

// The log lines written since the mark was made, each as "LEVEL - message".
class LogMark {
 public:
  LogMark() : _offset(std::filesystem::file_size(process_log_path())) {}

  std::vector<std::string> lines() const {
    const std::string text = from_log_file(read_file(process_log_path()).substr(_offset));
    std::vector<std::string> out;
    std::istringstream in(text);
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - )");
    for (std::string line; std::getline(in, line);) {
      out.push_back(std::regex_replace(line, stamp, ""));
    }
    return out;
  }

 private:
  std::uintmax_t _offset;
};
