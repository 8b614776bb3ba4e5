#include "program_directory.h"

#include <windows.h>

#include <vector>

std::filesystem::path program_directory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      return std::filesystem::canonical(std::filesystem::path(buffer.data())).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}
