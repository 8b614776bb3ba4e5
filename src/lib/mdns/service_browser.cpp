/*
 * Keeps a cache of the instances of one service type heard over mDNS and reports when one is
 * added, has its TXT changed or is removed. One thread runs the socket and a 100 ms tick:
 * on_packet feeds on_record, and tick expires entries and sends queries. Both queue events, which
 * a second thread hands to the handlers, so a handler may block in get_service_info while packets
 * still arrive. _lock guards the cache and _events_lock the queue; where both are held, _lock is
 * taken first.
 */
#include "mdns/service_browser.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <random>

#include "logger.h"
#include "mdns/mdns_socket.h"

namespace mdns {

namespace {

constexpr auto TICK = std::chrono::milliseconds(100);
constexpr auto MAX_QUERY_INTERVAL = std::chrono::seconds(3600);
constexpr auto INTERFACE_CHECK = std::chrono::seconds(5);
constexpr std::uint32_t GOODBYE_GRACE_SECONDS = 1;
// Refresh queries at these fractions of a record's lifetime (RFC 6762 5.2), each with
// up to 2 % of random delay so that browsers do not query in step.
constexpr double REFRESH_AT[] = {0.80, 0.85, 0.90, 0.95};
constexpr int REFRESH_COUNT = 4;

using Event = std::pair<std::string, ServiceStateChange>;

}  // namespace

const char* to_string(ServiceStateChange change) {
  switch (change) {
    case ServiceStateChange::Added:
      return "Added";
    case ServiceStateChange::Removed:
      return "Removed";
    case ServiceStateChange::Updated:
      return "Updated";
  }
  return "?";
}

// Without an equals sign a key maps to no value, and with nothing after the sign to an empty one.
// Only the first sign splits: a=b=c gives a and b=c. try_emplace keeps the first entry of a
// repeated key.
std::map<std::string, std::optional<std::string>> ServiceInfo::properties() const {
  std::map<std::string, std::optional<std::string>> result;
  for (const auto& entry : txt) {
    if (entry.empty()) {
      continue;
    }
    const auto equals = entry.find('=');
    std::string key = entry.substr(0, equals);
    std::optional<std::string> value;
    if (equals != std::string::npos) {
      value = entry.substr(equals + 1);
    }
    result.try_emplace(std::move(key), std::move(value));
  }
  return result;
}

struct ServiceBrowser::Timers {
  explicit Timers(asio::io_context& io) : tick(io) {}
  asio::steady_timer tick;
  std::minstd_rand random{std::random_device{}()};
};

void ServiceBrowser::Lifetime::renew(std::uint32_t new_ttl, Clock::time_point now) {
  received = now;
  ttl = new_ttl;
  refreshes_sent = 0;
}

ServiceBrowser::ServiceBrowser(std::string service_type, std::vector<ChangeHandler> handlers)
    : _type(std::move(service_type)),
      _type_key(name_key(_type)),
      _handlers(std::move(handlers)),
      _io(std::make_unique<asio::io_context>(1)) {
  _socket = std::make_unique<MdnsSocket>(
      *_io, [this](std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& from) {
        on_packet(packet, from);
      });
  _timers = std::make_unique<Timers>(*_io);
  const auto now = Clock::now();
  _next_query = now;
  _next_interface_check = now + INTERFACE_CHECK;
  // Posted before the thread starts, so the first tick, and with it the first query, runs on the
  // network thread like the later ones.
  asio::post(*_io, [this] { tick(); });
  _network_thread = std::thread([this] { run_network(); });
  _handler_thread = std::thread([this] { run_handlers(); });
}

// Waits for a handler that is still running; events left in the queue are dropped. It must not run
// on the handler thread, which would then join itself.
ServiceBrowser::~ServiceBrowser() {
  {
    std::lock_guard guard(_events_lock);
    _stopping = true;
  }
  _events_ready.notify_all();
  { std::lock_guard guard(_lock); }
  // A thread in get_service_info checks _stopping while it holds _lock. Since _lock was taken once
  // after the flag was set, that thread has either seen the flag or is already waiting, so the
  // wake-up cannot be missed.
  _cache_changed.notify_all();
  _io->stop();
  _network_thread.join();
  _handler_thread.join();
  _timers.reset();
  _socket.reset();
  _io.reset();
}

void ServiceBrowser::run_network() {
  try {
    _io->run();
  } catch (const std::exception& e) {
    logger.error("ServiceBrowser: network loop failed:", e);
  }
}

void ServiceBrowser::run_handlers() {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(_events_lock);
      _events_ready.wait(lock, [this] { return _stopping || !_events.empty(); });
      if (_stopping) {
        return;
      }
      event = std::move(_events.front());
      _events.pop_front();
    }
    // No lock is held here, so handlers may call back into the browser. Each call has its own try,
    // so one that throws does not keep the event from the rest.
    for (const auto& handler : _handlers) {
      try {
        handler(*this, _type, event.first, event.second);
      } catch (const std::exception& e) {
        logger.error("ServiceBrowser: change handler failed:", e);
      } catch (...) {
        logger.error("ServiceBrowser: change handler failed");
      }
    }
  }
}

