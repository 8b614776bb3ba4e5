#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a terminal's package manager says of one installed package.
struct InstalledPackage {
  std::int64_t version_code = 0;
  std::string version_name;
  bool operator==(const InstalledPackage&) const = default;
};

// The shell command that asks for it ("dumpsys package <name>", the name quoted).
std::string package_query(const std::string& package);

// Reads `dumpsys package <name>`: the first "Package [<name>]" block (the installed one;
// an updated system app's factory version follows it under "Hidden system packages"),
// its versionCode and versionName. Nothing when the package is not installed or the
// output names no versionCode.
std::optional<InstalledPackage> parse_package_dump(std::string_view dump,
                                                   const std::string& package);
