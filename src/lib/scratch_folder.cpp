#include "scratch_folder.h"

#include <atomic>
#include <chrono>
#include <random>
#include <system_error>
#include <vector>

#include "error_text.h"
#include "logger.h"
#include "utf8_path.h"

namespace {

std::string unique_suffix() {
  static std::atomic<unsigned> count{0};
  static const auto run = std::random_device{}();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return std::to_string(now) + "-" + std::to_string(run % 100000) + "-" + std::to_string(++count);
}

}  // namespace

std::string plain_name(std::string_view text) {
  std::string name;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  if (name.empty() || name == "." || name == "..")
    name = "_" + name;
  return name;
}

ScratchFolder::ScratchFolder(std::string_view purpose, bool unique)
    : _path(std::filesystem::path(ROOT) /
            (unique ? plain_name(purpose) + "-" + unique_suffix() : plain_name(purpose))) {
  // another folder's end may take ROOT away between its making and ours: once more then
  std::error_code error;
  if (!std::filesystem::create_directories(_path, error) && error)
    std::filesystem::create_directories(_path);
}

ScratchFolder::~ScratchFolder() {
  if (_keep)
    return;
  std::error_code error;
  std::filesystem::remove_all(_path, error);
  if (error) {
    logger.error("无法删除临时目录[" + path_utf8(_path) + "]：" + error_text(error));
    return;
  }
  remove_root_if_empty();
}

void ScratchFolder::remove_root_if_empty() {
  // one still in use (not empty) stays
  std::error_code ignored;
  std::filesystem::remove(ROOT, ignored);
}

void ScratchFolder::remove_leftovers() {
  std::vector<std::filesystem::path> left;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    if (path_utf8(entry.path().filename()).rfind("batch-packages-", 0) == 0 &&
        entry.is_directory(error))
      left.push_back(entry.path());
  }
  for (const auto& entry : std::filesystem::directory_iterator(ROOT, error)) {
    // a terminal's properties file kept after a failed push stays for the technician
    if (path_utf8(entry.path().filename()).rfind("usb-", 0) != 0)
      left.push_back(entry.path());
  }
  std::size_t removed = 0;
  for (const auto& path : left) {
    std::error_code failed;
    std::filesystem::remove_all(path, failed);
    if (failed)
      logger.error("无法删除上次运行留下的临时文件[" + path_utf8(path) + "]：" +
                   error_text(failed));
    else
      ++removed;
  }
  if (removed > 0)
    logger.info("已删除上次运行留下的临时文件：" + std::to_string(removed) + "项");
  remove_root_if_empty();
}
