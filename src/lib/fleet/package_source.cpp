#include "package_source.h"

#include <stdexcept>
#include <system_error>

#include "lib/logger.h"

AppDownload DownloadingSource::get(const std::string& app, const TransferProgress& progress) {
  return download_app(app, progress);
}

void DownloadingSource::done_with(const std::string& file) {
  std::error_code error;
  if (!std::filesystem::remove(file, error)) {
    throw std::runtime_error("无法删除本地文件[" + file + "]：" +
                             (error ? error.message() : std::string("文件不存在")));
  }
}

SharedPackages::SharedPackages(std::filesystem::path directory, HttpSettings settings)
    : _directory(std::move(directory)), _settings(std::move(settings)) {}

SharedPackages::~SharedPackages() {
  // Downloads still running belong to deploys that have not returned; the batch waits
  // for every deploy before its packages go.
  std::error_code error;
  std::filesystem::remove_all(_directory, error);
  if (error)
    logger.error("无法删除批量操作的安装包目录[" + _directory.string() + "]：" + error.message());
}

AppDownload SharedPackages::get(const std::string& app, const TransferProgress& progress) {
  std::promise<AppDownload> promise;
  std::shared_future<AppDownload> package;
  bool first = false;
  {
    std::lock_guard guard(_lock);
    auto [place, inserted] = _packages.try_emplace(app);
    if (inserted)
      place->second = promise.get_future().share();
    package = place->second;
    first = inserted;
  }
  if (first) {
    try {
      std::filesystem::create_directories(_directory);
      promise.set_value(download_app(app, _settings, progress, _directory));
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }
  return package.get();
}

std::size_t SharedPackages::downloads() const {
  std::lock_guard guard(_lock);
  return _packages.size();
}
