#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  // `name` (ASCII or UTF-8) begins the folder's name.
  explicit TempDir(const std::string& name = "campus-test") {
    static std::mt19937_64 random{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "-%012llx",
                    static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
      const std::string text = name + suffix;
      // made afresh, never one that exists already
      const auto path = base / std::filesystem::path(std::u8string(text.begin(), text.end()));
      if (std::filesystem::create_directory(path)) {
        _path = path;
        return;
      }
    }
    throw std::runtime_error("cannot make a temporary folder");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return _path; }
  // `name` is UTF-8 on every system
  std::filesystem::path operator/(const std::string& name) const {
    return _path / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

 private:
  std::filesystem::path _path;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

// CAMPUS_BUILD_DIR and CAMPUS_SOURCE_DIR, which CTest sets for every test.
inline std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    throw std::runtime_error(std::string(name) + " is not set; run the tests through ctest");
  }
  return value;
}

// The names of the files in `dir` but log.txt, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != "log.txt")
      names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
