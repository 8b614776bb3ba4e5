// The package cache against a real HTTPS server that answers conditional requests and
// counts the bodies it sends.
#include "lib/fleet/package_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "lib/sha256.h"
#include "support/https_server.h"
#include "support/process_log.h"
#include "support/random_bytes.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks that a package cache sends conditional requests, reuses its copy on a 304 and downloads
// the body otherwise. The fixture pairs a local HTTPS server with two temporary folders, one for
// the cache and one for fetched files. Tests put a package on the server, fetch it through the
// cache, then compare the bytes, the reported outcome and the server's list of answers. Reading
// that list also empties it, so an expectation covers just the requests since the previous read.
class PackageCacheTest : public ::testing::Test {
 protected:
  PackageCacheTest() {
    process_log_path();
    server.use_for_catalogue("archive/assets.txt");
    // Discards answers logged during set-up, so a test's first expectation starts from an empty
    // list.
    server.answers();
  }

  // Fetches `path` of the server into a file of its own; the outcome and the file's bytes.
  std::pair<PackageCache::Outcome, std::string> fetch(PackageCache& cache,
                                                      const std::string& path) {
    // A new name per call (got-1, got-2) keeps a later fetch from landing on a file an earlier one
    // handed out.
    const auto into = out / ("got-" + std::to_string(++_fetches));
    HttpClient client(HttpSettings::from_environment());  // trusting the server's CA
    auto outcome = cache.fetch(client, server.url(path), into);
    return {outcome, read_file(into)};
  }

  HttpsServer server;
  TempDir work;
  TempDir out;

 private:
  // Incremented without a lock, so fetch() is for one thread at a time; the concurrent test builds
  // its own clients and paths instead.
  int _fetches = 0;
};

TEST_F(PackageCacheTest, AnUnchangedPackageIsAskedForButNeverSentTwice) {
  const std::string bytes = random_bytes(300000, 1);
  server.put("pkg/a.apk", bytes);
  {
    // The inner scope destroys this cache before the next one opens the same folder, so reuse can
    // come only from what was left on disk.
    PackageCache cache(work / "cache");
    const auto [first, got] = fetch(cache, "pkg/a.apk");
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(first.downloaded, bytes.size());
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(first.sha256, sha256_hex(bytes));
  }
  // a later run: the cache is read again from its folder
  PackageCache cache(work / "cache");
  const auto [second, got] = fetch(cache, "pkg/a.apk");
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(second.reused);
  EXPECT_EQ(second.downloaded, 0u);
  EXPECT_EQ(second.sha256, sha256_hex(bytes));
  EXPECT_THAT(server.answers(), ElementsAre("200 /pkg/a.apk", "304 /pkg/a.apk"));

  // a new release under the same address is downloaded, and kept in the old one's place
  const std::string newer = random_bytes(310000, 2);
  server.put("pkg/a.apk", newer);
  const auto [third, fresh] = fetch(cache, "pkg/a.apk");
  EXPECT_EQ(fresh, newer);
  EXPECT_FALSE(third.reused);
  EXPECT_EQ(third.downloaded, newer.size());
  // Replaced, not added: the size is 310000, where keeping both releases would give 610000.
  EXPECT_EQ(cache.size(), newer.size());
  EXPECT_THAT(server.answers(), ElementsAre("200 /pkg/a.apk"));
}

TEST_F(PackageCacheTest, ADamagedCopyIsDroppedAndFetchedAgain) {
  const std::string bytes = random_bytes(200000, 3);
  server.put("pkg/a.apk", bytes);
  PackageCache cache(work / "cache");
  fetch(cache, "pkg/a.apk");
  for (const auto& file : std::filesystem::directory_iterator(work / "cache")) {
    if (file.path().extension() == ".apk") {
      std::string damaged = read_file(file.path());
      // XOR with a non-zero value always changes the byte but keeps the length, so a size
      // comparison alone would not notice the damage.
      damaged[1000] = static_cast<char>(damaged[1000] ^ 0x5a);
      std::filesystem::remove(file.path());  // a copy handed out is a link to the same bytes
      write_file(file.path(), damaged);
    }
  }
  const auto [outcome, got] = fetch(cache, "pkg/a.apk");
  EXPECT_EQ(got, bytes);
  EXPECT_FALSE(outcome.reused);
  // The 304 shows the damaged copy was still offered for revalidation; the second 200 is the full
  // download that replaces it.
  EXPECT_THAT(server.answers(), ElementsAre("200 /pkg/a.apk", "304 /pkg/a.apk", "200 /pkg/a.apk"));
  EXPECT_TRUE(fetch(cache, "pkg/a.apk").first.reused) << "the good copy is kept";
}

