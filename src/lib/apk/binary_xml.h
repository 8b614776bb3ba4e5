#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// What a package says about itself in its manifest.
struct PackageManifest {
  std::string package;            // the manifest's "package"
  std::int64_t version_code = 0;  // android:versionCode (with android:versionCodeMajor above it)
  std::string version_name;       // android:versionName; empty when absent or given by a resource
};

// A manifest that cannot be read; what() says why, in the words shown to the technician.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the <manifest> element of an AndroidManifest.xml in Android's binary XML (the
// compiled form inside every APK): its string pool (UTF-8 or UTF-16), its resource map and
// the first element's attributes. Every length and offset is checked against the chunk
// that holds it, so any bytes give a manifest or a ManifestError.
PackageManifest parse_binary_manifest(std::string_view xml);