void ServiceBrowser::emit(std::vector<Event> events) {
  if (events.empty()) {
    return;
  }
  {
    std::lock_guard guard(_events_lock);
    for (auto& event : events) {
      _events.push_back(std::move(event));
    }
  }
  _events_ready.notify_one();
}

void ServiceBrowser::on_packet(std::span<const std::uint8_t> packet,
                               const asio::ip::udp::endpoint& from) {
  if (from.port() != PORT || !from.address().is_v4() ||
      !_socket->is_on_link(from.address().to_v4())) {
    std::lock_guard guard(_lock);
    ++_ignored_responses;
    return;
  }
  const auto message = parse(packet);
  if (!message || !message->is_response()) {
    return;
  }
  const std::uint32_t sender = from.address().to_v4().to_uint();
  const auto now = Clock::now();
  std::vector<Event> events;
  {
    // One lock for the whole packet, so a waiting get_service_info does not see an SRV and TXT
    // while the address from the same packet is still to come.
    std::lock_guard guard(_lock);
    // Instances first, then their SRV and TXT, then the hosts those name: what is kept
    // depends on what came before, whatever the order in the packet.
    const auto pass_of = [](std::uint16_t record_type) {
      return record_type == type::PTR ? 0 : record_type == type::A ? 2 : 1;
    };
    for (int pass = 0; pass < 3; ++pass) {
      for (const auto* section : {&message->answers, &message->additionals}) {
        for (const auto& record : *section) {
          if (pass_of(record.type) == pass)
            on_record(record, sender, now, events);
        }
      }
    }
  }
  _cache_changed.notify_all();
  emit(std::move(events));
}

