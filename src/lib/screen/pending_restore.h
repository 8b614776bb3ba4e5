#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/screen/brightness.h"

// The brightness of terminals whose screen flash was cut off before it could be put
// back, by the terminal's serial number (ro.serialno), in a file of the working
// directory: the next connection to that terminal, at whatever address, puts it back,
// also after a restart of the tool. Every instance in the process shares one lock on the
// file.
class PendingRestores {
 public:
  static constexpr const char* FILE_NAME = "brightness-restore.json";

  // Whether a serial number tells one terminal from others: not empty, nor one of the
  // placeholders boards of a make share ("unknown", "0123456789ABCDEF", one digit over).
  static bool identifies(const std::string& serial);

  explicit PendingRestores(std::filesystem::path file = FILE_NAME);

  // Kept under brightness.serial (which must identify the terminal); `ip` for the log.
  void put(const ScreenBrightness& brightness, const std::string& ip);
  std::optional<ScreenBrightness> get(const std::string& serial) const;
  void erase(const std::string& serial);
  bool empty() const;

 private:
  std::filesystem::path _file;
};
