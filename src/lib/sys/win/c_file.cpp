#include "c_file.h"

#include <string>

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
  // the modes are ASCII ("rb", "wb", ...)
  const std::string narrow(mode);
  const std::wstring wide(narrow.begin(), narrow.end());
  return _wfopen(path.c_str(), wide.c_str());
}
