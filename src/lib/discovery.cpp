/*
 * Keeps the table of terminals found by mDNS announcements and by scans, and tells registered
 * callbacks what changed. The two sources are held apart in _multicast and _scanned, and publish()
 * merges them into one row per identifier and names the event. A change copies the current
 * ServiceTable, edits the copy and swaps the shared pointer under _lock, so a snapshot handed out
 * earlier stays as it was. Callbacks run after _lock is released, one round at a time under
 * _calling.
 */
#include "discovery.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "json_text.h"
#include "local_address.h"
#include "logger.h"
#include "md5.h"
#include "mdns/service_browser.h"
#include "printable.h"
#include "utf8.h"
#include "uuid.h"

namespace {

using Json = nlohmann::json;

// Reports a missing member as ServiceInfoError, the one type record_from_txt() catches. The
// reference points into `object` and lives no longer than it does.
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

// The value is checked as 64 bits wide before it is narrowed: 3000000000 is refused instead of
// wrapping. A fraction such as 8080.0 is refused too, since JSON holds it as a floating-point
// number.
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

// All seven members are required and the first one missing or of the wrong type ends the parse;
// further members are ignored. The library's parse error is turned into ServiceInfoError as well.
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

// Describes this machine by its first listed address. The school, CMDB ID, version and device are
// left at their defaults.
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

// Has three outcomes: a record; nothing with `problem` untouched, when there is no "devov" key and
// the service is simply not one of ours; or nothing with `problem` set. on_added() tells the last
// two apart by whether `problem` is empty.
std::optional<DiscoveryServiceInfo> record_from_txt(const std::vector<std::string>& txt,
                                                    std::string& problem) {
  mdns::ServiceInfo info;
  info.txt = txt;
  const auto properties = info.properties();
  const auto devov = properties.find("devov");
  if (devov == properties.end())
    return std::nullopt;
  if (!devov->second) {
    problem = "\"devov\" has no value";
  } else if (!utf8::is_valid(*devov->second)) {
    problem = "\"devov\" is not valid UTF-8";
  } else {
    try {
      return DiscoveryServiceInfo(*devov->second);
    } catch (const ServiceInfoError& e) {
      problem = e.what();
    }
  }
  return std::nullopt;
}

// Takes the first 16 of the 32 hexadecimal digits of the MD5 digest.
std::string make_local_identifier() {
  return md5_hex(make_uuid1()).substr(0, 16);
}

DiscoveryServiceInfo::DiscoveryServiceInfo() : DiscoveryServiceInfo(local_identity()) {}

DiscoveryServiceInfo::DiscoveryServiceInfo(const std::string& data)
    : DiscoveryServiceInfo(parse_description(data)) {}

// Both public constructors end here, and the JSON text is made once so that the table's log line
// can reuse it. ordered_json keeps the members in the order they are set. The keys schoolId and
// cmdbId differ from the school_id and cmdb_id that parse_description() reads, so this text cannot
// be parsed back into a record.
DiscoveryServiceInfo::DiscoveryServiceInfo(Fields fields) : _fields(std::move(fields)) {
  nlohmann::ordered_json object;
  object["ip"] = _fields.ip;
  object["port"] = _fields.port;
  object["schoolId"] = _fields.school_id;
  object["cmdbId"] = _fields.cmdb_id;
  object["version"] = _fields.version;
  object["device"] = _fields.device;
  object["uuid"] = _fields.uuid;
  _json = json_text::dump(object);
}

// Returns a changed copy, because records are shared between table snapshots and must not change.
// The JSON text is copied as it stands, so neither the source flags nor the serial show in it.
DiscoveryServiceInfo DiscoveryServiceInfo::found(unsigned found_by) const {
  DiscoveryServiceInfo copy = *this;
  copy._found_by = found_by;
  return copy;
}

DiscoveryServiceInfo DiscoveryServiceInfo::with_serial(std::string serial) const {
  DiscoveryServiceInfo copy = *this;
  copy._serial = std::move(serial);
  return copy;
}

std::string DiscoveryServiceInfo::text() const {
  return "version=" + _fields.version + " school=" + _fields.school_id +
         "/cmdb=" + _fields.cmdb_id + " ip=" + _fields.ip +
         "/port=" + std::to_string(_fields.port) + " device=" + _fields.device +
         " uuid=" + _fields.uuid;
}

// _index is sorted by identifier and maps each one to its position in _entries, which keeps the
// order of arrival. The result is the first key not less than `uuid`, so callers still have to
// compare it for equality.
std::vector<ServiceTable::IndexEntry>::const_iterator ServiceTable::lower_bound(
    std::string_view uuid) const {
  return std::lower_bound(
      _index.begin(), _index.end(), uuid,
      [](const IndexEntry& entry, std::string_view key) { return entry.first < key; });
}

std::shared_ptr<const DiscoveryServiceInfo> ServiceTable::find(const std::string& uuid) const {
  const auto it = lower_bound(uuid);
  return it == _index.end() || it->first != uuid ? nullptr : _entries[it->second].info;
}

// The index key and the entry's identifier are views into the shared record, so the record is
// created first and the entry keeps it alive. Moving the shared pointer does not move the record,
// and the views stay valid. A known identifier keeps its position in the table.
void ServiceTable::put(DiscoveryServiceInfo info) {
  auto shared = std::make_shared<const DiscoveryServiceInfo>(std::move(info));
  const std::string_view uuid = shared->uuid();
  const auto at = _index.begin() + (lower_bound(uuid) - _index.cbegin());
  if (at != _index.end() && at->first == uuid) {
    // the key and the entry's identifier view the record they replace: they move along
    at->first = uuid;
    _entries[at->second] = Entry{uuid, std::move(shared)};
    return;
  }
  // The size before push_back is the position the new entry will get.
  _index.insert(at, IndexEntry{uuid, _entries.size()});
  _entries.push_back(Entry{uuid, std::move(shared)});
}

bool ServiceTable::erase(const std::string& uuid) {
  const auto it = lower_bound(uuid);
  if (it == _index.end() || it->first != uuid) {
    return false;
  }
  // Read before the index entry is erased, which invalidates the iterator.
  const std::size_t position = it->second;
  _index.erase(it);
  _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(position));
  // Entries behind the erased one move up by one: with position 1 gone, the key that pointed to 2
  // now points to 1.
  for (auto& entry : _index) {
    if (entry.second > position)
      --entry.second;
  }
  return true;
}

