// A journal entry's parameters as a technician reads them.
#include "lib/fleet/parameter_words.h"

#include <gtest/gtest.h>

namespace {

TEST(ParameterWords, EachNameInWordsEmptyOnesLeftOut) {
  struct Case {
    const char* json;
    const char* words;
  };
  for (
      const auto& c : {
          Case{R"({"project":"plavet","channel":"kestrum","platform":"rk"})",
               "项目：plavet，渠道：kestrum，设备类型：rk"},
          Case{R"({"cmdb_id":"C-1","school_id":"","pass_code":"******"})",
               "CMDB ID：C-1，密码：******"},
          Case{
              R"({"project":"plavet","installed":[{"package":"ved.adado.diravidi","versionCode":120,"sha256":"ab"},{"package":"zor.azevi.plavet","versionCode":310,"sha256":"cd"}]})",
              "项目：plavet，已安装：ved.adado.diravidi 120、zor.azevi.plavet 310"},
          Case{R"({"wait_seconds":"180","repairs":"1","found":"桌面保持"})",
               "最长等待（秒）：180，重新设置次数：1，结果：桌面保持"},
          Case{R"({"something_new":"x","count":3})", "something_new：x，count：3"},
          Case{"{}", ""},
          Case{"not json", "not json"},
          Case{"[1,2]", "[1,2]"},
      }) {
    EXPECT_EQ(parameters_in_words(c.json), c.words) << c.json;
  }
}

}  // namespace
