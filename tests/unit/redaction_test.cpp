// Secrets masked in what a diagnostic bundle takes from terminals and the tool.
#include "lib/diagnostics/redaction.h"

#include <gtest/gtest.h>

namespace {

TEST(RedactionTest, ValuesOfSecretsAreMaskedAndEverythingElseKept) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {
           Case{"I QovanInit: received cmdb_id=C-2_S1_Geheim-8842\n",
                "I QovanInit: received cmdb_id=C-2_******\n"},
           Case{"am broadcast -a x --es cmdb_id 'C-2_S1_pw' --es passCode pw2",
                "am broadcast -a x --es cmdb_id 'C-2_******' --es passCode ******"},
           Case{R"({"cmdb_id": "C-7", "pass_code": "******", "password": "x y"})",
                R"({"cmdb_id": "C-7", "pass_code": "******", "password": "******"})"},
           Case{"D Auth: token: abc.def.ghi, user=admin\n", "D Auth: token: ******, user=admin\n"},
           Case{"wifi PASSWORD=hunter2;ssid=School\r\n", "wifi PASSWORD=******;ssid=School\r\n"},
           Case{"NetworkAgentInfo validation passed\n", "NetworkAgentInfo validation passed\n"},
           Case{"cmdb_id=C-9\n", "cmdb_id=C-9\n"},
           Case{"no newline at the end, secret=1", "no newline at the end, secret=******"},
       }) {
    EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
  }
}

}  // namespace