std::string ServiceTable::text() const {
  std::string line;
  append_text(line);
  return line;
}

void ServiceTable::append_text(std::string& line) const {
  // Two braces, and for each entry two quotes, a colon, a space and the ", " separator, six
  // characters in all. The last entry has no separator, so the estimate is two too high for a
  // table that is not empty.
  std::size_t size = 2;
  for (const auto& entry : _entries)
    size += entry.uuid.size() + entry.info->json().size() + 6;
  line.reserve(line.size() + size);
  line += '{';
  for (std::size_t i = 0; i < _entries.size(); ++i) {
    if (i > 0) {
      line += ", ";
    }
    line += '\'';
    line += _entries[i].uuid;
    line += "': ";
    line += _entries[i].info->json();
  }
  line += '}';
}

namespace {

// Set while the current thread is running callbacks, so that del_callback() called from inside one
// does not wait for its own thread.
thread_local bool calling_callbacks = false;

// The table's line, made in a buffer of the calling thread that keeps its memory from
// line to line: with a thousand terminals it is 170 KB, written at every arrival.
void log_table(const ServiceTable& table) {
  thread_local std::string line;
  line.clear();
  table.append_text(line);
  logger.info(line);
}

}  // namespace

// Starts with an empty table, so that get_services() and the table copies have one to work on from
// the start.
DiscoveryUserAgent::DiscoveryUserAgent(WithoutBrowser)
    : _services(std::make_shared<const ServiceTable>()) {}

// The delegated constructor has finished with the members before the browser exists, since the
// browser's handler uses them through `this`.
DiscoveryUserAgent::DiscoveryUserAgent() : DiscoveryUserAgent(WithoutBrowser{}) {
  _browser = std::make_unique<mdns::ServiceBrowser>(
      SERVICE_TYPE, std::vector<mdns::ChangeHandler>{
                        [this](mdns::Resolver& zeroconf, const std::string& type,
                               const std::string& name, mdns::ServiceStateChange change) {
                          on_service_state_change(zeroconf, type, name, change);
                        }});
}

