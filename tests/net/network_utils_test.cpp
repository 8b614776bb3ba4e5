// The release catalogue and package downloads against a real HTTPS server in the
// private namespace, with certificates made for this run.
#include "lib/network_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "support/https_server.h"
#include "support/process_log.h"
#include "support/random_bytes.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::vector<std::string> working_files() {
  return files_in(std::filesystem::current_path());
}

class NetworkUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process_log_path();
    server = new HttpsServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  NetworkUtilsTest() {
    std::filesystem::current_path(work.path());
    server->use_for_catalogue("archive/assets.txt");
    server->requests();
  }

  void catalogue(const std::string& text) { server->put("archive/assets.txt", text); }

  static HttpsServer* server;
  TempDir work;
};

HttpsServer* NetworkUtilsTest::server = nullptr;

TEST_F(NetworkUtilsTest, CatalogueLinesAreReadAsWritten) {
  server->put("pkg/a.apk", "A");
  server->put("pkg/b.apk", "B");
  const std::string a = server->url("pkg/a.apk");
  const std::string b = server->url("pkg/b.apk");
  struct Case {
    const char* what;
    std::string text;
    std::string app;
    std::optional<std::string> file;     // downloaded, with the content of b.apk
    std::optional<std::string> message;  // or this message
  };
  const std::string missing = "获取安装包[app]下载地址失败，不支持当前渠道或设备";
  const Case cases[] = {
      {"a later line wins", "app " + a + "\napp " + b, "app", "b.apk", {}},
      {"empty lines and a final line feed",
       "\n\nother " + a + "\n\napp " + b + "\n\n",
       "app",
       "b.apk",
       {}},
      {"a third field is ignored", "app " + b + " 3.2.1 extra", "app", "b.apk", {}},
      {"two blanks: empty address", "app  " + b, "app", {}, "无法下载安装包[]：不是https地址"},
      {"names match case", "App " + b, "app", {}, missing},
      {"absent app", "other " + b, "app", {}, missing},
      {"address ending with /",
       "app " + server->url("pkg/"),
       "app",
       {},
       "无法下载安装包[" + server->url("pkg/") + "]：文件名无效"},
      {"file name ..",
       "app " + server->url("pkg/.."),
       "app",
       {},
       "无法下载安装包[" + server->url("pkg/..") + "]：文件名无效"},
      {"file name with a backslash",
       "app " + server->url("pkg\\..\\b.apk"),
       "app",
       {},
       "无法下载安装包[" + server->url("pkg\\..\\b.apk") + "]：文件名无效"},
      {"a Windows drive in the file name",
       "app " + server->url("pkg/C:b.apk"),
       "app",
       {},
       "无法下载安装包[" + server->url("pkg/C:b.apk") + "]：文件名无效"},
      {"plain http",
       "app http://10.77.0.1:8443/pkg/b.apk",
       "app",
       {},
       "无法下载安装包[http://10.77.0.1:8443/pkg/b.apk]：不是https地址"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    catalogue(c.text);
    const auto [file, message] = download_app(c.app);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(message, c.message);
    // one catalogue request, and a package request only for a download
    std::vector<std::string> expected = {"/archive/assets.txt"};
    if (c.file)
      expected.push_back("/pkg/b.apk");
    EXPECT_EQ(server->requests(), expected);
    EXPECT_EQ(working_files(),
              c.file ? std::vector<std::string>{*c.file} : std::vector<std::string>{});
    if (c.file) {
      EXPECT_EQ(read_file(*c.file), "B");
      std::filesystem::remove(*c.file);
    }
  }
}

// Names that would escape the working directory or misbehave on Windows are refused on
// every system; ordinary package names pass.
TEST(PackageFileName, OnlyPlainNamesOnEverySystem) {
  const std::pair<const char*, bool> cases[] = {
      {"campus-1.2.apk", true},
      {"launcher-hik.apk", true},
      {"con.tact.apk", false},
      {"console.apk", true},
      {"COM10.apk", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b.apk", false},
      {"a\\b.apk", false},
      {"C:x.apk", false},
      {"x.apk:stream", false},
      {"NUL", false},
      {"nul.apk", false},
      {"Con .apk", false},
      {"AUX.tar.gz", false},
      {"com1.apk", false},
      {"LPT9", false},
      {"COM0.apk", true},
      {"x.apk.", false},
      {"x.apk ", false},
      {"a?.apk", false},
      {"a*.apk", false},
      {"a\"b.apk", false},
      {"a<b>.apk", false},
      {"a|b.apk", false},
      {"a\tb.apk", false},
      {"中文.apk", true},
  };
  for (const auto& [name, plain] : cases)
    EXPECT_EQ(is_plain_file_name(name), plain) << name;
}

TEST_F(NetworkUtilsTest, OneLineWithoutABlankSpoilsEveryLookup) {
  server->put("pkg/b.apk", "B");
  catalogue("app " + server->url("pkg/b.apk") + "\nbroken-line\n");
  try {
    download_app("app");
    FAIL() << "no failure";
  } catch (const CatalogueError& e) {
    EXPECT_STREQ(e.what(), "发布目录第2行没有下载地址: broken-line");
  }
  EXPECT_THAT(working_files(), IsEmpty());
}

TEST_F(NetworkUtilsTest, CarriageReturnsStayInTheAddress) {
  const auto apps = parse_catalogue("app https://h/a.apk\r\nother https://h/b.apk\r\n");
  EXPECT_EQ(apps.at("app"), "https://h/a.apk\r");
  EXPECT_EQ(apps.at("other"), "https://h/b.apk\r");
  EXPECT_EQ(apps, parse_catalogue("other https://h/b.apk\r\n\napp https://h/a.apk\r"));
}

TEST_F(NetworkUtilsTest, PackageIsStreamedWholeAndReplacesAnOlderFile) {
  const std::string big = random_bytes(5 * 1024 * 1024 + 17);
  server->put("pkg/campus.apk", big);
  catalogue("campus " + server->url("pkg/campus.apk") + "\n");
  write_file("campus.apk", "older");
  const LogMark mark;
  const auto [file, message] = download_app("campus");
  ASSERT_EQ(message, std::nullopt);
  EXPECT_EQ(file, "campus.apk");
  EXPECT_TRUE(read_file("campus.apk") == big);
  EXPECT_EQ(working_files(), std::vector<std::string>{"campus.apk"});
  EXPECT_THAT(mark.lines(), ElementsAre("INFO - 正在下载：[campus.apk]..."));
}

TEST_F(NetworkUtilsTest, ErrorAnswersAreFailuresAndNeverSavedAsPackages) {
  catalogue("campus " + server->url("pkg/gone.apk") + "\n");
  write_file("gone.apk", "older");
  const auto [file, message] = download_app("campus");
  EXPECT_EQ(file, std::nullopt);
  EXPECT_EQ(message, "无法下载安装包[" + server->url("pkg/gone.apk") +
                         "]：HTTPStatusError(HTTP 404 " + server->url("pkg/gone.apk") + ")");
  EXPECT_EQ(read_file("gone.apk"), "older");
  EXPECT_EQ(working_files(), std::vector<std::string>{"gone.apk"});

  // a catalogue that is not there is a failure for the caller, not an empty catalogue
  server->use_for_catalogue("archive/none.txt");
  try {
    download_app("campus");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "获取发布目录[" + server->url("archive/none.txt") +
                                         "]失败：HTTPStatusError(HTTP 404 " +
                                         server->url("archive/none.txt") +
                                         ")。请在“设置”中检查发布服务器的发布目录地址");
  }
}

// The release server as the window "设置" keeps it (release.conf in the working
// directory), the environment winning; a failed fetch says which setting to check.
TEST_F(NetworkUtilsTest, TheReleaseServerIsSetInTheWorkingDirectory) {
  catalogue("campus " + server->url("pkg/campus.apk") + "\n");
  server->put("pkg/campus.apk", "apk");
  unsetenv("CAMPUS_CATALOGUE_URL");
  unsetenv("CAMPUS_CA_BUNDLE");
  EXPECT_EQ(HttpSettings::from_environment().catalogue_url,
            "https://release.campus.invalid/archive/assets.txt")
      << "the compiled-in placeholder without a setting";
  write_file(RELEASE_SETTINGS,
             "# the district's server\ncatalogue = " + server->url("archive/assets.txt") +
                 "\nca = " + server->ca().string() + "\n");
  const auto settings = HttpSettings::from_environment();
  EXPECT_EQ(settings.catalogue_url, server->url("archive/assets.txt"));
  EXPECT_EQ(settings.ca_bundle, server->ca().string());
  const auto [file, error] = download_app("campus");
  ASSERT_TRUE(file) << error.value_or("");
  std::filesystem::remove(*file);
  // without the CA file the server's certificate does not chain: the CA is to be checked
  write_file(RELEASE_SETTINGS, "catalogue = " + server->url("archive/assets.txt") + "\n");
  try {
    download_app("campus");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("。请在“设置”中检查发布服务器的CA证书文件"));
  }
  // the environment wins where it is set and not empty (as the window says)
  write_file(RELEASE_SETTINGS, "ca = " + server->ca().string() + "\n");
  setenv("CAMPUS_CA_BUNDLE", "", 1);
  EXPECT_EQ(HttpSettings::from_environment().ca_bundle, server->ca().string());
  setenv("CAMPUS_CA_BUNDLE", "/etc/ssl/other-ca.crt", 1);
  EXPECT_EQ(HttpSettings::from_environment().ca_bundle, "/etc/ssl/other-ca.crt");
  unsetenv("CAMPUS_CA_BUNDLE");
  setenv("CAMPUS_CATALOGUE_URL", "https://10.77.0.1:9/archive/assets.txt", 1);
  EXPECT_EQ(HttpSettings::from_environment().catalogue_url,
            "https://10.77.0.1:9/archive/assets.txt");
  write_file(RELEASE_SETTINGS, "no equals sign here\n");
  EXPECT_EQ(HttpSettings::from_environment().catalogue_url,
            "https://10.77.0.1:9/archive/assets.txt")
      << "an unreadable file is left aside";
}

