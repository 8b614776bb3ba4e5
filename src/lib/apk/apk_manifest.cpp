/*
 * Opens an APK as a zip archive, from a path or from memory, and hands the bytes of its one
 * manifest entry to parse_binary_manifest(). Both read_apk_manifest() overloads end in
 * manifest_of(), which owns the archive from then on. Faults found by libzip or by the parser
 * leave as a ManifestError that names the package.
 */
#include "apk_manifest.h"

#include <zip.h>

#include <memory>

#include "utf8_path.h"

namespace {

constexpr const char* MANIFEST = "AndroidManifest.xml";

struct ZipError {
  zip_error_t error;
  ZipError() { zip_error_init(&error); }
  ~ZipError() { zip_error_fini(&error); }
  // The text belongs to the error, so it is copied before the destructor frees it.
  std::string text() { return zip_error_strerror(&error); }
};

std::string error_text(int code) {
  ZipError error;
  zip_error_set(&error.error, code, 0);
  return error.text();
}

struct CloseArchive {
  // Nothing is ever changed in the archive, so it is discarded rather than closed with
  // zip_close(), which can fail.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, CloseArchive>;

struct CloseFile {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

[[noreturn]] void fail(const std::string& name, const std::string& why) {
  throw ManifestError("无法读取安装包[" + name + "]：" + why);
}

// The manifest's bytes: its size is checked before anything is unpacked, and the entry is
// read to its end so that libzip checks its CRC.
std::string manifest_bytes(zip_t* archive, const std::string& name) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive, MANIFEST, 0, &stat) != 0)
    fail(name, "其中没有AndroidManifest.xml");
  if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > MAX_MANIFEST_BYTES)
    fail(name, "AndroidManifest.xml过大（" + std::to_string(stat.size) + "字节）");
  // Opened by index, so that it is the very entry whose size was checked.
  std::unique_ptr<zip_file_t, CloseFile> file(zip_fopen_index(archive, stat.index, 0));
  if (!file)
    fail(name, std::string("无法打开AndroidManifest.xml：") + zip_strerror(archive));
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  std::size_t got = 0;
  for (;;) {
    // one byte of room beyond the announced size: an entry longer than announced shows
    char spare;
    // With 100 bytes announced, the read after the 100th asks for one more into `spare`: 0 means
    // the end, 1 makes `got` 101 and fails below.
    char* into = got < bytes.size() ? bytes.data() + got : &spare;
    const zip_uint64_t room = got < bytes.size() ? bytes.size() - got : 1;
    const zip_int64_t n = zip_fread(file.get(), into, room);
    if (n < 0)
      fail(name, std::string("AndroidManifest.xml已损坏：") + zip_file_strerror(file.get()));
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
    if (got > bytes.size())
      fail(name, "AndroidManifest.xml的长度与目录不符");
  }
  if (got != bytes.size())
    fail(name, "AndroidManifest.xml的长度与目录不符");
  return bytes;
}

PackageManifest manifest_of(zip_t* opened, const std::string& name) {
  // Owned before anything can throw, so each way out closes it.
  const Archive archive(opened);
  const std::string bytes = manifest_bytes(archive.get(), name);
  try {
    return parse_binary_manifest(bytes);
  } catch (const ManifestError& e) {
    fail(name, e.what());
  }
}

}  // namespace

PackageManifest read_apk_manifest(const std::filesystem::path& path) {
  const std::string name = path_utf8(path.filename());
  int code = 0;
  zip_t* archive = zip_open(path_utf8(path).c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr)
    fail(name, error_text(code));
  return manifest_of(archive, name);
}

PackageManifest read_apk_manifest(std::string_view bytes, const std::string& name) {
  ZipError error;
  // The 0 leaves the buffer with the caller: libzip reads from it in place, so `bytes` must live
  // until manifest_of() has closed the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error);
  if (source == nullptr)
    fail(name, error.text());
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error.error);
  if (archive == nullptr) {
    // The archive takes the source over only when opening succeeds.
    zip_source_free(source);
    fail(name, error.text());
  }
  return manifest_of(archive, name);
}