// Runs under _lock, held by on_packet. A record is kept only if another one leads to it: a PTR of
// the browsed type admits an instance, an instance admits its SRV and TXT, and an SRV target
// admits an A.
void ServiceBrowser::on_record(const Record& record, std::uint32_t sender, Clock::time_point now,
                               std::vector<Event>& events) {
  const std::uint32_t ttl = std::min(record.ttl, MAX_TTL);
  const auto renew = [&](Lifetime& life) {
    if (ttl == 0) {
      // a goodbye: the record goes one second from now unless it is announced again
      life.renew(GOODBYE_GRACE_SECONDS, now);
      // Marks all refreshes as spent, so tick does not query for a record that is being withdrawn.
      life.refreshes_sent = REFRESH_COUNT;
    } else {
      life.renew(ttl, now);
    }
  };
  const std::string key = name_key(record.name);
  switch (record.type) {
    case type::PTR: {
      if (key != _type_key) {
        return;
      }
      const std::string instance_key = name_key(record.target);
      auto it = _instances.find(instance_key);
      if (it == _instances.end()) {
        // A goodbye for an unknown instance must not create one, or handlers would get Added and a
        // second later Removed.
        if (ttl == 0) {
          return;
        }
        const auto by_sender = _instances_by_sender.find(sender);
        // The limits apply to new instances alone; known ones are renewed even when the cache is
        // full. An instance counts against the sender that first announced it, whoever renews it
        // later.
        if (_instances.size() >= MAX_INSTANCES || (by_sender != _instances_by_sender.end() &&
                                                   by_sender->second >= MAX_INSTANCES_PER_SENDER)) {
          ++_dropped_records;
          return;
        }
        ++_instances_by_sender[sender];
        it = _instances.emplace(instance_key, Instance{record.target, {}, sender}).first;
        events.emplace_back(record.target, ServiceStateChange::Added);
      }
      renew(it->second.life);
      return;
    }
    case type::SRV: {
      if (!_instances.contains(key)) {
        return;  // not an instance being browsed
      }
      auto it = _srv.find(key);
      // _targets counts the SRV records that name a host. When a target changes from a.local. to
      // b.local., the count of a goes down, and at 0 its addresses are dropped, while that of b
      // goes up. The entry is overwritten only afterwards, as the old target is needed here.
      if (it == _srv.end() || !same_name(it->second.data.target, record.srv.target)) {
        if (it != _srv.end())
          release_target(name_key(it->second.data.target));
        ++_targets[name_key(record.srv.target)];
      }
      auto& entry = _srv[key];
      entry.data = record.srv;
      renew(entry.life);
      return;
    }
    case type::TXT: {
      if (!_instances.contains(key)) {
        return;
      }
      auto it = _txt.find(key);
      if (it == _txt.end()) {
        it = _txt.emplace(key, Cached<std::vector<std::string>>{record.txt, {}}).first;
      } else if (it->second.data != record.txt) {
        it->second.data = record.txt;
        // The first TXT gives no event, since Added has already told of the instance. The name is
        // taken from _instances because key is in the form name_key makes.
        events.emplace_back(_instances.at(key).name, ServiceStateChange::Updated);
      }
      renew(it->second.life);
      return;
    }
    case type::A: {
      if (!_targets.contains(key)) {
        return;  // no instance's host
      }
      auto& entry = _hosts[key];
      if (record.cache_flush) {
        entry.data.clear();
      }
      if (std::find(entry.data.begin(), entry.data.end(), record.a) == entry.data.end()) {
        if (entry.data.size() >= MAX_ADDRESSES) {
          ++_dropped_records;
          return;
        }
        entry.data.push_back(record.a);
      }
      renew(entry.life);
      return;
    }
    default:
      return;
  }
}

void ServiceBrowser::release_target(const std::string& target_key) {
  const auto it = _targets.find(target_key);
  if (it == _targets.end())
    return;
  if (--it->second == 0) {
    _targets.erase(it);
    _hosts.erase(target_key);
  }
}

// key may refer to the very entry erased here, so it is not used after the erase, and the target
// is copied out before.
void ServiceBrowser::forget_service(const std::string& key) {
  if (const auto srv = _srv.find(key); srv != _srv.end()) {
    const std::string target = name_key(srv->second.data.target);
    _srv.erase(srv);
    release_target(target);
  }
}

// Logs at most one line a minute; until then the differences keep growing. With 130 ignored and
// 100 of them reported, the next line says 30.
void ServiceBrowser::log_turned_away(Clock::time_point now) {
  std::size_t ignored, dropped;
  {
    std::lock_guard guard(_lock);
    ignored = _ignored_responses - _ignored_reported;
    dropped = _dropped_records - _dropped_reported;
    if ((ignored == 0 && dropped == 0) || now - _turned_away_logged < std::chrono::minutes(1))
      return;
    _ignored_reported = _ignored_responses;
    _dropped_reported = _dropped_records;
    _turned_away_logged = now;
  }
  logger.info("ServiceBrowser: ignored " + std::to_string(ignored) +
              " responses from outside the local network or from another port than 5353, "
              "dropped " +
              std::to_string(dropped) + " records over the cache's limits");
}