TEST_F(NetworkUtilsTest, AServerThatStallsIsAbandonedLeavingTheOlderFile) {
  server->put("pkg/slow.apk", random_bytes(2 * 1024 * 1024));
  catalogue("slow " + server->url("stall/pkg/slow.apk") + "\n");
  write_file("slow.apk", "older");
  HttpSettings settings = HttpSettings::from_environment();
  settings.low_speed_time = std::chrono::seconds(2);
  const auto started = std::chrono::steady_clock::now();
  const auto [file, message] = download_app("slow", settings);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(file, std::nullopt);
  ASSERT_TRUE(message);
  EXPECT_THAT(*message, StartsWith("无法下载安装包[" + server->url("stall/pkg/slow.apk") +
                                   "]：CurlError(CURLE_OPERATION_TIMEDOUT: "));
  // curl judges the speed over its last few seconds, so the burst before the stall
  // counts for a while
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(read_file("slow.apk"), "older");
  EXPECT_EQ(working_files(), std::vector<std::string>{"slow.apk"});
}

// A server that trickles just above the low-speed limit is bounded by the whole
// transfer's time, and a stop ends a transfer at once: either way nothing is left but
// what was there before.
TEST_F(NetworkUtilsTest, ATricklingDownloadIsBoundedAndAStopEndsItAtOnce) {
  server->put("pkg/trickle.apk", random_bytes(1024 * 1024));
  catalogue("trickle " + server->url("trickle/pkg/trickle.apk") + "\n");
  write_file("trickle.apk", "older");
  struct Case {
    const char* what;
    bool stop;
    std::string kind;
  };
  for (const Case& c : {Case{"bounded", false, "TooSlow(传输在2秒内没有完成: "},
                        Case{"stopped", true, "Stopped(已停止: "}}) {
    SCOPED_TRACE(c.what);
    HttpSettings settings = HttpSettings::from_environment();
    // 1 MiB at a floor of 1 MiB/s: the whole transfer may take 2 s
    settings.transfer_grace = std::chrono::seconds(1);
    settings.floor_rate = 1024 * 1024;
    if (c.stop)
      settings.transfer_grace = std::chrono::seconds(60);
    std::stop_source stop;
    // joined however the download ends (one that throws is a failure, not a terminate)
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (c.stop)
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t heard = 0;
    const auto [file, message] = download_app(
        "trickle", settings, [&](std::uint64_t done, std::uint64_t) { heard = done; }, {},
        stop.get_token());
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_EQ(file, std::nullopt);
    ASSERT_TRUE(message);
    EXPECT_THAT(*message, StartsWith("无法下载安装包[" + server->url("trickle/pkg/trickle.apk") +
                                     "]：" + c.kind));
    EXPECT_GT(heard, 0u) << "the transfer was under way";
    EXPECT_LT(took, c.stop ? std::chrono::seconds(2) : std::chrono::seconds(4));
    EXPECT_EQ(read_file("trickle.apk"), "older");
    EXPECT_EQ(working_files(), std::vector<std::string>{"trickle.apk"});
  }
  // the bound grows with the announced size, up to the stated maximum
  HttpSettings settings;
  EXPECT_EQ(settings.transfer_bound(0), std::chrono::seconds(3600));
  EXPECT_EQ(settings.transfer_bound(64 * 1024 * 100), std::chrono::seconds(160));
  EXPECT_EQ(settings.transfer_bound(std::uint64_t{1} << 40), std::chrono::seconds(3600));
}

