#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "lib/network_utils.h"
#include "lib/operation_progress.h"

// Where a deploy gets the package file of an app, and what becomes of the file once it
// has been pushed. Any thread.
class PackageSource {
 public:
  virtual ~PackageSource() = default;
  // (the local file, nothing) once the package is there, or (nothing, message) when the
  // app is not in the catalogue or its package cannot be had. A catalogue that cannot be
  // fetched or read throws. `progress` (if any) hears the package's bytes as they come.
  virtual AppDownload get(const std::string& app, const TransferProgress& progress) = 0;
  // The deploy has pushed `file`. Throws when a file that should go cannot be removed.
  virtual void done_with(const std::string& file) = 0;
};

// One terminal's deploy: each package downloaded into the working directory when asked
// for and removed after its push.
class DownloadingSource : public PackageSource {
 public:
  AppDownload get(const std::string& app, const TransferProgress& progress) override;
  void done_with(const std::string& file) override;
};

// The packages of a batch: each app's package is downloaded once, into `directory`, for
// every deploy that asks for it, at the same time or later; a failed download is not
// tried again (every deploy of the batch gets its message). The files stay until the
// source goes, which removes them and the directory.
class SharedPackages : public PackageSource {
 public:
  SharedPackages(std::filesystem::path directory, HttpSettings settings);
  ~SharedPackages() override;
  SharedPackages(const SharedPackages&) = delete;
  SharedPackages& operator=(const SharedPackages&) = delete;

  AppDownload get(const std::string& app, const TransferProgress& progress) override;
  void done_with(const std::string&) override {}

  // How many downloads were started.
  std::size_t downloads() const;
  const std::filesystem::path& directory() const { return _directory; }

 private:
  std::filesystem::path _directory;
  HttpSettings _settings;
  mutable std::mutex _lock;  // guards _packages
  std::map<std::string, std::shared_future<AppDownload>> _packages;
};
