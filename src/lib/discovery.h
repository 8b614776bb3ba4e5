#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

// A TXT description that gives no record: not JSON, not an object, a member missing
// or of another type than the record needs.
class ServiceInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The workstation has no IPv4 address other than 127.0.0.1, so it has no identity.
class NoLocalAddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fresh identifier for this workstation: the first 16 hex digits of the MD5 of a new
// version 1 UUID's canonical text.
std::string make_local_identifier();

// The record of one end of the command channel: a terminal, made from its TXT
// description, or the workstation itself (the local identity). A plain value: only
// the constructor sets the fields.
class DiscoveryServiceInfo {
 public:
  static constexpr int LOCAL_PORT = 8800;

  struct Fields {
    std::string ip;
    int port = 0;
    std::string school_id;
    std::string cmdb_id;
    std::string version;
    std::string device;
    std::string uuid;
  };

  // The local identity: the first local IPv4 address other than 127.0.0.1, port 8800
  // and a fresh identifier. Throws NoLocalAddressError.
  DiscoveryServiceInfo();
  // A terminal from its TXT description (a JSON object with "ip", "port" (a whole
  // number), "school_id", "cmdb_id", "version", "device" and "uuid" (texts); other
  // members are ignored). Throws ServiceInfoError naming what is wrong.
  explicit DiscoveryServiceInfo(const std::string& data);
  explicit DiscoveryServiceInfo(Fields fields) : _fields(std::move(fields)) {}

  const std::string& ip() const { return _fields.ip; }
  int port() const { return _fields.port; }
  const std::string& school_id() const { return _fields.school_id; }
  const std::string& cmdb_id() const { return _fields.cmdb_id; }
  const std::string& version() const { return _fields.version; }
  const std::string& device() const { return _fields.device; }
  const std::string& uuid() const { return _fields.uuid; }

  // "version=… school=…/cmdb=… ip=…/port=… device=… uuid=…": the device list's entry.
  std::string text() const;
  // One-line ASCII JSON for logs; the identifiers stand under "schoolId" and "cmdbId".
  std::string json() const;

  friend bool operator==(const DiscoveryServiceInfo&, const DiscoveryServiceInfo&) = default;

 private:
  Fields _fields;
};

inline std::ostream& operator<<(std::ostream& out, const DiscoveryServiceInfo& info) {
  return out << info.text();
}
