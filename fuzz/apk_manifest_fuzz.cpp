// libFuzzer target for the package reader: any bytes, read as a whole APK (first byte
// even) or as a binary manifest alone (odd), give a manifest or a ManifestError.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/apk/apk_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    const PackageManifest manifest =
        data[0] & 1 ? parse_binary_manifest(bytes) : read_apk_manifest(bytes, "fuzz.apk");
    if (manifest.package.empty()) {
      std::abort();  // a manifest without a package is refused, never read
    }
  } catch (const ManifestError&) {
  }
  return 0;
}
