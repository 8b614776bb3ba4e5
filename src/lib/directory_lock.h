#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One instance of the tool per working directory: the journal, the roster, the log and
// the tool's own folders there are its alone. The lock is the system's lock on a file in
// the working directory, held while the program runs; the system lets it go when the
// process ends however it ends, so a crash leaves nothing to clean up by hand.
class DirectoryLock {
 public:
  static constexpr const char* FILE_NAME = "campus-device-manager.lock";

  // The working directory's lock, or nullptr when another process holds it. Throws
  // std::runtime_error (with the system's reason) when the lock file cannot be made.
  static std::unique_ptr<DirectoryLock> take();
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  explicit DirectoryLock(std::intptr_t handle) : _handle(handle) {}
  std::intptr_t _handle;
};
