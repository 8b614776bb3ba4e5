#include "file_sync.h"

#include <windows.h>

#include <system_error>

#include "error_text.h"
#include "utf8_path.h"

bool sync_file(const std::filesystem::path& path, std::string& failure) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = "cannot open " + path_utf8(path) + ": " +
              error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    return false;
  }
  const bool synced = FlushFileBuffers(file) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!synced) {
    failure = "cannot flush " + path_utf8(path) + " to the disk: " +
              error_text(std::error_code(static_cast<int>(error), std::system_category()));
  }
  return synced;
}

bool sync_directory(const std::filesystem::path&, std::string&) {
  // NTFS journals its entries; a folder cannot be flushed as a file is
  return true;
}
