// Files of the tool in a folder whose name the system's narrow code page cannot spell
// (Chinese on a Western Windows, and any name on Linux): made, found, read and named in
// texts as UTF-8 by every piece that touches files.
#include "lib/utf8_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "lib/apk/apk_manifest.h"
#include "lib/c_file.h"
#include "lib/fleet/service_journal.h"
#include "lib/logger.h"
#include "lib/sha256.h"
#include "lib/stamped_file.h"
#include "lib/whole_file.h"
#include "support/log_text.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The names in `folder`, as UTF-8.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(path_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A working folder with a Chinese name, made the working directory as the tool's is.
class Utf8PathTest : public ::testing::Test {
 protected:
  Utf8PathTest() : _previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  ~Utf8PathTest() override { std::filesystem::current_path(_previous); }

  TempDir dir{"校园设备-工作目录"};

 private:
  std::filesystem::path _previous;
};

TEST(Utf8Path, TextAndPathsCrossBothWays) {
  for (const std::string text :
       {"log.txt", "教室/设备 1.apk", "学校 S0001/截屏/C-1_20261217.png"}) {
    const auto path = utf8_path(text);
    EXPECT_EQ(path_utf8(path), path_utf8(utf8_path(path_utf8(path)))) << text;
    EXPECT_EQ(path_utf8(path.filename()), text.substr(text.rfind('/') + 1)) << text;
  }
  // the parts are the characters, not the bytes of their UTF-8
  const auto parts = utf8_path("教室/设备");
  EXPECT_EQ(std::distance(parts.begin(), parts.end()), 2);
}

TEST_F(Utf8PathTest, FilesAreMadeUnderTheirOwnNames) {
  const std::string content = "校园设备\r\nline\n";
  std::string failure;
  ASSERT_TRUE(write_whole_file(utf8_path("名单.txt"), content, failure)) << failure;
  EXPECT_EQ(read_whole_file(utf8_path("名单.txt")), content);
  EXPECT_EQ(read_whole_file(dir.path() / utf8_path("名单.txt")), content);

  std::FILE* file = open_c_file(dir / "安装包.part", "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("partial", file);
  std::fclose(file);
  EXPECT_EQ(read_file(dir / "安装包.part"), "partial");
  EXPECT_EQ(sha256_file_hex(dir / "安装包.part"), sha256_hex("partial"));

  const auto shot = write_stamped_file(dir / "截屏", "三年级2班", 1800000000, ".png", "png");
  EXPECT_THAT(path_utf8(shot.filename()), StartsWith("三年级2班_"));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("名单.txt", "安装包.part", "截屏"));
  EXPECT_EQ(names_in(dir / "截屏"), std::vector<std::string>{path_utf8(shot.filename())});
}

TEST_F(Utf8PathTest, TheJournalAndTheLogLiveInTheFolder) {
  {
    ServiceJournal journal(ServiceJournal::FILE_NAME);
    JournalEntry entry;
    entry.uuid = "00000000000a0001";
    entry.operation = "部署";
    entry.outcome = "成功";
    journal.append(entry);
  }
  {
    // by its whole path too, in a folder of its own
    std::filesystem::create_directory(dir / "记录");
    ServiceJournal journal(dir / "记录" / ServiceJournal::FILE_NAME);
  }
  EXPECT_EQ(ServiceJournal(dir.path() / ServiceJournal::FILE_NAME).entries().size(), 1u);
  EXPECT_THAT(names_in(dir / "记录"), ElementsAre(ServiceJournal::FILE_NAME));

  {
    std::stringbuf console;
    Logger log(dir / "日志.txt", &console);
    log.error("无法读取", path_utf8(dir / "名单.txt"));
  }
  EXPECT_THAT(from_log_file(read_file(dir / "日志.txt")),
              HasSubstr("ERROR - 无法读取 " + path_utf8(dir / "名单.txt")));
}

TEST_F(Utf8PathTest, PackagesAreReadFromTheFolder) {
  // an APK made by Android's aapt, kept with the package reader's fuzzing corpus (its
  // first byte chooses the fuzzer's reading)
  const auto corpus = std::filesystem::path(std::getenv("CAMPUS_SOURCE_DIR")) / "fuzz" / "corpus" /
                      "apk_manifest_fuzz" / "aapt-apk";
  const std::string apk = read_file(corpus).substr(1);
  ASSERT_FALSE(apk.empty());
  write_file(dir / "应用.apk", apk);
  const PackageManifest manifest = read_apk_manifest(dir / "应用.apk");
  EXPECT_FALSE(manifest.package.empty());
  try {
    read_apk_manifest(dir / "没有这个文件.apk");
    ADD_FAILURE() << "a missing package was read";
  } catch (const ManifestError& e) {
    EXPECT_THAT(e.what(), HasSubstr("没有这个文件.apk"));
  }
}

}  // namespace
