// The window "设置": what is typed is checked before anything is written; the files keep
// their other lines; the release server's setting counts at once.
#include "ui/settings_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>

#include "lib/network_utils.h"
#include "lib/shared/shared_settings.h"
#include "main_window_fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using SettingsDialogTest = MainWindowFixture;

TEST_F(SettingsDialogTest, WhatIsTypedIsCheckedThenKept) {
  unsetenv("CAMPUS_CATALOGUE_URL");
  unsetenv("CAMPUS_CA_BUNDLE");
  write_file(SharedSettings::FILE_NAME, "# the administrator's workstation\nwriter_role = yes\n");
  write_file("district-ca.crt", "-----BEGIN CERTIFICATE-----\n");
  fake_adb("");
  const auto main = open();
  main->open_settings();
  SettingsDialog& settings = *main->settings_dialog();
  EXPECT_TRUE(settings.dialog()->isVisible());
  EXPECT_EQ(settings.dialog()->windowTitle().toStdString(), "设置");
  EXPECT_TRUE(settings.catalogue()->text().isEmpty());

  struct Case {
    const char* what;
    const char* catalogue;
    const char* ca;
    const char* store;
    const char* said;
  };
  for (const auto& c : {
           Case{"not https", "http://release.district/archive/assets.txt", "", "", "https://"},
           Case{"no such CA file", "https://release.district/archive/assets.txt", "gone.crt", "",
                "不存在：gone.crt"},
           Case{"a password in the connection", "", "", "host=db dbname=campus password=secret",
                "不能写密码"},
           Case{"an unreadable connection", "", "", "host=db dbname='campus", "连接设置有误"},
       }) {
    boxes.clear();
    settings.catalogue()->setText(c.catalogue);
    settings.catalogue_ca()->setText(c.ca);
    settings.store()->setText(c.store);
    EXPECT_FALSE(settings.save()) << c.what;
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0].title, "设置有误") << c.what;
    EXPECT_THAT(boxes[0].text, HasSubstr(c.said)) << c.what;
    EXPECT_THAT(boxes[0].text, Not(HasSubstr("secret"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(RELEASE_SETTINGS)) << c.what << ": nothing written";
  }

  boxes.clear();
  settings.catalogue()->setText(" https://release.district/archive/assets.txt ");
  settings.catalogue_ca()->setText("district-ca.crt");
  settings.technician()->setText("王老师");
  settings.store()->setText("host=db.district dbname=campus user=wang");
  settings.store_ca()->setText("district-ca.crt");
  ASSERT_TRUE(settings.save());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0].text, HasSubstr("共享记录的设置在下次启动本工具时生效"));
  EXPECT_EQ(read_file(RELEASE_SETTINGS),
            "ca = district-ca.crt\ncatalogue = https://release.district/archive/assets.txt\n");
  EXPECT_EQ(read_file(SharedSettings::FILE_NAME),
            "# the administrator's workstation\nwriter_role = yes\nca = district-ca.crt\n"
            "store = host=db.district dbname=campus user=wang\ntechnician = 王老师\n")
      << "its comment and other lines kept";
  EXPECT_EQ(HttpSettings::from_environment().catalogue_url,
            "https://release.district/archive/assets.txt")
      << "the next download asks the server set";

  // opened again, it shows what is kept; emptied, the setting goes
  main->open_settings();
  EXPECT_EQ(settings.technician()->text().toStdString(), "王老师");
  settings.store()->clear();
  settings.store_ca()->clear();
  ASSERT_TRUE(settings.save());
  EXPECT_THAT(read_file(SharedSettings::FILE_NAME), Not(HasSubstr("store")));
  EXPECT_FALSE(SharedSettings::load(std::filesystem::current_path())) << "local again";
}

}  // namespace
