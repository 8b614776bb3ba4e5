// The simulated terminal's shell: the quoting the tool relies on, and what its
// commands print and change.
#include "android_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/apk_maker.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Words = std::vector<std::string>;

TEST(AndroidShell, SplitsLikeAPosixShell) {
  struct Case {
    std::string line;
    std::vector<Words> stages;
  };
  const Case cases[] = {
      {"getprop ro.build.host", {{"getprop", "ro.build.host"}}},
      {"getprop | grep hik", {{"getprop"}, {"grep", "hik"}}},
      {"am broadcast --es 'a b' 'it'\\''s; $(rm -rf /) `x` | y'",
       {{"am", "broadcast", "--es", "a b", "it's; $(rm -rf /) `x` | y"}}},
      {R"(echo "say \"hi\" \\ $x" a\ b)", {{"echo", R"(say "hi" \ $x)", "a b"}}},
      {"echo '学校 一中'\t''", {{"echo", "学校 一中", ""}}},
      {"echo 'line\nbreak'", {{"echo", "line\nbreak"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_pipeline(c.line), c.stages) << c.line;
  }
  EXPECT_THROW(split_pipeline("echo 'open"), std::invalid_argument);
}

TEST(AndroidShell, CommandsChangeTheStateAndPrintAsAndroidDoes) {
  AndroidState state = make_android_state("hik");
  EXPECT_EQ(run_shell(state, "getprop ro.product.brand"), "hikvision\n");
  EXPECT_EQ(run_shell(state, "getprop | grep -e dahua"), "");
  EXPECT_EQ(run_shell(state, R"(getprop | grep -e "dahua" -e "hik")"),
            "[ro.product.brand]: [hikvision]\n[ro.product.manufacturer]: [hikvision]\n");
  EXPECT_EQ(run_shell(state, "pm list packages | grep settings"), "package:com.android.settings\n");
  state.files["/data/local/tmp/campus.apk"] = campus_apk("campus", 5);
  EXPECT_EQ(run_shell(state, "pm install -r '/data/local/tmp/campus.apk'"), "Success\n");
  state.files["/data/local/tmp/text.apk"] = "package=campus\n";
  EXPECT_EQ(run_shell(state, "pm install -r /data/local/tmp/text.apk"),
            "Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed parse during installPackageLI: "
            "/data/local/tmp/text.apk]\n");
  EXPECT_EQ(run_shell(state, "pm install -r /data/local/tmp/missing.apk"),
            "Failure [INSTALL_FAILED_INVALID_URI]\n");
  EXPECT_EQ(run_shell(state, "pm hide campus"), "Package campus new hidden state: true\n");
  EXPECT_EQ(run_shell(state, "pm clear campus"), "Success\n");
  EXPECT_EQ(run_shell(state, "cmd package set-home-activity campus/.Home"), "Success\n");
  EXPECT_EQ(run_shell(state, "am broadcast -a campus.INIT --es cmdb '5001'"),
            "Broadcasting: Intent { act=campus.INIT flg=0x400000 (has extras) }\n"
            "Broadcast completed: result=0\n");
  EXPECT_EQ(run_shell(state, "input keyevent 3"), "");
  EXPECT_EQ(run_shell(state, "rm '/data/local/tmp/campus.apk'"), "");
  EXPECT_EQ(run_shell(state, "frobnicate"), "/system/bin/sh: frobnicate: not found\n");
  EXPECT_TRUE(state.packages.count("campus"));
  EXPECT_EQ(state.version_codes["campus"], 5);
  EXPECT_THAT(run_shell(state, "dumpsys package campus"),
              HasSubstr("    versionCode=5 minSdk=19 targetSdk=25\n    versionName=v5\n"));
  EXPECT_THAT(state.hidden, ElementsAre("campus"));
  EXPECT_EQ(state.home_activity, "campus/.Home");
  EXPECT_THAT(state.key_events, ElementsAre(3));
  EXPECT_THAT(state.broadcasts,
              ElementsAre(ElementsAre("-a", "campus.INIT", "--es", "cmdb", "5001")));
  EXPECT_FALSE(state.files.count("/data/local/tmp/campus.apk"));

  state.fail_install = true;
  state.fail_clear = true;
  state.files["/data/local/tmp/x.apk"] = "apk";
  EXPECT_EQ(run_shell(state, "pm install /data/local/tmp/x.apk"),
            "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
  EXPECT_EQ(run_shell(state, "pm clear campus"), "Failed\n");
}

// Which activity answers HOME, as the launcher switches, the faults and reboots leave it.
TEST(AndroidShell, HomeIsResolvedAsAndroidResolvesIt) {
  const std::string query =
      "cmd package resolve-activity --brief -a android.intent.action.MAIN -c "
      "android.intent.category.HOME";
  const auto home = [&](AndroidState& state) {
    const std::string out = run_shell(state, query);
    return out.substr(out.find('\n') + 1);
  };
  const std::string campus = "ved.adado.diravidi/net.kestrum.launcher.HomeActivity\n";
  AndroidState hik = make_android_state("hik");
  EXPECT_EQ(run_shell(hik, query),
            "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
            "com.android.launcher3/.Launcher\n");
  hik.packages.insert("ved.adado.diravidi");
  EXPECT_EQ(home(hik), "com.android.launcher3/.Launcher\n") << "the preferred one wins";
  run_shell(hik, "pm hide com.android.launcher3");
  EXPECT_EQ(home(hik), campus) << "the only one shown";
  hik.home_activity.clear();
  run_shell(hik, "pm unhide com.android.launcher3");
  EXPECT_EQ(home(hik), "android/com.android.internal.app.ResolverActivity\n");

  AndroidState ys = make_android_state("ys");
  ys.packages.insert("ved.adado.diravidi");
  ys.home_lost_on_boot = true;
  run_shell(ys, "cmd package set-home-activity " + campus.substr(0, campus.size() - 1));
  EXPECT_EQ(home(ys), campus);
  reboot(ys);
  EXPECT_EQ(home(ys), "com.ys.yslauncher/.MainActivity\n") << "the vendor took HOME back";

  AndroidState bare = make_android_state("none");
  bare.packages.erase("com.android.launcher3");
  EXPECT_EQ(run_shell(bare, query), "No activity found\n");
}

TEST(AndroidShell, AnInstallThatKeepsTheOldVersionStillSaysSuccess) {
  AndroidState state = make_android_state("hik");
  state.files["/sdcard/a.apk"] = campus_apk("zor.azevi.classboard", 310);
  state.packages.insert("zor.azevi.classboard");
  state.version_codes["zor.azevi.classboard"] = 300;
  state.install_keeps_old = true;
  EXPECT_EQ(run_shell(state, "pm install -r /sdcard/a.apk"), "Success\n");
  EXPECT_THAT(run_shell(state, "dumpsys package zor.azevi.classboard"),
              HasSubstr("versionCode=300 "));
}

TEST(AndroidShell, FamiliesAsTheProbesSeeThem) {
  auto ys = make_android_state("ys");
  EXPECT_EQ(run_shell(ys, "getprop ro.build.host | grep ys"), "ys-build-07\n");
  auto adtv = make_android_state("adtv");
  EXPECT_EQ(run_shell(adtv, "pm list packages | grep adtv"), "package:com.adtv.launcher\n");
  auto none = make_android_state("none");
  EXPECT_EQ(run_shell(none, "getprop | grep hik"), "");
}

}  // namespace