TEST_F(NetworkUtilsTest, OnlyTrustedCertificatesAndHttpsAreAccepted) {
  catalogue("campus " + server->url("pkg/b.apk") + "\n");
  // the system's CA store alone does not know this run's CA
  unsetenv("CAMPUS_CA_BUNDLE");
  EXPECT_THAT([] { download_app("campus"); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  HasSubstr("CurlError(CURLE_PEER_FAILED_VERIFICATION")));

  // a server whose certificate comes from another CA
  HttpsServer other(8444, "other");
  other.put("archive/assets.txt", "campus " + other.url("pkg/b.apk") + "\n");
  setenv("CAMPUS_CATALOGUE_URL", other.url("archive/assets.txt").c_str(), 1);
  setenv("CAMPUS_CA_BUNDLE", server->ca().c_str(), 1);
  EXPECT_THAT([] { download_app("campus"); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  HasSubstr("CurlError(CURLE_PEER_FAILED_VERIFICATION")));
  EXPECT_THAT(other.requests(), IsEmpty());

  // a catalogue address that is not https is refused before any request
  setenv("CAMPUS_CATALOGUE_URL", "http://10.77.0.1:8443/archive/assets.txt", 1);
  EXPECT_THAT([] { download_app("campus"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("不是https地址")));
  EXPECT_THAT(server->requests(), IsEmpty());
  EXPECT_THAT(working_files(), IsEmpty());
}

}  // namespace
