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

// The forms Android itself prints secrets in, as a bundle takes them from a terminal.
TEST(RedactionTest, EveryFormAndroidPrintsIsMasked) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c : {
           // getprop
           Case{"[persist.sys.wifi.password]: [hunter2]\n",
                "[persist.sys.wifi.password]: [******]\n"},
           Case{"[persist.campus.mqtt.token]: [eyJh.bG]ci]\r\n",
                "[persist.campus.mqtt.token]: [******]\r\n"},
           Case{"[ro.boot.secret_key]: [a b, c=d]\n", "[ro.boot.secret_key]: [******]\n"},
           Case{"[ro.product.model]: [DS-D5022]\n", "[ro.product.model]: [DS-D5022]\n"},
           Case{"[persist.sys.pass.empty]: []\n", "[persist.sys.pass.empty]: []\n"},
           // settings list: the value is the rest of the line, blanks included
           Case{"wifi_ap_passphrase=open sesame 42\n", "wifi_ap_passphrase=******\n"},
           Case{"campus_api_key=abc\n", "campus_api_key=******\n"},
           Case{"screen_brightness=102\n", "screen_brightness=102\n"},
           // dumpsys key=value, several to a line
           Case{"  mPassword=abc mUser=guest\n", "  mPassword=****** mUser=guest\n"},
           Case{"  SSID: \"School\", PSK: \"s3cr3t\", hidden: false\n",
                "  SSID: \"School\", PSK: \"******\", hidden: false\n"},
           Case{"preSharedKey=\"w1f1 key\" BSSID=00:11\n", "preSharedKey=\"******\" BSSID=00:11\n"},
           Case{"Authorization: Bearer eyJhbGciOi\n", "Authorization: ******\n"},
           // JSON, compact, nested, escaped inside a text, not a string
           Case{R"({"token":"t-1","user":"u"})", R"({"token":"******","user":"u"})"},
           Case{R"({"password": "a\"b", "next": 1})", R"({"password": "******", "next": 1})"},
           Case{R"(msg={\"secret\":\"s-1\",\"n\":2})", R"(msg={\"secret\":\"******\",\"n\":2})"},
           Case{R"({"pin_token": 123456, "n": 2})", R"({"pin_token": ******, "n": 2})"},
           Case{R"({"credentials": {"user": "u", "key": "k"}, "n": 2})",
                R"({"credentials": {******}, "n": 2})"},
           // XML shared preferences
           Case{R"(<string name="password">pw &amp; more</string>)",
                R"(<string name="password">******</string>)"},
           // URLs with credentials, and a token in a query
           Case{"connect mqtt://campus:Sch00l!@10.1.2.3:1883 ok\n",
                "connect mqtt://campus:******@10.1.2.3:1883 ok\n"},
           Case{"GET https://u:p@release.campus/x?access_token=abc&n=1\n",
                "GET https://u:******@release.campus/x?access_token=******&n=1\n"},
           Case{"https://release.campus/a:b@c\n", "https://release.campus/a:b@c\n"},
           Case{"https://release.campus:8443/x\n", "https://release.campus:8443/x\n"},
       }) {
    EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
  }
}

}  // namespace
