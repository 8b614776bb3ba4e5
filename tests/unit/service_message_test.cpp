/*
 * Checks both directions of the service messages: objects turned into wire JSON and log text, and
 * received JSON turned back into objects. A message is built from a CMDB ID and named values, and
 * json() gives the payload that pack_frame wraps. In the other direction create_message picks the
 * class by "cmd" and takes the values from "args". Input it cannot use ends in one of two
 * exception types, which the last test tells apart.
 */
#include "lib/service_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/udp_transport.h"

namespace {

using ::testing::HasSubstr;

TEST(ServiceMessage, WireAndTextFormsOfTheWorkedExamples) {
  const ServiceMessageQueryStatus query("5001", {{"type", QUERY_HTTP}});
  const std::string json = query.json();
  EXPECT_EQ(
      json,
      R"({"cmd": "query_status", "cmd_version": 202006, "cmdbid": "5001", "args": {"type": "1"}})");
  // The exact size matters because the payload is framed as bytes: the frame below adds 34 to
  // these 87, which makes 121.
  EXPECT_EQ(json.size(), 87u);
  const auto frame =
      pack_frame(1, "0123456789abcdef", "fedcba9876543210",
                 std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  EXPECT_EQ(frame.size(), 121u);
  // The text form follows Python's way of printing a dictionary, with single quotes, and with None
  // where the JSON has null.
  EXPECT_EQ(query.text(), "ServiceMessageQueryStatus: {'type': '1'}");

  const ServiceMessagePing ping;
  EXPECT_EQ(ping.json(), R"({"cmd": "ping", "cmd_version": 201708, "cmdbid": "", "args": {}})");
  EXPECT_EQ(ping.text(), "ServiceMessagePing: {}");

  // values not given are null; named values that name no field are ignored
  const ServiceMessageResult result("", {{"code", "0"}, {"colour", "red"}});
  // The class fixes the fields and their order: "code" was the only known value given, yet it
  // stands between the two nulls.
  EXPECT_EQ(
      result.json(),
      R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "", "args": {"response": null, "code": "0", "reason": null}})");
  EXPECT_EQ(result.text(), "ServiceMessageResult: {'response': None, 'code': '0', 'reason': None}");

  const ServiceMessageQueryStatus chinese("学校-01", {{"type", QUERY_RABBITMQ}});
  // Characters outside ASCII are escaped, so the JSON on the wire is plain ASCII.
  EXPECT_THAT(chinese.json(), HasSubstr(R"("cmdbid": "\u5b66\u6821-01")"));
}

TEST(ServiceMessage, EveryClassOfTheCatalogueRoundTrips) {
  const std::vector<std::pair<std::string, int>> catalogue = {
      {"ping", 201708},  {"config", 201708}, {"reset", 201708},   {"reboot", 201708},
      {"quit", 201708},  {"update", 201708}, {"setting", 201708}, {"back", 201708},
      {"adb", 201708},   {"reload", 201708}, {"amstart", 201708}, {"query_status", 202006},
      {"result", 201708}};
  for (const auto& [cmd, version] : catalogue) {
    // The input carries no version, so the one checked below comes from the class that was chosen.
    const auto msg = create_message(Json::parse(R"({"cmd": ")" + cmd + R"(", "args": {}})"));
    EXPECT_EQ(msg->cmd(), cmd);
    EXPECT_EQ(msg->cmd_version(), version);
    // Parsing a message's own JSON and writing it again must give the same text, null values
    // included.
    EXPECT_EQ(create_message(Json::parse(msg->json()))->json(), msg->json());
  }
}

TEST(ServiceMessage, CreateMessageFromReceivedJson) {
  const auto full = create_message(Json::parse(
      R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "5001", "args": {"response": "", "code": "0", "reason": "ok"}})"));
  // A cast to a reference throws std::bad_cast if create_message chose another class, so the test
  // cannot go on with a wrong object.
  const auto& result = dynamic_cast<const ServiceMessageResult&>(*full);
  EXPECT_EQ(result.code(), "0");
  EXPECT_EQ(result.reason(), "ok");
  EXPECT_EQ(result.response(), "");
  EXPECT_EQ(result.cmdb_id, "") << "the top-level cmdbid is not read";

  const auto empty = create_message(Json::parse(R"({"cmd": "result", "args": {}})"));
  // A field that was not sent is null, which is different from the empty response sent above.
  EXPECT_TRUE(empty->value("response").is_null());
  EXPECT_TRUE(empty->value("code").is_null());
  EXPECT_TRUE(empty->value("reason").is_null());

  const auto query = create_message(Json::parse(
      R"({"cmd": "query_status", "args": {"type": "2", "cmdb_id": "5001", "colour": "red"}})"));
  EXPECT_EQ(query->text(), "ServiceMessageQueryStatus: {'type': '2'}");
  // The identifier is taken from "cmdb_id" inside "args". It goes into the member of that name and
  // does not show up among the message's own values.
  EXPECT_EQ(query->cmdb_id, "5001");

  // values of "args" are kept as they came: a numeric code is not the text "0"
  const auto numeric =
      create_message(Json::parse(R"({"cmd": "result", "args": {"code": 0, "reason": ["a"]}})"));
  EXPECT_EQ(numeric->value("code"), Json(0));
  EXPECT_NE(numeric->value("code"), Json("0"));
  EXPECT_TRUE(numeric->value("reason").is_array());
}

TEST(ServiceMessage, CreateMessageFailuresOfBothKinds) {
  struct Case {
    std::string data;
    bool unsupported;  // else a missing member
    std::string text;
  };
  // Only an absent "args" counts as a missing member. Commands are compared with their case, so
  // "Result" is unknown although "result" exists, and a document that is no object has no "cmd" at
  // all.
  const Case cases[] = {
      {R"({"cmd": "result"})", false, "'args'"},
      {R"({"cmd": "play", "args": {}})", true, "Unsupported cmd: play"},
      {R"({"cmd": "Result", "args": {}})", true, "Unsupported cmd: Result"},
      {R"({"cmd": 7, "args": {}})", true, "Unsupported cmd: 7"},
      {R"({"args": {}})", true, "cmd Not Found"},
      {R"(["cmd"])", true, "cmd Not Found"},
      {"5", true, "cmd Not Found"},
      {R"({"cmd": "ping", "args": "x"})", true, ""},
  };
  for (const auto& c : cases) {
    try {
      create_message(Json::parse(c.data));
      ADD_FAILURE() << "accepted " << c.data;
    } catch (const UnsupportedMessageError& e) {
      // Which handler ran tells the kind of failure, so each one checks the flag against its own
      // type.
      EXPECT_TRUE(c.unsupported) << c.data;
      EXPECT_THAT(e.what(), HasSubstr(c.text)) << c.data;
    } catch (const MissingMemberError& e) {
      EXPECT_FALSE(c.unsupported) << c.data;
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

}  // namespace