DiscoveryUserAgent::~DiscoveryUserAgent() {
  // The handler captures `this`, so the browser goes while the members it uses still exist.
  _browser.reset();
}

void DiscoveryUserAgent::on_service_state_change(mdns::Resolver& zeroconf,
                                                 const std::string& service_type,
                                                 const std::string& name,
                                                 mdns::ServiceStateChange state_change) {
  switch (state_change) {
    case mdns::ServiceStateChange::Added:
      on_added(zeroconf, service_type, name);
      break;
    case mdns::ServiceStateChange::Removed:
      on_removed(name);
      break;
    default:
      break;
  }
}

void DiscoveryUserAgent::on_added(mdns::Resolver& zeroconf, const std::string& service_type,
                                  const std::string& name) {
  logger.info("Service " + printable(name) + " Added");
  // Resolved before _lock is taken, so that readers of the table do not wait for the answer.
  if (const auto info = zeroconf.get_service_info(service_type, name)) {
    std::string problem;
    if (auto record = record_from_txt(info->txt, problem)) {
      const std::string uuid = record->uuid();
      std::vector<std::pair<std::string, std::string>> events;
      {
        std::lock_guard guard(_lock);
        // The copy shares its records with the old table, so its views stay valid, and holders of
        // the old snapshot see no change.
        auto table = std::make_shared<ServiceTable>(*_services);
        _multicast[uuid] = std::make_shared<const DiscoveryServiceInfo>(std::move(*record));
        // an ADB-only row of the same address gives way to the full record
        const std::string adb_only = adb_key(_multicast[uuid]->ip());
        // True when an ADB-only row really left the table. Callbacks then get a single "replace"
        // for the full identifier instead of a "del" for one key and an "add" for the other.
        const bool replacing = _scanned.erase(adb_only) > 0 && !publish(*table, adb_only).empty();
        const std::string event = publish(*table, uuid);
        events.emplace_back(replacing ? "replace" : event, uuid);
        _services = std::move(table);
      }
      // The new table is already in place and _lock is released, so a callback can call
      // get_services() and see the change.
      for (const auto& [event, key] : events) {
        if (!event.empty())
          _call_callback(event, key);
      }
    } else if (!problem.empty()) {
      logger.error("Service " + printable(name) +
                   " ignored: its description is unusable: " + printable(problem));
    }
  }
  log_table(*get_services());
}

void DiscoveryUserAgent::on_removed(const std::string& name) {
  logger.info("Service " + printable(name) + " Removed");
  // The identifier is the part of the service name before its first dot: "ab12.rest" gives "ab12".
  // A name without a dot is taken whole.
  const std::string uuid = name.substr(0, name.find('.'));
  std::string event;
  {
    std::lock_guard guard(_lock);
    if (_multicast.erase(uuid) == 0) {
      return;
    }
    auto table = std::make_shared<ServiceTable>(*_services);
    // When a scan still holds the terminal, the row is rebuilt from the scan's record instead of
    // being deleted.
    event = publish(*table, uuid);
    _services = std::move(table);
  }
  if (!event.empty())
    _call_callback(event, uuid);
}

// Brings one row in line with _multicast and _scanned, so the caller must hold _lock and update
// those maps first. Returns "del" when neither source has the terminal and a row was removed,
// "add" for a new row and also for a changed one, and an empty string when nothing changed and no
// callback is due.
std::string DiscoveryUserAgent::publish(ServiceTable& table, const std::string& uuid) const {
  const auto multicast = _multicast.find(uuid);
  const auto scanned = _scanned.find(uuid);
  const bool by_multicast = multicast != _multicast.end();
  const bool by_scan = scanned != _scanned.end();
  if (!by_multicast && !by_scan)
    return table.erase(uuid) ? "del" : "";
  const unsigned found_by = (by_multicast ? DiscoveryServiceInfo::FOUND_BY_MULTICAST : 0) |
                            (by_scan ? DiscoveryServiceInfo::FOUND_BY_SCAN : 0);
  // The announced record wins over the scanned one when both exist.
  const auto& record = by_multicast ? *multicast->second : *scanned->second.record;
  auto row = record.found(found_by);
  // An announcement carries no serial, so the one the scan learned is filled in.
  if (by_multicast && by_scan && row.serial().empty())
    row = row.with_serial(scanned->second.record->serial());
  const auto present = table.find(uuid);
  if (present && *present == row)
    return "";
  table.put(std::move(row));
  return "add";
}

