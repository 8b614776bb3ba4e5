#include "file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error_text.h"
#include "utf8_path.h"

namespace {

bool sync_path(const std::filesystem::path& path, int flags, std::string& failure) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    failure = "cannot open " + path_utf8(path) + ": " +
              error_text(std::error_code(errno, std::system_category()));
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) {
    failure = "cannot flush " + path_utf8(path) +
              " to the disk: " + error_text(std::error_code(error, std::system_category()));
  }
  return synced;
}

}  // namespace

bool sync_file(const std::filesystem::path& path, std::string& failure) {
  return sync_path(path, O_WRONLY, failure);
}

bool sync_directory(const std::filesystem::path& folder, std::string& failure) {
  return sync_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY,
                   failure);
}
