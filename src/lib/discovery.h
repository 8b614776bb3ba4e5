#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "throttled_count.h"

namespace mdns {
class Resolver;
class ServiceBrowser;
enum class ServiceStateChange;
}  // namespace mdns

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
  // How the terminal was found: by multicast discovery, by a scan of the address ranges
  // (a direct query or ADB), or both.
  static constexpr unsigned FOUND_BY_MULTICAST = 1;
  static constexpr unsigned FOUND_BY_SCAN = 2;

  struct Fields {
    std::string ip;
    int port = 0;
    std::string school_id;
    std::string cmdb_id;
    std::string version;
    std::string device;
    std::string uuid;

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // The local identity: the first local IPv4 address other than 127.0.0.1, port 8800
  // and a fresh identifier. Throws NoLocalAddressError.
  DiscoveryServiceInfo();
  // A terminal from its TXT description (a JSON object with "ip", "port" (a whole
  // number), "school_id", "cmdb_id", "version", "device" and "uuid" (texts); other
  // members are ignored). Throws ServiceInfoError naming what is wrong.
  explicit DiscoveryServiceInfo(const std::string& data);
  explicit DiscoveryServiceInfo(Fields fields);

  const std::string& ip() const { return _fields.ip; }
  int port() const { return _fields.port; }
  const std::string& school_id() const { return _fields.school_id; }
  const std::string& cmdb_id() const { return _fields.cmdb_id; }
  const std::string& version() const { return _fields.version; }
  const std::string& device() const { return _fields.device; }
  const std::string& uuid() const { return _fields.uuid; }
  const Fields& fields() const { return _fields; }
  // Not part of the TXT description: how the terminal was found, and the serial number
  // ADB gave if a scan asked it.
  unsigned found_by() const { return _found_by; }
  const std::string& serial() const { return _serial; }
  // The same record, found as `found_by` says; with the serial number `serial`.
  DiscoveryServiceInfo found(unsigned found_by) const;
  DiscoveryServiceInfo with_serial(std::string serial) const;

  // "version=… school=…/cmdb=… ip=…/port=… device=… uuid=…": the device list's entry.
  std::string text() const;
  // One-line ASCII JSON for logs; the identifiers stand under "schoolId" and "cmdbId".
  const std::string& json() const { return _json; }

  friend bool operator==(const DiscoveryServiceInfo&, const DiscoveryServiceInfo&) = default;

 private:
  Fields _fields;
  unsigned _found_by = FOUND_BY_MULTICAST;
  std::string _serial;
  std::string _json;  // made once: the agent logs every record on every arrival
};

// The record a service instance's TXT strings describe in their "devov" property. None
// when there is no such property, or when it is unusable: then `problem` says why.
std::optional<DiscoveryServiceInfo> record_from_txt(const std::vector<std::string>& txt,
                                                    std::string& problem);

inline std::ostream& operator<<(std::ostream& out, const DiscoveryServiceInfo& info) {
  return out << info.text();
}

// The announced terminals: identifier -> record, in the order identifiers were first
// entered. A new record under a present identifier keeps its place. Every change makes a
// new table from a copy of the last (readers hold snapshots), so a copy costs two
// allocations whatever its size: identifiers are views of the records' own, and the
// index is a sorted array of them.
class ServiceTable {
 public:
  struct Entry {
    std::string_view uuid;  // info->uuid()
    std::shared_ptr<const DiscoveryServiceInfo> info;
  };

  std::size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  auto begin() const { return _entries.begin(); }
  auto end() const { return _entries.end(); }
  // Shared, so a record stays valid for whoever holds it, whatever the table does later.
  std::shared_ptr<const DiscoveryServiceInfo> find(const std::string& uuid) const;

  void put(DiscoveryServiceInfo info);
  bool erase(const std::string& uuid);

  // "{'<uuid>': <JSON form>, ...}", the table line of the log.
  std::string text() const;
  // The same, appended to `out`.
  void append_text(std::string& out) const;

 private:
  using IndexEntry = std::pair<std::string_view, std::size_t>;  // uuid -> place in _entries
  // The index entry of `uuid`, or where it would go.
  std::vector<IndexEntry>::const_iterator lower_bound(std::string_view uuid) const;

