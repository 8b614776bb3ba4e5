#pragma once

#include <fstream>
#include <string>

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in KiB (-1 when there is none).
inline long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(field.size()));
  }
  return -1;
}
