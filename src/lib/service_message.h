#pragma once

#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Json = nlohmann::ordered_json;

// Status query types.
inline constexpr const char* QUERY_HTTP = "1";
inline constexpr const char* QUERY_RABBITMQ = "2";

// A received value that is no message of the catalogue: no "cmd", an unknown "cmd",
// "args" that is not an object, or not a JSON object at all.
class UnsupportedMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required member is missing; the text is its name in single quotes ('args').
class MissingMemberError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A message of the command channel. Each class fixes its command name, version and
// field list; every object carries the terminal's CMDB identifier and one value per
// field: a text, null, or what a terminal sent (kept as it came, so a numeric code 0
// is never the text "0").
class ServiceMessageAbstract {
 public:
  virtual ~ServiceMessageAbstract() = default;

  virtual std::string_view class_name() const = 0;
  virtual std::string_view cmd() const = 0;
  virtual int cmd_version() const = 0;
  virtual std::span<const std::string_view> fields() const = 0;

  // The field's value; null for a field the message does not have.
  const Json& value(std::string_view field) const;

  // {"cmd": …, "cmd_version": …, "cmdbid": …, "args": {fields in order}}, one line, ASCII.
  std::string json() const;
  // "ServiceMessageQueryStatus: {'type': '1'}"
  std::string text() const;

  std::string cmdb_id;

 protected:
  void assign(std::string cmdb, const std::vector<std::pair<std::string, Json>>& named);

 private:
  std::map<std::string, Json, std::less<>> _values;
};

template <class Message>
class ServiceMessage : public ServiceMessageAbstract {
 public:
  // Named values that name no field of the class are ignored.
  explicit ServiceMessage(std::string cmdb = "",
                          const std::vector<std::pair<std::string, Json>>& named = {}) {
    assign(std::move(cmdb), named);
  }

  std::string_view class_name() const override { return Message::NAME; }
  std::string_view cmd() const override { return Message::CMD; }
  int cmd_version() const override { return Message::CMD_VERSION; }
  std::span<const std::string_view> fields() const override { return Message::FIELDS; }
};

// The catalogue: twelve commands to the terminal and its answer, "result".

struct ServiceMessagePing : ServiceMessage<ServiceMessagePing> {
  static constexpr std::string_view NAME = "ServiceMessagePing";
  static constexpr std::string_view CMD = "ping";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageConfig : ServiceMessage<ServiceMessageConfig> {
  static constexpr std::string_view NAME = "ServiceMessageConfig";
  static constexpr std::string_view CMD = "config";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageReset : ServiceMessage<ServiceMessageReset> {
  static constexpr std::string_view NAME = "ServiceMessageReset";
  static constexpr std::string_view CMD = "reset";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageReboot : ServiceMessage<ServiceMessageReboot> {
  static constexpr std::string_view NAME = "ServiceMessageReboot";
  static constexpr std::string_view CMD = "reboot";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageQuit : ServiceMessage<ServiceMessageQuit> {
  static constexpr std::string_view NAME = "ServiceMessageQuit";
  static constexpr std::string_view CMD = "quit";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageUpdate : ServiceMessage<ServiceMessageUpdate> {
  static constexpr std::string_view NAME = "ServiceMessageUpdate";
  static constexpr std::string_view CMD = "update";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 1> FIELDS{"url"};
  using ServiceMessage::ServiceMessage;
  const Json& url() const { return value("url"); }
};

struct ServiceMessageSetting : ServiceMessage<ServiceMessageSetting> {
  static constexpr std::string_view NAME = "ServiceMessageSetting";
  static constexpr std::string_view CMD = "setting";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageBack : ServiceMessage<ServiceMessageBack> {
  static constexpr std::string_view NAME = "ServiceMessageBack";
  static constexpr std::string_view CMD = "back";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageAdb : ServiceMessage<ServiceMessageAdb> {
  static constexpr std::string_view NAME = "ServiceMessageAdb";
  static constexpr std::string_view CMD = "adb";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageReload : ServiceMessage<ServiceMessageReload> {
  static constexpr std::string_view NAME = "ServiceMessageReload";
  static constexpr std::string_view CMD = "reload";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 0> FIELDS{};
  using ServiceMessage::ServiceMessage;
};

struct ServiceMessageLaunchPage : ServiceMessage<ServiceMessageLaunchPage> {
  static constexpr std::string_view NAME = "ServiceMessageLaunchPage";
  static constexpr std::string_view CMD = "amstart";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 1> FIELDS{"intent"};
  using ServiceMessage::ServiceMessage;
  const Json& intent() const { return value("intent"); }
};

struct ServiceMessageQueryStatus : ServiceMessage<ServiceMessageQueryStatus> {
  static constexpr std::string_view NAME = "ServiceMessageQueryStatus";
  static constexpr std::string_view CMD = "query_status";
  static constexpr int CMD_VERSION = 202006;
  static constexpr std::array<std::string_view, 1> FIELDS{"type"};
  using ServiceMessage::ServiceMessage;
  const Json& type() const { return value("type"); }
};

struct ServiceMessageResult : ServiceMessage<ServiceMessageResult> {
  static constexpr std::string_view NAME = "ServiceMessageResult";
  static constexpr std::string_view CMD = "result";
  static constexpr int CMD_VERSION = 201708;
  static constexpr std::array<std::string_view, 3> FIELDS{"response", "code", "reason"};
  using ServiceMessage::ServiceMessage;
  const Json& response() const { return value("response"); }
  const Json& code() const { return value("code"); }
  const Json& reason() const { return value("reason"); }
};

// The message of the catalogue class whose cmd equals data["cmd"] exactly, with the
// members of data["args"] as its values ("cmdb_id" sets cmdb_id). Throws
// UnsupportedMessageError or MissingMemberError.
std::unique_ptr<ServiceMessageAbstract> create_message(const Json& data);

// The message in a payload of type 1: UTF-8 text, JSON, a message of the catalogue.
// Throws UnsupportedMessageError, MissingMemberError or std::runtime_error (not UTF-8,
// not JSON) with the reason.
std::unique_ptr<ServiceMessageAbstract> decode_payload(std::span<const std::uint8_t> payload);
