#include "program_directory.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

std::filesystem::path program_directory() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  _NSGetExecutablePath(buffer.data(), &size);
  return std::filesystem::canonical(buffer.data()).parent_path();
}
