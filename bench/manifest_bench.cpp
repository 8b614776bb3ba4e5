// Reads one APK's package name and versionCode, as one command, for bench/health_bench.sh
// to time against `aapt dump badging` (linked with the reader alone, as aapt is a
// program of its own).
//   manifest-bench FILE
#include <iostream>

#include "lib/apk/apk_manifest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: manifest-bench FILE\n";
    return 2;
  }
  try {
    const PackageManifest manifest = read_apk_manifest(argv[1]);
    std::cout << manifest.package << " " << manifest.version_code << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
