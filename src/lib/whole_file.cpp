#include "whole_file.h"

#include <fstream>
#include <sstream>

#include "error_text.h"
#include "file_sync.h"
#include "utf8_path.h"

bool write_whole_file(const std::filesystem::path& path, std::string_view text,
                      std::string& failure) {
  auto partial = path;
  partial += ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      failure = "cannot write " + path_utf8(partial);
      return false;
    }
  }
  // on the disk before it takes the old file's name, and the name on the disk after: a
  // power cut leaves the old file or the new one, never an empty one
  if (!sync_file(partial, failure)) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    failure = "cannot replace " + path_utf8(path) + ": " + error_text(error);
    return false;
  }
  // the new file is in place: a folder that cannot be flushed leaves the rename to the
  // system's own time, which is no reason to call the file unwritten
  std::string unflushed;
  sync_directory(path.parent_path(), unflushed);
  return true;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad())
    return std::nullopt;
  return text.str();
}
