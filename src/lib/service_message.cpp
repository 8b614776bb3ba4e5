#include "service_message.h"

#include <functional>

#include "json_text.h"
#include "utf8.h"

const Json& ServiceMessageAbstract::value(std::string_view field) const {
  static const Json null;
  const auto it = _values.find(field);
  return it == _values.end() ? null : it->second;
}

void ServiceMessageAbstract::assign(std::string cmdb,
                                    const std::vector<std::pair<std::string, Json>>& named) {
  cmdb_id = std::move(cmdb);
  for (const auto& [name, value] : named) {
    for (const auto field : fields()) {
      if (field == name) {
        _values[name] = value;
      }
    }
  }
}

std::string ServiceMessageAbstract::json() const {
  Json object;
  object["cmd"] = std::string(cmd());
  object["cmd_version"] = cmd_version();
  object["cmdbid"] = cmdb_id;
  Json args = Json::object();
  for (const auto field : fields()) {
    args[std::string(field)] = value(field);
  }
  object["args"] = std::move(args);
  return json_text::dump(object);
}

namespace {

// Python's repr of a text: single quotes, backslash and single quote escaped.
std::string quoted(const Json& value) {
  if (value.is_null()) {
    return "None";
  }
  if (!value.is_string()) {
    return json_text::dump(value);
  }
  std::string out = "'";
  for (const char c : value.get_ref<const std::string&>()) {
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string ServiceMessageAbstract::text() const {
  std::string out(class_name());
  out += ": {";
  bool first = true;
  for (const auto field : fields()) {
    if (!first) {
      out += ", ";
    }
    first = false;
    out += "'";
    out += field;
    out += "': ";
    out += quoted(value(field));
  }
  return out + "}";
}

namespace {

using Factory = std::function<std::unique_ptr<ServiceMessageAbstract>(
    std::string, const std::vector<std::pair<std::string, Json>>&)>;

template <class Message>
std::pair<std::string_view, Factory> entry() {
  return {Message::CMD,
          [](std::string cmdb, const std::vector<std::pair<std::string, Json>>& named) {
            return std::make_unique<Message>(std::move(cmdb), named);
          }};
}

const std::map<std::string_view, Factory>& catalogue() {
  static const std::map<std::string_view, Factory> classes{
      entry<ServiceMessagePing>(),       entry<ServiceMessageConfig>(),
      entry<ServiceMessageReset>(),      entry<ServiceMessageReboot>(),
      entry<ServiceMessageQuit>(),       entry<ServiceMessageUpdate>(),
      entry<ServiceMessageSetting>(),    entry<ServiceMessageBack>(),
      entry<ServiceMessageAdb>(),        entry<ServiceMessageReload>(),
      entry<ServiceMessageLaunchPage>(), entry<ServiceMessageQueryStatus>(),
      entry<ServiceMessageResult>(),
  };
  return classes;
}

}  // namespace

std::unique_ptr<ServiceMessageAbstract> create_message(const Json& data) {
  if (!data.is_object() || !data.contains("cmd")) {
    throw UnsupportedMessageError("cmd Not Found");
  }
  const Json& cmd = data["cmd"];
  const auto& classes = catalogue();
  const auto found =
      cmd.is_string() ? classes.find(cmd.get_ref<const std::string&>()) : classes.end();
  if (found == classes.end()) {
    throw UnsupportedMessageError(
        "Unsupported cmd: " + (cmd.is_string() ? cmd.get<std::string>() : json_text::dump(cmd)));
  }
  if (!data.contains("args")) {
    throw MissingMemberError("'args'");
  }
  const Json& args = data["args"];
  if (!args.is_object()) {
    throw UnsupportedMessageError("args is not an object");
  }
  std::string cmdb;
  std::vector<std::pair<std::string, Json>> named;
  for (const auto& [key, value] : args.items()) {
    if (key == "cmdb_id") {
      // the CMDB identifier is a text; anything else leaves it empty
      if (value.is_string()) {
        cmdb = value.get<std::string>();
      }
    } else {
      named.emplace_back(key, value);
    }
  }
  return found->second(std::move(cmdb), named);
}

std::unique_ptr<ServiceMessageAbstract> decode_payload(std::span<const std::uint8_t> payload) {
  const std::string text(payload.begin(), payload.end());
  if (!utf8::is_valid(text)) {
    throw std::runtime_error("payload is not valid UTF-8");
  }
  Json data;
  try {
    data = Json::parse(text);
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
  return create_message(data);
}