ServiceBrowser::CacheStats ServiceBrowser::cache_stats() const {
  std::lock_guard guard(_lock);
  CacheStats stats;
  stats.instances = _instances.size();
  stats.services = _srv.size();
  stats.texts = _txt.size();
  stats.hosts = _hosts.size();
  for (const auto& [key, instance] : _instances)
    stats.longest_ttl = std::max(stats.longest_ttl, instance.life.ttl);
  for (const auto& [key, srv] : _srv)
    stats.longest_ttl = std::max(stats.longest_ttl, srv.life.ttl);
  for (const auto& [key, txt] : _txt)
    stats.longest_ttl = std::max(stats.longest_ttl, txt.life.ttl);
  for (const auto& [key, host] : _hosts) {
    stats.longest_ttl = std::max(stats.longest_ttl, host.life.ttl);
    stats.addresses += host.data.size();
  }
  stats.ignored_responses = _ignored_responses;
  stats.dropped_records = _dropped_records;
  return stats;
}

// Called at the end of tick, so ticks cannot overlap; the period is 100 ms plus the tick's own
// work.
void ServiceBrowser::schedule_tick() {
  _timers->tick.expires_after(TICK);
  _timers->tick.async_wait([this](const std::error_code& ec) {
    if (!ec) {
      tick();
    }
  });
}

void ServiceBrowser::tick() {
  const auto now = Clock::now();
  if (now >= _next_interface_check) {
    _next_interface_check = now + INTERFACE_CHECK;
    if (_socket->refresh_interfaces()) {
      // a new interface: start querying afresh so its terminals show at once
      _query_interval = std::chrono::seconds(1);
      _next_query = now;
    }
  }
  bool refresh_due = false;
  std::vector<Event> events;
  {
    std::lock_guard guard(_lock);
    for (auto it = _instances.begin(); it != _instances.end();) {
      Lifetime& life = it->second.life;
      if (now >= life.expires()) {
        events.emplace_back(it->second.name, ServiceStateChange::Removed);
        // what was kept for the instance goes with it
        forget_service(it->first);
        _txt.erase(it->first);
        if (const auto by_sender = _instances_by_sender.find(it->second.sender);
            by_sender != _instances_by_sender.end() && --by_sender->second == 0)
          _instances_by_sender.erase(by_sender);
        it = _instances.erase(it);
        continue;
      }
      if (life.refreshes_sent < REFRESH_COUNT) {
        // A lifetime of 120 seconds puts the first refresh 96 to 98.4 seconds after receipt, and
        // the next ones from 102, 108 and 114. refreshes_sent picks the point, and a renewal sets
        // it back to the first.
        const double jitter = std::uniform_real_distribution<double>(0.0, 0.02)(_timers->random);
        const auto at = life.received +
                        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                            life.ttl * (REFRESH_AT[life.refreshes_sent] + jitter)));
        if (now >= at) {
          ++life.refreshes_sent;
          refresh_due = true;
        }
      }
      ++it;
    }
    const auto expire = [now](auto& table) {
      std::erase_if(table, [now](const auto& entry) { return now >= entry.second.life.expires(); });
    };
    // Not done with expire, because an SRV has to release its target. The following iterator is
    // taken first, as forget_service erases the current entry.
    for (auto it = _srv.begin(); it != _srv.end();) {
      const auto next = std::next(it);
      if (now >= it->second.life.expires())
        forget_service(it->first);
      it = next;
    }
    expire(_txt);
    // The count in _targets stays when addresses lapse, so that a later A record for the host is
    // still accepted.
    expire(_hosts);
  }
  emit(std::move(events));
  log_turned_away(now);
  // Each query doubles the wait, up to an hour: starting from an interval of 1 second they go out
  // at about 0, 1, 3, 7 and 15 seconds. A refresh due in the same tick needs no query of its own,
  // as this one asks the same.
  if (now >= _next_query) {
    send_browse_query();
    _next_query = now + _query_interval;
    _query_interval = std::min(
        _query_interval * 2, std::chrono::duration_cast<std::chrono::seconds>(MAX_QUERY_INTERVAL));
  } else if (refresh_due) {
    send_browse_query();
  }
  schedule_tick();
}

