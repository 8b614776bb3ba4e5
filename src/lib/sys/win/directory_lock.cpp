#include "directory_lock.h"

#include <windows.h>

#include <stdexcept>
#include <string>

std::unique_ptr<DirectoryLock> DirectoryLock::take() {
  // opened without sharing: a second opener fails until this handle is closed, which the
  // system does when the process ends
  const HANDLE file = CreateFileA(FILE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
      return nullptr;
    throw std::runtime_error(std::string("无法创建锁文件") + FILE_NAME + "：Windows错误" +
                             std::to_string(error));
  }
  return std::unique_ptr<DirectoryLock>(new DirectoryLock(reinterpret_cast<std::intptr_t>(file)));
}

DirectoryLock::~DirectoryLock() {
  CloseHandle(reinterpret_cast<HANDLE>(_handle));
}
