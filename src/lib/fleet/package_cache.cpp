/*
 * Keeps each package as a pair of files named by a hash of its address: the bytes in an .apk and
 * an index in a .json. A fetch reads the index under cache_lock, talks to the server without it,
 * then takes it again to hand out the held copy or to put a new one in place and evict. The
 * index's write time doubles as the time of last use that eviction sorts by.
 */
#include "package_cache.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "lib/apk/apk_manifest.h"
#include "lib/logger.h"
#include "lib/sha256.h"
#include "lib/whole_file.h"
#include "utf8_path.h"

namespace {

// Guards the cache's index files and its eviction within this run (one run per working
// directory holds the cache).
std::mutex cache_lock;

struct Entry {
  std::string url;
  Validators validators;
  std::uint64_t size = 0;
  std::string sha256;
};

// The first 32 hex digits keep 128 bits of the hash; the index holds the whole address, so fetch
// can tell if two addresses ever shared a key.
std::string key_of(const std::string& url) {
  return sha256_hex(url).substr(0, 32);
}

// A field that is absent or of the wrong type throws and counts as no entry, so a partly filled
// one never gets out.
std::optional<Entry> read_entry(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text)
    return std::nullopt;
  try {
    const auto json = nlohmann::json::parse(*text);
    Entry entry;
    entry.url = json.at("url").get<std::string>();
    entry.validators.etag = json.at("etag").get<std::string>();
    entry.validators.last_modified = json.at("last_modified").get<std::string>();
    entry.size = json.at("size").get<std::uint64_t>();
    entry.sha256 = json.at("sha256").get<std::string>();
    return entry;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // an index file cut short by a crash: the package is fetched again
  }
}

void write_entry(const std::filesystem::path& path, const Entry& entry) {
  const nlohmann::json json = {{"url", entry.url},
                               {"etag", entry.validators.etag},
                               {"last_modified", entry.validators.last_modified},
                               {"size", entry.size},
                               {"sha256", entry.sha256}};
  std::string failure;
  if (!write_whole_file(path, json.dump(), failure))
    throw std::runtime_error("无法写入安装包缓存[" + path_utf8(path) + "]：" + failure);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// `into` names the same bytes as `cached`: a hard link where the file system allows one.
void hand_out(const std::filesystem::path& cached, const std::filesystem::path& into) {
  // Neither a hard link nor copy_file replaces an existing file, so an older one at `into` has to
  // go first.
  remove_quietly(into);
  std::error_code linked;
  std::filesystem::create_hard_link(cached, into, linked);
  if (linked)
    std::filesystem::copy_file(cached, into);
}

}  // namespace

PackageCache::PackageCache(std::filesystem::path folder, std::uint64_t bound)
    : _folder(std::move(folder)), _bound(bound) {}

PackageCache::Outcome PackageCache::fetch(HttpClient& client, const std::string& url,
                                          const std::filesystem::path& into,
                                          const TransferProgress& progress, std::stop_token stop) {
  std::filesystem::create_directories(_folder);
  const std::string key = key_of(url);
  const auto package = _folder / (key + ".apk");
  const auto index = _folder / (key + ".json");
  std::optional<Entry> held;
  {
    std::lock_guard guard(cache_lock);
    held = read_entry(index);
    std::error_code missing;
    if (held && (held->url != url || !std::filesystem::exists(package, missing)))
      held.reset();
  }
  // downloaded beside `into` (a folder of the caller's own, so two fetches of one address
  // never share a file, and one cut short is cleared with the caller's folder); the copy
  // held stays whole until the new one replaces it
  const auto fresh = into.parent_path() / utf8_path("." + path_utf8(into.filename()) + ".download");
  Fetched got = client.download_if_changed(url, fresh, held ? held->validators : Validators{},
                                           progress, stop);
  if (got.not_modified) {
    std::lock_guard guard(cache_lock);
    std::error_code unreadable;
    // The lock was free during the request, so another fetch may have evicted or replaced the
    // package: it is checked anew, the cheap size before the hash.
    if (held && std::filesystem::file_size(package, unreadable) == held->size && !unreadable &&
        sha256_file_hex(package) == held->sha256) {
      // Without this, a package that is often reused but never changes would look old to evict and
      // leave early.
      std::filesystem::last_write_time(index, std::filesystem::file_time_type::clock::now());
      hand_out(package, into);
      return {0, true, held->sha256};
    }
    logger.warning("缓存的安装包已损坏，重新下载：" + url);
    remove_quietly(package);
    remove_quietly(index);
  }
  // This request carries no validators, so the server has no condition to answer with 304.
  if (got.not_modified)
    got = client.download_if_changed(url, fresh, {}, progress, std::move(stop));
  Entry entry{url, got.validators, got.bytes, sha256_file_hex(fresh)};
  {
    std::lock_guard guard(cache_lock);
    // The rename needs both paths on one file system. It comes before the index is written: if the
    // run ends in between, an old index beside new bytes fails the size and hash test at the next
    // 304.
    std::filesystem::rename(fresh, package);
    write_entry(index, entry);
    hand_out(package, into);
    evict(key);
  }
  return {got.bytes, false, entry.sha256};
}

std::uint64_t PackageCache::size() const {
  std::lock_guard guard(cache_lock);
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(_folder, error)) {
    if (file.path().extension() == ".apk")
      total += file.file_size(error);
  }
  return total;
}

// The caller holds cache_lock, which is not recursive, so nothing here may lock it again. With a
// bound of 100 and packages of 60, 50 and 30, oldest first, the total of 140 falls to 80 once the
// first goes, and the rest stay. `keep` stays even when it alone exceeds the bound.
void PackageCache::evict(const std::string& keep) {
  struct Held {
    std::filesystem::file_time_type used;
    std::string key;
    std::uint64_t size;
  };
  std::vector<Held> held;
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& file : std::filesystem::directory_iterator(_folder, error)) {
    if (file.path().extension() != ".apk")
      continue;
    const std::string key = path_utf8(file.path().stem());
    const auto index = _folder / (key + ".json");
    const auto size = file.file_size(error);
    const auto used = std::filesystem::last_write_time(index, error);
    // A package whose index time cannot be read gets the earliest time and so is the first to go.
    held.push_back({error ? std::filesystem::file_time_type::min() : used, key, size});
    total += size;
  }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.used < b.used; });
  for (const auto& old : held) {
    if (total <= _bound)
      break;
    if (old.key == keep)
      continue;
    remove_quietly(_folder / (old.key + ".json"));
    remove_quietly(_folder / (old.key + ".apk"));
    total -= old.size;
    logger.info("安装包缓存超过上限，已删除最久未用的安装包：" + old.key);
  }
}

// Takes no lock, so files may vanish during the walk. The highest version code wins: of 12 and 15
// for one package, 15 stays. A folder that cannot be read ends the walk with what was found so
// far.
PackageVersions PackageCache::newest_versions() const {
  PackageVersions newest;
  std::error_code failure;
  for (std::filesystem::directory_iterator it(_folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    if (it->path().extension() != ".apk")
      continue;
    try {
      const PackageManifest manifest = read_apk_manifest(it->path());
      auto& known = newest[manifest.package];
      if (manifest.version_code >= known.version_code)
        known = {manifest.version_code, manifest.version_name};
    } catch (const std::exception&) {
      // evicted meanwhile, or no package: it tells nothing
    }
  }
  return newest;
}
