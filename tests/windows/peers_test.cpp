// The Windows core under Wine against real peers on Linux, started by tests/windows/
// with-peers in the private network: HTTPS through libcurl with Schannel against
// tests/peers/https_server.py, and discovery against python3-zeroconf's announcement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "lib/discovery.h"
#include "lib/network_utils.h"
#include "lib/utf8_path.h"
#include "support/environment.h"
#include "support/process_log.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What with-peers started, from its environment.
std::string peer(const char* name) {
  const auto value = get_env(name);
  if (!value)
    throw std::runtime_error(std::string(name) + " is not set: run through with-peers");
  return *value;
}

// The server whose certificate the CA file handed to the program vouches for, and one
// whose CA it does not know; both serve the same folder. By name: given a CA file,
// Schannel's check in curl 7.88 matches DNS names only, not addresses.
const std::string TRUSTED = "https://release.campus.test:8443/";
const std::string STRANGER = "https://release.campus.test:8444/";

class HttpsUnderWine : public ::testing::Test {
 protected:
  HttpsUnderWine() {
    process_log_path();
    settings.ca_bundle = peer("CAMPUS_PEER_CA");
    settings.connect_timeout = 5s;
  }
  void serve(const std::string& path, const std::string& content) {
    const auto file = std::filesystem::path(peer("CAMPUS_PEER_ROOT")) / utf8_path(path);
    std::filesystem::create_directories(file.parent_path());
    write_file(file, content);
  }

  HttpSettings settings;
  TempDir folder{"校园设备-下载"};
};

TEST_F(HttpsUnderWine, TheCatalogueAndAPackageComeWholeAndOnlyWhenChanged) {
  const std::string package = random_bytes(3 * 1024 * 1024 + 11);
  serve("pkg/launcher-rk.apk", package);
  serve("archive/assets.txt", "launcher-rk " + TRUSTED + "pkg/launcher-rk.apk\n");
  settings.catalogue_url = TRUSTED + "archive/assets.txt";
  std::uint64_t heard = 0;
  const auto [file, error] = download_app(
      "launcher-rk", settings, [&](std::uint64_t done, std::uint64_t) { heard = done; },
      folder.path());
  ASSERT_TRUE(file) << error.value_or("");
  EXPECT_EQ(read_file(utf8_path(*file)), package);
  EXPECT_EQ(utf8_path(*file).parent_path(), folder.path());
  EXPECT_EQ(heard, package.size());

  HttpClient client(settings);
  const auto path = folder / "安装包.apk";
  const Fetched first = client.download_if_changed(TRUSTED + "pkg/launcher-rk.apk", path, {});
  EXPECT_FALSE(first.not_modified);
  EXPECT_FALSE(first.validators.empty());
  const Fetched again =
      client.download_if_changed(TRUSTED + "pkg/launcher-rk.apk", path, first.validators);
  EXPECT_TRUE(again.not_modified);
  EXPECT_EQ(read_file(path), package);
}

TEST_F(HttpsUnderWine, NoTrustNoAnswerNoFile) {
  serve("pkg/a.apk", "package");
  struct Case {
    const char* what;
    std::string url;
    std::string ca_bundle;
    std::string kind;
    std::string details;
  };
  // Not here: a server checked against the system's store alone. Without a CA file
  // Schannel checks the server itself, and Wine's Schannel (8.0) accepts any certificate,
  // so only Windows can show that refusal.
  const Case cases[] = {
      {"a server of a CA that nobody named", STRANGER + "pkg/a.apk", peer("CAMPUS_PEER_CA"),
       "CurlError", "CURLE_PEER_FAILED_VERIFICATION"},
      {"a CA file that is not there", TRUSTED + "pkg/a.apk", path_utf8(folder / "没有.crt"),
       "CurlError", "CURLE_SSL_CACERT_BADFILE"},
      {"a file the server does not have", TRUSTED + "pkg/missing.apk", peer("CAMPUS_PEER_CA"),
       "HTTPStatusError", "HTTP 404"},
      {"the server by its address", "https://10.77.0.1:8443/pkg/a.apk", peer("CAMPUS_PEER_CA"),
       "CurlError", "CURLE_PEER_FAILED_VERIFICATION"},
      {"plain HTTP", "http://release.campus.test:8443/pkg/a.apk", peer("CAMPUS_PEER_CA"),
       "UnsupportedProtocol", "不是https地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings.ca_bundle = c.ca_bundle;
    HttpClient client(settings);
    try {
      client.download(c.url, folder / "a.apk");
      ADD_FAILURE() << "downloaded";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_THAT(e.details(), HasSubstr(c.details));
    }
    EXPECT_THAT(files_in(folder.path()), IsEmpty()) << "nothing partial left";
  }
}

TEST(DiscoveryUnderWine, TheAgentListsWhatZeroconfAnnounces) {
  process_log_path();
  DiscoveryUserAgent agent;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen;
  agent.add_callback(
      &seen, [&](const std::string& event, const std::string& uuid, const ServiceTableSnapshot&) {
        std::lock_guard guard(lock);
        seen.push_back(event + " " + uuid);
        changed.notify_all();
      });
  const std::string uuid = peer("CAMPUS_PEER_TERMINAL");
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] {
      return std::find(seen.begin(), seen.end(), "add " + uuid) != seen.end();
    }));
  }
  const auto record = agent.get_services()->find(uuid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ip(), "10.77.0.9") << "the description's address";
  EXPECT_EQ(record->cmdb_id(), "教学楼-101");
  EXPECT_EQ(record->device(), "海康");
  agent.del_callback(&seen);
}

}  // namespace
