#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/screen/brightness.h"

// The brightness of terminals whose screen flash was cut off before it could be put
// back, by address, in a file of the working directory: the next connection to such a
// terminal (with the same serial number) puts it back, also after a restart of the tool.
// Every instance in the process shares one lock on the file.
class PendingRestores {
 public:
  static constexpr const char* FILE_NAME = "brightness-restore.json";

  explicit PendingRestores(std::filesystem::path file = FILE_NAME);

  void put(const std::string& ip, const ScreenBrightness& brightness);
  std::optional<ScreenBrightness> get(const std::string& ip) const;
  void erase(const std::string& ip);

 private:
  std::filesystem::path _file;
};
