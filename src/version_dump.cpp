// Writes version.json from git. Without arguments it works on its own directory, as the
// program does at start-up; the build calls it with "--source DIR --output DIR" to write
// the file beside the executables from the source tree's working copy.
#include <cstring>
#include <iostream>

#include "version.h"

int main(int argc, char** argv) {
  try {
    if (argc == 1) {
      return VersionInfo::instance().dump() ? 0 : 1;
    }
    if (argc == 5 && std::strcmp(argv[1], "--source") == 0 &&
        std::strcmp(argv[3], "--output") == 0) {
      VersionInfo info{std::filesystem::absolute(argv[2])};
      return info.dump(std::filesystem::absolute(argv[4])) ? 0 : 1;
    }
    std::cerr << "usage: version-dump [--source DIR --output DIR]" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "version-dump: " << e.what() << std::endl;
    return 1;
  }
}
