#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "lib/health/health_facts.h"
#include "lib/network_utils.h"
#include "lib/operation_progress.h"

// The packages downloaded before, kept in a folder of the working directory across runs so
// that an unchanged package is never downloaded twice. Each is kept under its address with
// the server's validators (ETag, Last-Modified), its length and its SHA-256; a later
// fetch asks the server with a conditional request and reuses the copy on 304 once its
// SHA-256 still matches (a damaged copy is dropped and downloaded again). Beyond `bound`
// bytes the least recently used packages leave. Any thread; one cache per working
// directory (one instance of the tool holds it).
class PackageCache {
 public:
  static constexpr const char* FOLDER = "package-cache";
  static constexpr std::uint64_t DEFAULT_BOUND = std::uint64_t{2} << 30;

  explicit PackageCache(std::filesystem::path folder = FOLDER, std::uint64_t bound = DEFAULT_BOUND);

  // How a package was had.
  struct Outcome {
    std::uint64_t downloaded = 0;  // body bytes received (0 when the copy was current)
    bool reused = false;           // the copy held was current (304)
    std::string sha256;            // of the file given
  };

  // Puts the package at `url` at `into` (a hard link to the cached copy, or a copy where
  // links cannot be made), so that a later eviction never takes a file from a deploy
  // that still pushes it. `into`'s folder is the caller's own and on the cache's file
  // system: a download is received there first. Throws HttpError for a failed download and
  // std::filesystem::filesystem_error or std::runtime_error for the cache's own files.
  Outcome fetch(HttpClient& client, const std::string& url, const std::filesystem::path& into,
                const TransferProgress& progress = {}, std::stop_token stop = {});

  // The newest version of each package held, read from the files themselves (those that
  // cannot be read are passed over): the catalogue's packages as far as they were fetched.
  PackageVersions newest_versions() const;

  // The bytes of packages held.
  std::uint64_t size() const;
  const std::filesystem::path& folder() const { return _folder; }

 private:
  void evict(const std::string& keep);

  std::filesystem::path _folder;
  std::uint64_t _bound;
};
