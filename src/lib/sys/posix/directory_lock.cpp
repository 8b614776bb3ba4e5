#include "directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

std::unique_ptr<DirectoryLock> DirectoryLock::take() {
  const int fd = ::open(FILE_NAME, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error(std::string("无法创建锁文件") + FILE_NAME + "：" +
                             std::strerror(errno));
  // flock: held by the open file, released when the process ends
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return nullptr;
    throw std::runtime_error(std::string("无法锁定") + FILE_NAME + "：" + std::strerror(error));
  }
  // who holds it, for people who look
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(fd));
}

DirectoryLock::~DirectoryLock() {
  ::close(static_cast<int>(_handle));
}
