/*
 * Checks the record that describes a discovered terminal. It can be built from separate fields or
 * from a JSON description, and gives back a one-line list entry through text() and a JSON form
 * through json(). The list entry has to stay readable by machine, because the identifier is cut
 * out of it again. A description that yields no record throws a ServiceInfoError whose text names
 * the reason.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/discovery.h"

namespace {

using ::testing::HasSubstr;

// What the main window does with a list entry: the text after the last "=" of its last
// blank-separated token.
std::string identifier_from_entry(const std::string& entry) {
  // Without a blank, find_last_of gives npos, and npos + 1 wraps to 0, so the whole entry is the
  // token. The next line relies on the same for a token without "=".
  const std::string token = entry.substr(entry.find_last_of(' ') + 1);
  return token.substr(token.find_last_of('=') + 1);
}

// The identifier comes first and there is an unknown member "extra": neither the order nor
// additional members may matter.
const std::string TERMINAL =
    R"({"uuid": "0123456789abcdef", "ip": "10.77.0.2", "port": 8800, "school_id": "S01",)"
    R"( "cmdb_id": "CMDB-7", "version": "2.3.1", "device": "hik", "extra": [1, 2]})";

TEST(ServiceRecord, LocalIdentityWorkedExample) {
  const DiscoveryServiceInfo local(
      DiscoveryServiceInfo::Fields{"192.168.1.20", 8800, "", "", "", "", "7a33141f192d904d"});
  // Empty values keep their labels, so the entry has the same shape whatever is known.
  EXPECT_EQ(local.text(),
            "version= school=/cmdb= ip=192.168.1.20/port=8800 device= uuid=7a33141f192d904d");
  // Written names differ from those read: descriptions use "school_id" and "cmdb_id", this form
  // "schoolId" and "cmdbId".
  EXPECT_EQ(local.json(),
            R"({"ip": "192.168.1.20", "port": 8800, "schoolId": "", "cmdbId": "", "version": "", )"
            R"("device": "", "uuid": "7a33141f192d904d"})");
  EXPECT_EQ(identifier_from_entry(local.text()), "7a33141f192d904d");
}

TEST(ServiceRecord, ReadsATxtDescriptionInAnyMemberOrder) {
  const DiscoveryServiceInfo terminal(TERMINAL);
  EXPECT_EQ(terminal.ip(), "10.77.0.2");
  EXPECT_EQ(terminal.port(), 8800);
  EXPECT_EQ(terminal.school_id(), "S01");
  EXPECT_EQ(terminal.cmdb_id(), "CMDB-7");
  EXPECT_EQ(terminal.version(), "2.3.1");
  EXPECT_EQ(terminal.device(), "hik");
  EXPECT_EQ(terminal.uuid(), "0123456789abcdef");
  EXPECT_EQ(terminal.text(),
            "version=2.3.1 school=S01/cmdb=CMDB-7 ip=10.77.0.2/port=8800 device=hik "
            "uuid=0123456789abcdef");
}

TEST(ServiceRecord, DeviceWithChineseBlanksAndEqualsSigns) {
  const DiscoveryServiceInfo terminal(
      R"({"ip": "10.77.0.3", "port": 8800, "school_id": "一中", "cmdb_id": "NA", "version": "1",)"
      R"( "device": "海 康=威视 😀", "uuid": "fedcba9876543210"})");
  EXPECT_EQ(terminal.text(),
            "version=1 school=一中/cmdb=NA ip=10.77.0.3/port=8800 device=海 康=威视 😀 "
            "uuid=fedcba9876543210");
  // This works because the identifier is written last and has no blank or "=" of its own; those in
  // the device name all come earlier.
  EXPECT_EQ(identifier_from_entry(terminal.text()), "fedcba9876543210");
  EXPECT_EQ(terminal.json(),
            R"({"ip": "10.77.0.3", "port": 8800, "schoolId": "\u4e00\u4e2d", "cmdbId": "NA", )"
            R"("version": "1", "device": "\u6d77 \u5eb7=\u5a01\u89c6 \ud83d\ude00", )"
            R"("uuid": "fedcba9876543210"})");
}

TEST(ServiceRecord, DescriptionsThatGiveNoRecordSayWhy) {
  struct Case {
    std::string data;
    std::string reason;
  };
  // The rows go from text that is no JSON, through JSON of another kind, to single members that
  // are missing or of the wrong type. Nothing is converted: the port "8800" is refused as a
  // string, and 88.5 is a number but not a whole one. A null member counts as present with the
  // wrong type, not as missing.
  const Case cases[] = {
      {"", "not JSON"},
      {"{\"ip\": ", "not JSON"},
      {"[1, 2]", "not a JSON object but array"},
      {"\"text\"", "not a JSON object but string"},
      {R"({"ip": "1.2.3.4", "port": 1, "school_id": "", "cmdb_id": "", "version": "", "uuid": "u"})",
       "member \"device\" is missing"},
      {"{}", "member \"ip\" is missing"},
      {R"({"ip": "1.2.3.4", "port": "8800", "school_id": "", "cmdb_id": "", "version": "", "device": "", "uuid": "u"})",
       "member \"port\" is string, not a number"},
      {R"({"ip": "1.2.3.4", "port": 88.5, "school_id": "", "cmdb_id": "", "version": "", "device": "", "uuid": "u"})",
       "member \"port\" is not a whole number"},
      {R"({"ip": "1.2.3.4", "port": 8800, "school_id": 7, "cmdb_id": "", "version": "", "device": "", "uuid": "u"})",
       "member \"school_id\" is number, not a string"},
      {R"({"ip": "1.2.3.4", "port": 8800, "school_id": "", "cmdb_id": null, "version": "", "device": "", "uuid": "u"})",
       "member \"cmdb_id\" is null, not a string"},
      {"{\"ip\": \"\xff\"}", "not JSON"},  // not UTF-8
  };
  for (const auto& c : cases) {
    try {
      // The constructor does the parsing, so a bad description never leaves a half-filled record
      // behind.
      DiscoveryServiceInfo record(c.data);
      ADD_FAILURE() << "accepted: " << c.data;
    } catch (const ServiceInfoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.data;
    }
  }
}

}  // namespace