TEST_F(PackageCacheTest, BeyondItsBoundTheLeastRecentlyUsedLeave) {
  for (const char* name : {"a", "b", "c"})
    server.put(std::string("pkg/") + name + ".apk", random_bytes(100000, name[0]));
  // Two bodies of 100000 fit in 250000; a third makes 300000, so one must leave and 200000 remain.
  PackageCache cache(work / "cache", 250000);
  fetch(cache, "pkg/a.apk");
  fetch(cache, "pkg/b.apk");
  EXPECT_TRUE(fetch(cache, "pkg/a.apk").first.reused);  // a is now the more recent
  fetch(cache, "pkg/c.apk");                            // b has to go
  EXPECT_EQ(cache.size(), 200000u);
  server.answers();
  EXPECT_TRUE(fetch(cache, "pkg/a.apk").first.reused);
  EXPECT_TRUE(fetch(cache, "pkg/c.apk").first.reused);
  // Asked last because downloading b again exceeds the bound and pushes out another entry, which
  // would spoil the checks of a and c.
  EXPECT_FALSE(fetch(cache, "pkg/b.apk").first.reused);
  EXPECT_THAT(server.answers(), ElementsAre("304 /pkg/a.apk", "304 /pkg/c.apk", "200 /pkg/b.apk"));
}

// Two platforms' apps often name one address: their fetches may run at once.
TEST_F(PackageCacheTest, FetchesOfOneAddressAtOnceBothGetIt) {
  const std::string bytes = random_bytes(2 << 20, 5);
  server.put("pkg/a.apk", bytes);
  PackageCache cache(work / "cache");
  // Sized before the threads start: each writes only its own element, so these need no lock,
  // unlike the shared failures list.
  std::vector<std::string> got(4);
  std::vector<std::string> failures;
  std::mutex lock;
  {
    // The jthreads join when this scope closes, so the checks below read finished results.
    std::vector<std::jthread> fetches;
    for (std::size_t i = 0; i < got.size(); ++i) {
      fetches.emplace_back([&, i] {
        // An exception leaving a thread's function would terminate the whole test program, so it
        // is recorded as text instead.
        try {
          const auto folder = out / std::to_string(i);
          std::filesystem::create_directories(folder);
          HttpClient client(HttpSettings::from_environment());
          cache.fetch(client, server.url("pkg/a.apk"), folder / "a.apk");
          got[i] = read_file(folder / "a.apk");
        } catch (const std::exception& e) {
          std::lock_guard guard(lock);
          failures.push_back(e.what());
        }
      });
    }
  }
  EXPECT_THAT(failures, IsEmpty());
  for (const auto& one : got)
    EXPECT_TRUE(one == bytes);
  // Four fetches of one address leave a single body of 2097152 bytes in the cache, not four.
  EXPECT_EQ(cache.size(), bytes.size());
}

TEST_F(PackageCacheTest, AFailedDownloadLeavesTheCacheAsItWas) {
  server.put("pkg/a.apk", random_bytes(1000, 4));
  PackageCache cache(work / "cache");
  EXPECT_THROW(fetch(cache, "pkg/missing.apk"), HttpError);
  EXPECT_EQ(cache.size(), 0u);
  fetch(cache, "pkg/a.apk");
  // The cache already holds this package, so the next fetch tests a failed request for a known
  // address, unlike the missing one above.
  std::filesystem::remove(server.root() / "pkg/a.apk");
  EXPECT_THROW(fetch(cache, "pkg/a.apk"), HttpError);
  std::vector<std::string> left;
  for (const auto& file : std::filesystem::directory_iterator(work / "cache"))
    left.push_back(file.path().extension().string());
  // Directory iteration has no specified order, so the extensions are sorted before the exact
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre(".apk", ".json")) << "the copy held stays, nothing half-written";
}

}  // namespace
