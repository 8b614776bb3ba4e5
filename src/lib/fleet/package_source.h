#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/fleet/package_cache.h"
#include "lib/network_utils.h"
#include "lib/operation_progress.h"
#include "lib/scratch_folder.h"

// The package of `app` in the catalogue, from `cache` into `folder`: as download_app,
// but a package whose copy in the cache is current is not downloaded again.
AppDownload cached_app_download(const std::string& app, const HttpSettings& settings,
                                PackageCache& cache, const TransferProgress& progress,
                                const std::filesystem::path& folder, std::stop_token stop);

// Where a deploy gets the package file of an app, and what becomes of the file once it
// has been pushed. Every app's package is a file of its own (in a folder named for the
// app), so apps whose addresses end in the same file name never replace each other.
// Any thread.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  // (the local file, nothing) once the package is there, or (nothing, message) when the
  // app is not in the catalogue or its package cannot be had (also once `stop` is
  // requested). A catalogue that cannot be fetched or read throws. `progress` (if any)
  // hears the package's bytes as they come.
  virtual AppDownload get(const std::string& app, const TransferProgress& progress,
                          std::stop_token stop = {}) = 0;
  // The deploy has pushed `file`. Throws when a file that should go cannot be removed.
  virtual void done_with(const std::string& file) = 0;
};

// One terminal's deploy: each package had from the package cache (downloaded only when
// it changed) into a scratch folder of the deploy's own (never the working directory
// itself) and removed after its push; the folder goes with the source.
class DownloadingSource : public PackageSource {
 public:
  explicit DownloadingSource(PackageCache cache = PackageCache()) : _cache(std::move(cache)) {}
  AppDownload get(const std::string& app, const TransferProgress& progress,
                  std::stop_token stop = {}) override;
  void done_with(const std::string& file) override;

 private:
  PackageCache _cache;
  std::optional<ScratchFolder> _folder;
};

// The packages of a batch: each app's package is had once from the package cache,
// into `directory`/<app>,
// for every deploy that asks for it, at the same time or later; a failed download is not
// tried again (every deploy of the batch gets its message). The download runs on a
// thread of its own, so a deploy that is stopped stops waiting for it at once while the
// others still get the package; stop() ends the downloads too. The files stay until the
// source goes, which stops what still downloads and removes them and the directory.
class SharedPackages : public PackageSource {
 public:
  SharedPackages(std::filesystem::path directory, HttpSettings settings,
                 PackageCache cache = PackageCache());
  ~SharedPackages() override;
  SharedPackages(const SharedPackages&) = delete;
  SharedPackages& operator=(const SharedPackages&) = delete;

  AppDownload get(const std::string& app, const TransferProgress& progress,
                  std::stop_token stop = {}) override;
  void done_with(const std::string&) override {}
  // Ends every download still running (with a failure for whoever waits for it).
  void stop();

  // How many packages were asked for (each once, whether downloaded or current in the
  // cache).
  std::size_t downloads() const;
  const std::filesystem::path& directory() const { return _directory; }

 private:
  struct Package {
    std::shared_future<AppDownload> result;
    std::shared_ptr<std::atomic<std::uint64_t>> done;
    std::shared_ptr<std::atomic<std::uint64_t>> total;
  };

  std::filesystem::path _directory;
  HttpSettings _settings;
  PackageCache _cache;
  std::stop_source _stop;
  mutable std::mutex _lock;  // guards _packages and _downloaders
  std::map<std::string, Package> _packages;
  std::vector<std::jthread> _downloaders;
};