// Searches announced records before scanned ones and returns the identifier, or an empty string
// when there is none. A scanned entry under the address's own ADB key is passed over, because that
// is the ADB-only row and not a full record.
std::string DiscoveryUserAgent::full_record_at(const std::string& address) const {
  for (const auto& [uuid, record] : _multicast) {
    if (record->ip() == address)
      return uuid;
  }
  for (const auto& [uuid, scanned] : _scanned) {
    if (scanned.record->ip() == address && uuid != adb_key(address))
      return uuid;
  }
  return "";
}

// Prefers the announced address to the scanned one, as publish() does. An empty string means that
// neither source knows the identifier.
std::string DiscoveryUserAgent::address_of(const std::string& uuid) const {
  if (const auto multicast = _multicast.find(uuid); multicast != _multicast.end())
    return multicast->second->ip();
  if (const auto scanned = _scanned.find(uuid); scanned != _scanned.end())
    return scanned->second.record->ip();
  return "";
}

bool DiscoveryUserAgent::listed(const ServiceTable& services, const std::string& uuid) {
  if (services.find(uuid))
    return true;
  // An ADB key stays listed after a full record has taken its row's place: if any row has the
  // address the key was made from, the terminal counts as present. Other identifiers need a row of
  // their own.
  if (!uuid.starts_with(adb_key("")))
    return false;
  return std::any_of(services.begin(), services.end(), [&](const ServiceTable::Entry& entry) {
    return adb_key(entry.info->ip()) == uuid;
  });
}

void DiscoveryUserAgent::scan_found(const DiscoveryServiceInfo& found) {
  std::vector<std::pair<std::string, std::string>> events;
  {
    std::lock_guard guard(_lock);
    auto table = std::make_shared<ServiceTable>(*_services);
    // An answer is ADB-only when its identifier is just the key made from its address.
    const bool adb_only = found.uuid() == adb_key(found.ip());
    std::string uuid = found.uuid();
    std::shared_ptr<const DiscoveryServiceInfo> record;
    if (adb_only) {
      if (const std::string full = full_record_at(found.ip()); !full.empty()) {
        // ADB answered for a terminal whose full record is known: it is that one
        uuid = full;
        const auto multicast = _multicast.find(full);
        const auto scanned = _scanned.find(full);
        // full_record_at() found the identifier in one of the two maps, so when _multicast lacks
        // it the _scanned iterator is valid.
        const auto& known =
            multicast != _multicast.end() ? *multicast->second : *scanned->second.record;
        // Stored as a scan result with the known record's fields plus the serial ADB gave. Should
        // the announcement be withdrawn later, the full description survives under the same
        // identifier.
        record = std::make_shared<const DiscoveryServiceInfo>(
            known.found(DiscoveryServiceInfo::FOUND_BY_SCAN).with_serial(found.serial()));
      }
    } else if (const std::string held = address_of(uuid); !held.empty() && held != found.ip()) {
      // a scan answer speaks for its own address: the identifier of a terminal listed
      // elsewhere does not move that row (an announcement or its departure does)
      if (const auto told = _foreign_identifiers.count(ThrottledCount::Clock::now()))
        logger.error("扫描：拒绝了" + std::to_string(*told) + "个已在其他地址列出的设备标识（" +
                     printable(uuid) + "在" + printable(held) + "，应答来自" +
                     printable(found.ip()) + "）");
      // Neither map has been touched; the copied table is dropped and no callback runs.
      return;
    }
    // A full answer removes the ADB-only row of the same address, and the pair is reported as one
    // "replace". An ADB-only answer skips this, as it would erase its own key.
    const bool replacing = !adb_only && _scanned.erase(adb_key(found.ip())) > 0 &&
                           !publish(*table, adb_key(found.ip())).empty();
    if (!record)
      record = std::make_shared<const DiscoveryServiceInfo>(found);
    // Each answer starts the count of silent rounds again at zero.
    _scanned[uuid] = Scanned{std::move(record), 0};
    const std::string event = publish(*table, uuid);
    events.emplace_back(replacing ? "replace" : event, uuid);
    _services = std::move(table);
  }
  bool changed = false;
  for (const auto& [event, key] : events) {
    if (!event.empty()) {
      changed = true;
      _call_callback(event, key);
    }
  }
  // every round finds the same terminals again: only a change is worth the table's line
  if (changed)
    log_table(*get_services());
}