void ServiceBrowser::send_browse_query() {
  // Known-answer suppression (RFC 6762 7.1): list the instances we know whose records
  // still have more than half their lifetime, so responders leave them out.
  const auto now = Clock::now();
  std::vector<Record> known;
  {
    std::lock_guard guard(_lock);
    for (const auto& [key, instance] : _instances) {
      const auto remaining =
          std::chrono::duration_cast<std::chrono::seconds>(instance.life.expires() - now).count();
      // With a TTL of 120, 61 seconds left puts the instance on the list (122 > 120) and 60 does
      // not. An instance due for a refresh has at most a fifth of its life left, so it is missing
      // from the list and responders answer for it.
      if (remaining * 2 > instance.life.ttl) {
        Record answer;
        answer.name = _type;
        answer.type = type::PTR;
        answer.ttl = static_cast<std::uint32_t>(remaining);
        answer.target = instance.name;
        known.push_back(std::move(answer));
      }
    }
  }
  send_questions({Question{_type, type::PTR, false, CLASS_IN}}, std::move(known));
}

// Runs on the network thread, called from tick or posted by get_service_info, so one thread alone
// sends. The do loop sends a packet even when there are no known answers.
void ServiceBrowser::send_questions(std::vector<Question> questions,
                                    std::vector<Record> known_answers) {
  // Questions go in the first packet; known answers that do not fit follow in further
  // packets, each but the last marked truncated (RFC 6762 7.2).
  std::size_t next = 0;
  bool first = true;
  do {
    Message query;
    std::size_t size = 12;
    if (first) {
      query.questions = questions;
      for (const auto& q : questions) {
        size += q.name.size() + 6;
      }
    }
    // The first answer of a packet is taken whatever its size; otherwise one too large would never
    // fit and the loop would not end.
    while (next < known_answers.size() &&
           (query.answers.empty() || size + record_size_bound(known_answers[next]) <= MAX_PACKET)) {
      size += record_size_bound(known_answers[next]);
      query.answers.push_back(std::move(known_answers[next++]));
    }
    if (next < known_answers.size()) {
      query.flags |= FLAG_TRUNCATED;
    }
    _socket->send_multicast(serialize(query));
    first = false;
  } while (next < known_answers.size());
}

// The caller holds _lock. SRV and TXT are both required, but addresses may be empty if no A record
// has come.
std::optional<ServiceInfo> ServiceBrowser::cached_info(const std::string& name) const {
  const std::string key = name_key(name);
  const auto srv = _srv.find(key);
  const auto txt = _txt.find(key);
  if (srv == _srv.end() || txt == _txt.end()) {
    return std::nullopt;
  }
  ServiceInfo info;
  info.type = _type;
  info.name = name;
  info.server = srv->second.data.target;
  info.port = srv->second.data.port;
  info.txt = txt->second.data;
  if (const auto host = _hosts.find(name_key(info.server)); host != _hosts.end()) {
    info.addresses = host->second.data;
  }
  return info;
}

// A cached service is returned even with a timeout of 0, as the cache is looked at before the
// deadline. name has to be an instance known from browsing: on_record drops the SRV and TXT of
// others, and the wait would time out.
std::optional<ServiceInfo> ServiceBrowser::get_service_info(const std::string& type,
                                                            const std::string& name,
                                                            std::chrono::milliseconds timeout) {
  (void)type;
  const auto deadline = Clock::now() + timeout;
  auto next_query = Clock::now();
  auto interval = std::chrono::milliseconds(200);
  std::unique_lock lock(_lock);
  for (;;) {
    if (auto info = cached_info(name)) {
      return info;
    }
    {
      std::lock_guard guard(_events_lock);
      if (_stopping) {
        return std::nullopt;
      }
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return std::nullopt;
    }
    if (now >= next_query) {
      asio::post(*_io, [this, name] {
        send_questions({Question{name, type::SRV, false, CLASS_IN},
                        Question{name, type::TXT, false, CLASS_IN}},
                       {});
      });
      // Queries go out at about 0, 200, 600 and 1400 ms, until the answer or the deadline comes.
      next_query = now + interval;
      interval *= 2;
    }
    // The lock is held from the cache check up to this wait, which releases it, so a packet stored
    // in between cannot go unnoticed. Spurious wake-ups just go round the loop again.
    _cache_changed.wait_until(lock, std::min(deadline, next_query));
  }
}

}  // namespace mdns
