// The parsers of what a terminal says of itself, on output as Android prints it.
#include "lib/health/health_facts.h"

#include <gtest/gtest.h>

#include "lib/health/home_activity.h"
#include "lib/health/installed_package.h"

namespace {

TEST(HealthFacts, FreeSpaceInEitherFormOfDf) {
  struct Case {
    const char* what;
    const char* output;
    std::optional<std::uint64_t> free;
  };
  const Case cases[] = {
      {"toybox",
       "Filesystem       1K-blocks    Used Available Use% Mounted on\n"
       "/dev/block/dm-0   25671908 3487604  22053648  14% /data\n",
       std::uint64_t{22053648} * 1024},
      {"toybox, the device name on a line of its own",
       "Filesystem 1K-blocks Used Available Use% Mounted on\r\n"
       "/dev/block/platform/soc/by-name/userdata\r\n"
       "  5000 1000 4000 20% /data\r\n",
       std::uint64_t{4000} * 1024},
      {"toolbox",
       "Filesystem             Size   Used   Free   Blksize\n"
       "/data                 12.0G   2.1G   9.9G   4096\n",
       static_cast<std::uint64_t>(9.9 * 1024 * 1024 * 1024 + 0.5)},
      {"toolbox in MiB", "Filesystem Size Used Free Blksize\n/data 800M 12M 788M 4096\n",
       std::uint64_t{788} << 20},
      {"an error", "df: /data: Permission denied\n", std::nullopt},
      {"nothing", "", std::nullopt},
      {"a header alone", "Filesystem 1K-blocks Used Available Use% Mounted on\n", std::nullopt},
      {"no number", "Filesystem 1K-blocks Used Available Use% Mounted on\nx y z w v /data\n",
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_df_free(c.output), c.free) << c.what;
}

TEST(HealthFacts, UptimeAndTheTablesTexts) {
  EXPECT_EQ(parse_uptime("35421.77 69533.18\n"), std::chrono::seconds(35421));
  EXPECT_EQ(parse_uptime("cat: /proc/uptime: Permission denied\n"), std::nullopt);
  EXPECT_EQ(parse_uptime(""), std::nullopt);
  EXPECT_EQ(uptime_text(std::chrono::seconds(3 * 86400 + 4 * 3600 + 59)), "3天4小时");
  EXPECT_EQ(uptime_text(std::chrono::seconds(5 * 3600 + 12 * 60 + 1)), "5小时12分");
  EXPECT_EQ(uptime_text(std::chrono::seconds(59)), "0分");
  EXPECT_EQ(storage_text(std::uint64_t{22053648} * 1024), "21.0 GB");
  EXPECT_EQ(storage_text(std::uint64_t{812} << 20), "812 MB");
}

TEST(HealthFacts, TheInstalledVersionIsTheFirstBlocks) {
  // an updated system app: its factory version follows under "Hidden system packages"
  const std::string dump =
      "Activity Resolver Table:\n"
      "  Non-Data Actions:\n"
      "      android.intent.action.MAIN:\n"
      "        5e1a3c2 zor.azevi.classboard/.Main filter 9b2\n"
      "\n"
      "Packages:\n"
      "  Package [zor.azevi.classboard] (5e1a3c2):\n"
      "    userId=10057\n"
      "    versionCode=310 minSdk=19 targetSdk=28\r\n"
      "    versionName=3.1.0 测试\n"
      "    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]\n"
      "\n"
      "Hidden system packages:\n"
      "  Package [zor.azevi.classboard] (77c1d0a):\n"
      "    versionCode=100 minSdk=19 targetSdk=28\n"
      "    versionName=1.0.0\n";
  const auto installed = parse_package_dump(dump, "zor.azevi.classboard");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->version_code, 310);
  EXPECT_EQ(installed->version_name, "3.1.0 测试");
  EXPECT_EQ(parse_package_dump(dump, "zor.azevi"), std::nullopt) << "a prefix is no name";
  EXPECT_EQ(parse_package_dump("Unable to find package: x\n", "x"), std::nullopt);
  EXPECT_EQ(parse_package_dump("Packages:\n  Package [x] (1):\n    versionName=1\n", "x"),
            std::nullopt)
      << "no versionCode: nothing to compare";
}

TEST(HealthFacts, WhatAnswersHome) {
  struct Case {
    const char* output;
    std::optional<std::string> component;
  };
  const Case cases[] = {
      {"priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
       "ved.adado.diravidi/net.kestrum.launcher.HomeActivity\n",
       "ved.adado.diravidi/net.kestrum.launcher.HomeActivity"},
      {"com.android.launcher3/.Launcher\r\n\r\n", "com.android.launcher3/.Launcher"},
      {"android/com.android.internal.app.ResolverActivity\n",
       "android/com.android.internal.app.ResolverActivity"},
      {"No activity found\n", std::nullopt},
      {"Error: unknown command 'resolve-activity'\n", std::nullopt},
      {"", std::nullopt},
      {"a/b/c\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto home = parse_home_activity(c.output);
    EXPECT_EQ(home ? std::optional(home->component) : std::nullopt, c.component) << c.output;
  }
  EXPECT_TRUE(HomeActivity{"android/com.android.internal.app.ResolverActivity"}.is_chooser());
  EXPECT_EQ(HomeActivity{"com.android.launcher3/.Launcher"}.package(), "com.android.launcher3");
}

// What the table and the rows say of a terminal's facts.
TEST(HealthFacts, TheTextsOfTheFacts) {
  const struct {
    std::optional<HomeActivity> home;
    const char* text;
    bool campus;
  } homes[] = {
      {HomeActivity{"ved.adado.diravidi/net.kestrum.launcher.HomeActivity"}, "QovanLauncher", true},
      {HomeActivity{"com.android.launcher3/.Launcher"}, "com.android.launcher3/.Launcher", false},
      {HomeActivity{"android/com.android.internal.app.ResolverActivity"},
       "系统的桌面选择框（没有默认桌面）", false},
      {std::nullopt, "无法查询", false},
  };
  for (const auto& [home, text, campus] : homes) {
    EXPECT_EQ(home_text(home), text);
    EXPECT_EQ(campus_home(home), campus) << text;
  }
  HealthFacts facts;
  facts.home = HomeActivity{"com.android.launcher3/.Launcher"};
  EXPECT_EQ(health_summary(facts), "桌面：com.android.launcher3/.Launcher；应用：无校园APP")
      << "what was not read is left out";
  facts.apps["zor.azevi.b"] = {310, "3.1.0"};
  facts.apps["zor.azevi.a"] = {7, ""};
  facts.data_free = 812ull << 20;
  facts.uptime = std::chrono::seconds(3 * 86400 + 4 * 3600 + 59);
  facts.android_version = "7.1.2";
  facts.model = "T10";
  EXPECT_EQ(health_summary(facts),
            "桌面：com.android.launcher3/.Launcher；应用：zor.azevi.a 7，zor.azevi.b 3.1.0(310)；"
            "存储：812 MB可用；运行时长：3天4小时；Android 7.1.2（T10）");
  EXPECT_EQ(health_lines(facts).find('\n'), health_summary(facts).find("；"));

  PackageVersions newest;
  newest["zor.azevi.a"] = {7, ""};         // the same: up to date
  newest["zor.azevi.b"] = {311, "3.1.1"};  // newer: outdated
  newest["zor.azevi.c"] = {1, ""};         // not installed: not "outdated"
  EXPECT_EQ(outdated_apps(facts.apps, newest), std::vector<std::string>{"zor.azevi.b"});
  newest["zor.azevi.b"] = {300, ""};  // older than what runs (a rollback): not outdated
  EXPECT_TRUE(outdated_apps(facts.apps, newest).empty());
}

}  // namespace