// Drops a scanned terminal after two silent rounds in a row. The first silence raises its count to
// 1 and the row stays; the second raises it to 2 and it goes; an answer in between sets it back to
// 0. Terminals are matched by address, so one answer covers every identifier scanned at that
// address.
void DiscoveryUserAgent::scan_round_ended(const std::vector<std::string>& answered) {
  const std::unordered_set<std::string> heard(answered.begin(), answered.end());
  std::vector<std::pair<std::string, std::string>> events;
  {
    std::lock_guard guard(_lock);
    auto table = std::make_shared<ServiceTable>(*_services);
    // Collected first and erased afterwards, because erasing inside the loop would invalidate its
    // iterator.
    std::vector<std::string> gone;
    for (auto& [uuid, scanned] : _scanned) {
      if (heard.contains(scanned.record->ip())) {
        scanned.silent_rounds = 0;
      } else if (++scanned.silent_rounds >= 2) {
        gone.push_back(uuid);
      }
    }
    for (const auto& uuid : gone) {
      _scanned.erase(uuid);
      logger.info("Service " + printable(uuid + "." + SERVICE_TYPE) + " Removed");
      // A terminal that is still announced keeps its row, so the event here need not be "del".
      events.emplace_back(publish(*table, uuid), uuid);
    }
    _services = std::move(table);
  }
  for (const auto& [event, key] : events) {
    if (!event.empty())
      _call_callback(event, key);
  }
}

void DiscoveryUserAgent::add_callback(const void* owner, Callback cb) {
  std::lock_guard guard(_lock);
  for (const auto& entry : _callbacks) {
    // An owner has one callback at most: a second registration is ignored and the first stays in
    // force.
    if (entry.first == owner) {
      return;
    }
  }
  _callbacks.emplace_back(owner, std::move(cb));
}

void DiscoveryUserAgent::del_callback(const void* owner) {
  {
    std::lock_guard guard(_lock);
    std::erase_if(_callbacks, [owner](const auto& entry) { return entry.first == owner; });
  }
  // Waiting for _calling means that, once this returns, no call begun earlier is still running in
  // another thread, so the owner may then be destroyed. A callback that removes itself skips the
  // wait, because its own thread holds _calling. _lock is released first: _call_callback() takes
  // _lock while holding _calling, and the opposite order could deadlock.
  if (!calling_callbacks) {
    std::lock_guard wait_for_calls_in_flight(_calling);
  }
}

ServiceTableSnapshot DiscoveryUserAgent::get_services() const {
  std::lock_guard guard(_lock);
  return _services;
}

// Must be entered without _lock, which it takes itself. _calling lets one round run at a time. The
// table is read here and not when the event arose, so callbacks may see changes later than the
// event they are told of.
void DiscoveryUserAgent::_call_callback(const std::string& event, const std::string& uuid) {
  std::lock_guard calling(_calling);
  std::vector<std::pair<const void*, Callback>> callbacks;
  ServiceTableSnapshot services;
  {
    std::lock_guard guard(_lock);
    // A copy, so that callbacks can add or remove registrations while the loop runs.
    callbacks = _callbacks;
    services = _services;
  }
  calling_callbacks = true;
  for (const auto& [owner, cb] : callbacks) {
    if (!cb) {
      continue;
    }
    {
      // a callback removed by an earlier one in this round is not called
      std::lock_guard guard(_lock);
      const bool still_registered =
          std::any_of(_callbacks.begin(), _callbacks.end(),
                      [owner = owner](const auto& entry) { return entry.first == owner; });
      if (!still_registered) {
        continue;
      }
    }
    // Called without _lock, so the callback can use the agent's other methods that take it. An
    // exception is logged and the remaining callbacks still run; letting it out would also leave
    // calling_callbacks set for this thread.
    try {
      cb(event, uuid, services);
    } catch (const std::exception& e) {
      logger.error("DiscoveryUserAgent: callback failed:", e);
    } catch (...) {
      logger.error("DiscoveryUserAgent: callback failed");
    }
  }
  calling_callbacks = false;
}
