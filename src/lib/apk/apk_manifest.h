#pragma once

#include <filesystem>
#include <string_view>

#include "lib/apk/binary_xml.h"

// The largest AndroidManifest.xml read: real ones are a few hundred KiB at most, so a
// larger one is a hostile or damaged package, not something to unpack into memory.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 8u << 20;

// The manifest of the APK at `path` (a zip holding AndroidManifest.xml), through libzip.
// A missing file, a damaged zip, a missing, oversized or unreadable manifest throw
// ManifestError, whose text names the file and the fault.
PackageManifest read_apk_manifest(const std::filesystem::path& path);

// The same for an APK held in memory (`name` only names it in the error text).
PackageManifest read_apk_manifest(std::string_view bytes, const std::string& name);
