#include "discovery.h"

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "local_address.h"
#include "md5.h"
#include "uuid.h"

namespace {

using Json = nlohmann::json;

const Json& member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) {
    throw ServiceInfoError(std::string("member \"") + name + "\" is missing");
  }
  return *it;
}

std::string text_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_string()) {
    throw ServiceInfoError(std::string("member \"") + name + "\" is " + value.type_name() +
                           ", not a string");
  }
  return value.get<std::string>();
}

int port_member(const Json& object, const char* name) {
  const Json& value = member(object, name);
  if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
      value.get<std::int64_t>() > INT32_MAX) {
    throw ServiceInfoError(std::string("member \"") + name + "\" is " +
                           (value.is_number() ? std::string("not a whole number")
                                              : std::string(value.type_name()) + ", not a number"));
  }
  return value.get<int>();
}

DiscoveryServiceInfo::Fields parse_description(const std::string& data) {
  Json object;
  try {
    object = Json::parse(data);
  } catch (const Json::exception& e) {
    throw ServiceInfoError(std::string("not JSON: ") + e.what());
  }
  if (!object.is_object()) {
    throw ServiceInfoError(std::string("not a JSON object but ") + object.type_name());
  }
  DiscoveryServiceInfo::Fields fields;
  fields.ip = text_member(object, "ip");
  fields.port = port_member(object, "port");
  fields.school_id = text_member(object, "school_id");
  fields.cmdb_id = text_member(object, "cmdb_id");
  fields.version = text_member(object, "version");
  fields.device = text_member(object, "device");
  fields.uuid = text_member(object, "uuid");
  return fields;
}

DiscoveryServiceInfo::Fields local_identity() {
  const auto addresses = get_local_ipv4_address();
  if (addresses.empty()) {
    throw NoLocalAddressError("no IPv4 address other than 127.0.0.1");
  }
  DiscoveryServiceInfo::Fields fields;
  fields.ip = addresses.front();
  fields.port = DiscoveryServiceInfo::LOCAL_PORT;
  fields.uuid = make_local_identifier();
  return fields;
}

}  // namespace

std::string make_local_identifier() {
  return md5_hex(make_uuid1()).substr(0, 16);
}

DiscoveryServiceInfo::DiscoveryServiceInfo() : _fields(local_identity()) {}

DiscoveryServiceInfo::DiscoveryServiceInfo(const std::string& data)
    : _fields(parse_description(data)) {}

std::string DiscoveryServiceInfo::text() const {
  return "version=" + _fields.version + " school=" + _fields.school_id +
         "/cmdb=" + _fields.cmdb_id + " ip=" + _fields.ip +
         "/port=" + std::to_string(_fields.port) + " device=" + _fields.device +
         " uuid=" + _fields.uuid;
}

std::string DiscoveryServiceInfo::json() const {
  nlohmann::ordered_json object;
  object["ip"] = _fields.ip;
  object["port"] = _fields.port;
  object["schoolId"] = _fields.school_id;
  object["cmdbId"] = _fields.cmdb_id;
  object["version"] = _fields.version;
  object["device"] = _fields.device;
  object["uuid"] = _fields.uuid;
  return json_text::dump(object);
}