  std::vector<Entry> _entries;
  std::vector<IndexEntry> _index;  // sorted by identifier
};

// A consistent view of the table at one moment; later changes make new tables.
using ServiceTableSnapshot = std::shared_ptr<const ServiceTable>;

// Finds the campus terminals that announce "_rovirova._udp.local." with their record in
// the TXT property "devov", keeps the table of those present and tells the registered
// callbacks of every arrival ("add"), departure ("del") and replacement ("replace": the
// full record `uuid` took the place of the ADB-only row of its address, adb_key(address),
// the same terminal told once). Changes are handled on the
// browser's thread; readers on other threads get snapshots.
class DiscoveryUserAgent {
 public:
  static constexpr const char* SERVICE_TYPE = "_rovirova._udp.local.";

  using Callback = std::function<void(const std::string& event, const std::string& uuid,
                                      const ServiceTableSnapshot& services)>;

  // Starts browsing at once, on the browser's own thread.
  DiscoveryUserAgent();
  // An agent whose changes are fed by hand (tests).
  struct WithoutBrowser {};
  explicit DiscoveryUserAgent(WithoutBrowser);
  ~DiscoveryUserAgent();
  DiscoveryUserAgent(const DiscoveryUserAgent&) = delete;
  DiscoveryUserAgent& operator=(const DiscoveryUserAgent&) = delete;

  void on_service_state_change(mdns::Resolver& zeroconf, const std::string& service_type,
                               const std::string& name, mdns::ServiceStateChange state_change);

  // One callback per owner: adding again for the same owner changes nothing.
  void add_callback(const void* owner, Callback cb);
  // Removes the owner's callback; once it returns, that callback is not running and is
  // never called again (unless called from within a callback, which cannot wait).
  void del_callback(const void* owner);

  ServiceTableSnapshot get_services() const;

  // A scan of the address ranges found `record` (found_by FOUND_BY_SCAN; any thread): a
  // full record, or one that only ADB answered for (keyed adb_key(address)). A terminal
  // also announced by multicast stays one row; a full record replaces the ADB-only row
  // of its address; an ADB-only finding at the address of a full record counts for it.
  // A full record whose identifier is listed at another address is refused (logged at
  // most once a minute): it does not move that row.
  void scan_found(const DiscoveryServiceInfo& record);
  // A complete scan round has ended; `answered` are the addresses (dotted) that answered
  // in it. A terminal held by the scan alone that missed two complete rounds in a row
  // leaves, as after a goodbye.
  void scan_round_ended(const std::vector<std::string>& answered);
  static std::string adb_key(const std::string& address) { return "adb:" + address; }
  // Whether the terminal held by the key `uuid` is listed in `services`: its row, or for
  // an ADB-only row, the full record that took its place (a record at its address).
  static bool listed(const ServiceTable& services, const std::string& uuid);

  // Browsing goes on until the agent is destroyed.
  void close() {}

  void _call_callback(const std::string& event, const std::string& uuid);

 private:
  void on_added(mdns::Resolver& zeroconf, const std::string& service_type, const std::string& name);
  void on_removed(const std::string& name);
  // With _lock held: the table's row of `uuid` made anew from what each way found; the
  // event it makes ("add", "del" or none).
  std::string publish(ServiceTable& table, const std::string& uuid) const;
  // With _lock held: the identifier of the full record at `address`, if one is held.
  std::string full_record_at(const std::string& address) const;
  // With _lock held: the address `uuid` is listed at, if it is.
  std::string address_of(const std::string& uuid) const;

  struct Scanned {
    std::shared_ptr<const DiscoveryServiceInfo> record;
    int silent_rounds = 0;
  };

  mutable std::mutex _lock;  // guards _services, _multicast, _scanned and _callbacks
  ServiceTableSnapshot _services;
  std::unordered_map<std::string, std::shared_ptr<const DiscoveryServiceInfo>> _multicast;
  std::unordered_map<std::string, Scanned> _scanned;
  std::vector<std::pair<const void*, Callback>> _callbacks;
  ThrottledCount _foreign_identifiers;  // scan answers naming a terminal listed elsewhere
  std::mutex _calling;  // held while callbacks run, so del_callback can wait for them
  std::unique_ptr<mdns::ServiceBrowser> _browser;
};
