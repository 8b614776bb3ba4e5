/*
 * Gets a deploy its packages through the package cache, in two ways. DownloadingSource serves a
 * caller from a scratch folder of its own and deletes each file when told it is done with.
 * SharedPackages serves many deploys at once: the first to ask for an app starts a thread that
 * downloads it, and the others wait on the same shared future. Its files stay until its destructor
 * has joined those threads and removed the directory.
 */
#include "package_source.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "error_text.h"
#include "lib/logger.h"
#include "lib/scratch_folder.h"
#include "utf8_path.h"

namespace {

// An app's own folder below `directory`: apps are named by the catalogue's keys, which
// the deploy builds from its own choices; anything else is refused.
std::optional<std::filesystem::path> app_folder(const std::filesystem::path& directory,
                                                const std::string& app) {
  if (!is_plain_file_name(app))
    return std::nullopt;
  return directory / app;
}

AppDownload refused_app(const std::string& app) {
  return {std::nullopt, "获取安装包[" + app + "]下载地址失败，不支持当前渠道或设备"};
}

}  // namespace

AppDownload cached_app_download(const std::string& app, const HttpSettings& settings,
                                PackageCache& cache, const TransferProgress& progress,
                                const std::filesystem::path& folder, std::stop_token stop) {
  return download_app(
      app, settings, folder, stop,
      [&](HttpClient& client, const std::string& url, const std::string& file) {
        if (cache.fetch(client, url, utf8_path(file), progress, stop).reused) {
          logger.info("安装包未变，使用缓存：[" + path_utf8(utf8_path(file).filename()) + "]");
        }
      });
}

AppDownload DownloadingSource::get(const std::string& app, const TransferProgress& progress,
                                   std::stop_token stop) {
  // The scratch folder is made at the first accepted or refused request and kept for later ones.
  // No lock guards it, so calls must not overlap.
  if (!_folder)
    _folder.emplace("deploy");
  const auto folder = app_folder(_folder->path(), app);
  if (!folder)
    return refused_app(app);
  return cached_app_download(app, HttpSettings::from_environment(), _cache, progress, *folder,
                             std::move(stop));
}

void DownloadingSource::done_with(const std::string& file) {
  std::error_code error;
  // remove returns false both for a failure and for a file that was not there; only the first sets
  // `error`, which picks the message.
  if (!std::filesystem::remove(file, error)) {
    throw std::runtime_error("无法删除本地文件[" + file + "]：" +
                             (error ? error_text(error) : std::string("文件不存在")));
  }
}

SharedPackages::SharedPackages(std::filesystem::path directory, HttpSettings settings,
                               PackageCache cache)
    : _directory(std::move(directory)), _settings(std::move(settings)), _cache(std::move(cache)) {}

SharedPackages::~SharedPackages() {
  _stop.request_stop();
  {
    // The threads use the cache, the settings and the directory, so they must end before the
    // directory is removed. They are joined after _lock is released, and it is _stop, not their
    // own jthread token, that ends their downloads.
    std::vector<std::jthread> downloaders;
    {
      std::lock_guard guard(_lock);
      downloaders.swap(_downloaders);
    }
  }  // joined: a stopped download ends at libcurl's next call, within a second
  std::error_code error;
  std::filesystem::remove_all(_directory, error);
  if (error) {
    logger.error("无法删除批量操作的安装包目录[" + path_utf8(_directory) + "]：" +
                 error_text(error));
  } else if (_directory.parent_path().filename() == ScratchFolder::ROOT) {
    // it takes its parent with it when that is empty now (another's folder keeps it)
    std::filesystem::remove(_directory.parent_path(), error);
  }
}

void SharedPackages::stop() {
  _stop.request_stop();
}

AppDownload SharedPackages::get(const std::string& app, const TransferProgress& progress,
                                std::stop_token stop) {
  const auto folder = app_folder(_directory, app);
  if (!folder)
    return refused_app(app);
  Package package;
  {
    std::lock_guard guard(_lock);
    // Under the lock exactly one caller inserts the app, so 30 deploys asking for 2 apps start 2
    // downloads. The entry is never taken out, so a failed download is also the answer for whoever
    // asks later.
    auto [place, inserted] = _packages.try_emplace(app);
    if (inserted) {
      auto promise = std::make_shared<std::promise<AppDownload>>();
      place->second = {promise->get_future().share(),
                       std::make_shared<std::atomic<std::uint64_t>>(0),
                       std::make_shared<std::atomic<std::uint64_t>>(0)};
      _downloaders.emplace_back([this, app, promise, folder = *folder, done = place->second.done,
                                 total = place->second.total] {
        try {
          promise->set_value(cached_app_download(
              app, _settings, _cache,
              [&](std::uint64_t bytes, std::uint64_t all) {
                *done = bytes;
                *total = all;
              },
              folder, _stop.get_token()));
        } catch (...) {
          // An exception leaving the thread would end the process; stored here, it is rethrown to
          // each waiter by result.get().
          promise->set_exception(std::current_exception());
        }
      });
    }
    package = place->second;
  }
  // every deploy waits on its own, hearing the bytes as they come, and stops waiting
  // when it is stopped
  using namespace std::chrono_literals;
  // Waits on a copy of the entry, without the lock. The caller's `stop` is noticed within about
  // 100 ms and ends this wait alone, while the download goes on for the others.
  while (package.result.wait_for(100ms) != std::future_status::ready) {
    if (stop.stop_requested())
      return {std::nullopt, "等待安装包[" + app + "]下载时已停止"};
    if (progress)
      progress(*package.done, *package.total);
  }
  return package.result.get();
}

// Counts the apps asked for, including those whose copy in the cache was still current; refused
// names never enter the map.
std::size_t SharedPackages::downloads() const {
  std::lock_guard guard(_lock);
  return _packages.size();
}
