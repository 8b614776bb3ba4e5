/*
 * Speaks for a list of DNS-SD instances over mDNS: it announces them, answers queries about them
 * and says goodbye for them. Packets go from the socket through on_packet, which joins truncated
 * queries, to answer, which picks groups of records; announcements and answers then pass through
 * pack and send_paced. add only registers an instance, and announce has to follow for the network
 * to hear of it unasked. Delayed work holds the shared _alive flag, which stop and the destructor
 * clear, so that a late timer does not touch a responder that has gone.
 */
#include "mdns/responder.h"

#include <asio/steady_timer.hpp>
#include <thread>

namespace mdns {

namespace {

constexpr auto TRUNCATED_WAIT = std::chrono::milliseconds(450);
constexpr std::size_t BURST = 16;
constexpr auto BURST_PAUSE = std::chrono::milliseconds(2);
constexpr std::uint32_t LEGACY_TTL_CAP = 10;
const std::string SERVICES_META = "_services._dns-sd._udp.local.";

// Suppresses a record only while the asker's copy has at least half its lifetime left, so that a
// copy near its end still gets renewed. With a TTL of 120, a known answer at 60 silences the
// record (120 >= 120) and one at 59 does not (118).
bool known_to_asker(const Record& record, const std::vector<Record>& known) {
  for (const auto& k : known) {
    if (k.type == record.type && same_name(k.name, record.name) && k.ttl * 2 >= record.ttl) {
      // TTL and cache-flush bit are levelled on a copy first, because they can differ between the
      // asker's list and our record while the data is the same. A PTR is compared by its target
      // alone.
      Record same = k;
      same.ttl = record.ttl;
      same.cache_flush = record.cache_flush;
      if (record.type == type::PTR ? same_name(k.target, record.target) : same == record) {
        return true;
      }
    }
  }
  return false;
}

template <class Unit>
std::size_t unit_size(const Unit& unit) {
  std::size_t size = 0;
  for (const auto* list : {&unit.answers, &unit.additionals}) {
    for (const auto& r : *list)
      size += record_size_bound(r);
  }
  return size;
}

}  // namespace

struct Responder::Pending {
  explicit Pending(asio::io_context& io) : timer(io) {}
  std::vector<Question> questions;
  std::vector<Record> known;
  std::uint16_t id = 0;
  asio::steady_timer timer;
};

Responder::Responder(asio::io_context& io, std::uint32_t ttl, ResponderOptions options)
    : _io(io),
      _ttl(ttl),
      _options(options),
      _socket(
          io,
          [this](std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& from) {
            on_packet(packet, from);
          },
          options.unicast_address.value_or(asio::ip::address_v4::any())) {}

Responder::~Responder() {
  *_alive = false;
}

// The order PTR, SRV, TXT, A is fixed: answer and update_txt pick records by index 0 to 3. A ttl
// of 0 turns the same four into goodbyes.
std::vector<Record> Responder::records_of(const ServiceInstance& instance,
                                          std::uint32_t ttl) const {
  // the PTR is shared by all instances of the type; the others are this instance's own
  const auto make = [ttl](const std::string& name, std::uint16_t record_type, bool unique) {
    Record r;
    r.name = name;
    r.type = record_type;
    r.cache_flush = unique;
    r.ttl = ttl;
    return r;
  };
  Record ptr = make(instance.type, type::PTR, false);
  ptr.target = instance.name;
  Record srv = make(instance.name, type::SRV, true);
  srv.srv = Srv{0, 0, instance.port, instance.host};
  Record txt = make(instance.name, type::TXT, true);
  txt.txt = instance.txt;
  Record a = make(instance.host, type::A, true);
  a.a = instance.address;
  return {ptr, srv, txt, a};
}

void Responder::add(ServiceInstance instance) {
  _by_name[name_key(instance.name)] = _instances.size();
  _by_host[name_key(instance.host)] = _instances.size();
  _instances.push_back(std::move(instance));
}

std::optional<ServiceInstance> Responder::remove(const std::string& name) {
  const auto it = _by_name.find(name_key(name));
  if (it == _by_name.end() || _stopped) {
    return std::nullopt;
  }
  // Makes a waiting repeat from announce_twice stale: it compares this count with the one it
  // started with.
  ++_removals;
  ServiceInstance instance = std::move(_instances[it->second]);
  _instances.erase(_instances.begin() + static_cast<long>(it->second));
  // The erase shifts every later instance down by one, so the stored positions are rebuilt: with
  // three instances and the second removed, the third moves from 2 to 1.
  _by_name.clear();
  _by_host.clear();
  for (std::size_t i = 0; i < _instances.size(); ++i) {
    _by_name[name_key(_instances[i].name)] = i;
    _by_host[name_key(_instances[i].host)] = i;
  }
  if (!_options.unicast_address) {
    for (const auto& packet : pack({Unit{records_of(instance, 0), {}}}, 0, {}))
      _socket.send_multicast(packet);
  }
  return instance;
}

void Responder::announce(const std::string& name) {
  const auto it = _by_name.find(name_key(name));
  if (it != _by_name.end()) {
    announce_twice(pack({Unit{records_of(_instances[it->second], _ttl), {}}}, 0, {}));
  }
}

void Responder::update_txt(const std::string& name, std::vector<std::string> txt) {
  const auto it = _by_name.find(name_key(name));
  if (it == _by_name.end()) {
    return;
  }
  ServiceInstance& instance = _instances[it->second];
  instance.txt = std::move(txt);
  const auto records = records_of(instance, _ttl);
  announce_twice(pack({Unit{{records[2]}, {}}}, 0, {}));
}

void Responder::announce() {
  std::vector<Unit> units;
  for (const auto& instance : _instances) {
    units.push_back(Unit{records_of(instance, _ttl), {}});
  }
  announce_twice(pack(std::move(units), 0, {}));
}

void Responder::announce_twice(std::vector<std::vector<std::uint8_t>> packets) {
  if (_options.unicast_address)
    return;
  // RFC 6762 8.3: at least two unsolicited announcements, one second apart
  send_paced(packets, std::nullopt);
  // The handler captures the timer's own pointer: without it the timer would be destroyed on
  // return and the wait cancelled.
  auto timer = std::make_shared<asio::steady_timer>(_io, std::chrono::seconds(1));
  // An instance removed meanwhile must not come back with the repeat: then it is left out
  // (and with it the rest of this announcement, which the first sending carried).
  timer->async_wait([this, timer, packets = std::move(packets), alive = _alive,
                     removals = _removals](const std::error_code& ec) {
    if (!ec && *alive && !_stopped && removals == _removals) {
      send_paced(packets, std::nullopt);
    }
  });
}

void Responder::stop(bool send_goodbyes) {
  if (_stopped) {
    return;
  }
  // Set before the goodbyes go out, so that paced sendings and repeats still waiting give up when
  // their timers fire instead of announcing the instances again.
  _stopped = true;
  *_alive = false;
  if (send_goodbyes && !_options.unicast_address) {
    std::vector<Unit> units;
    for (const auto& instance : _instances) {
      units.push_back(Unit{records_of(instance, 0), {}});
    }
    // Goodbyes are paced by sleeping, as the timed steps of send_paced would find _stopped set and
    // send nothing. With 40 packets the pauses come after the 16th and the 32nd; the caller is
    // blocked meanwhile.
    std::size_t sent = 0;
    for (const auto& packet : pack(std::move(units), 0, {})) {
      _socket.send_multicast(packet);
      if (++sent % BURST == 0) {
        std::this_thread::sleep_for(BURST_PAUSE);
      }
    }
  }
  _pending.clear();
  _socket.close();
}

void Responder::on_packet(std::span<const std::uint8_t> packet,
                          const asio::ip::udp::endpoint& from) {
  if (_stopped) {
    return;
  }
  auto message = parse(packet);
  if (!message || message->is_response()) {
    return;
  }
  if (_lost < _options.lost_queries) {
    ++_lost;
    return;
  }
  if (_options.ignore_off_link &&
      (!from.address().is_v4() || !_socket.is_on_link(from.address().to_v4()))) {
    return;
  }
  const bool legacy = from.port() != PORT;
  const bool truncated = (message->flags & FLAG_TRUNCATED) != 0;
  auto pending = _pending.find(from);
  // A whole query with nothing pending from its sender is answered at once. With an entry pending,
  // an untruncated packet belongs to the earlier query and goes on to complete it.
  if (pending == _pending.end() && !truncated) {
    answer(message->questions, message->answers, from, message->id, legacy);
    return;
  }
  // A truncated query: its known answers continue in the next packets from the same
  // sender (RFC 6762 7.2); answer when they are complete or after 400-500 ms.
  if (pending == _pending.end()) {
    auto state = std::make_shared<Pending>(_io);
    state->id = message->id;
    pending = _pending.emplace(from, state).first;
    // Set once, by the first packet; later ones do not extend the wait, so a sender that keeps
    // marking its packets truncated still gets an answer after 450 ms.
    state->timer.expires_after(TRUNCATED_WAIT);
    state->timer.async_wait([this, from, alive = _alive](const std::error_code& ec) {
      if (ec || !*alive) {
        return;
      }
      // Looked up again, since the last packet may have completed and erased the entry when this
      // handler was already queued.
      const auto it = _pending.find(from);
      if (it != _pending.end()) {
        const auto state = it->second;
        _pending.erase(it);
        answer(state->questions, state->known, from, state->id, from.port() != PORT);
      }
    });
  }
  auto& state = *pending->second;
  state.questions.insert(state.questions.end(), message->questions.begin(),
                         message->questions.end());
  state.known.insert(state.known.end(), message->answers.begin(), message->answers.end());
  if (!truncated) {
    // This copy keeps the state alive past the erase, which could otherwise destroy the questions
    // and known answers passed on below.
    const auto done = pending->second;
    _pending.erase(pending);
    done->timer.cancel();
    answer(done->questions, done->known, from, done->id, legacy);
  }
}

// Collects units for all questions first, then picks one route for the whole reply: a single
// question that asks for unicast sends everything to the asker alone.
void Responder::answer(const std::vector<Question>& questions, const std::vector<Record>& known,
                       const asio::ip::udp::endpoint& from, std::uint16_t id, bool legacy) {
  std::vector<Unit> units;
  bool shared = false;
  bool unicast = legacy || _options.unicast_address.has_value();
  // A unit whose answers are all known is dropped with its additionals. pack depends on this, for
  // it writes out a packet only if it holds an answer.
  const auto add_unit = [&](std::vector<Record> answers, std::vector<Record> additionals) {
    std::erase_if(answers, [&](const Record& r) { return known_to_asker(r, known); });
    if (!answers.empty()) {
      units.push_back(Unit{std::move(answers), std::move(additionals)});
    }
  };
  for (const auto& q : questions) {
    unicast = unicast || q.unicast_response;
    const bool any = q.type == type::ANY;
    if ((q.type == type::PTR || any) && same_name(q.name, SERVICES_META)) {
      std::vector<std::string> types;
      for (const auto& instance : _instances) {
        if (std::find(types.begin(), types.end(), instance.type) == types.end()) {
          types.push_back(instance.type);
          Record r;
          r.name = SERVICES_META;
          r.type = type::PTR;
          r.ttl = _ttl;
          r.target = instance.type;
          add_unit({r}, {});
          shared = true;
        }
      }
      continue;
    }
    for (const auto& instance : _instances) {
      const auto records = records_of(instance, _ttl);
      if ((q.type == type::PTR || any) && same_name(q.name, instance.type)) {
        add_unit({records[0]}, {records[1], records[2], records[3]});
        shared = true;
      }
    }
    if (const auto it = _by_name.find(name_key(q.name)); it != _by_name.end()) {
      const auto records = records_of(_instances[it->second], _ttl);
      std::vector<Record> answers;
      if (q.type == type::SRV || any)
        answers.push_back(records[1]);
      if (q.type == type::TXT || any)
        answers.push_back(records[2]);
      add_unit(std::move(answers), {records[3]});
    }
    if (const auto it = _by_host.find(name_key(q.name)); it != _by_host.end()) {
      if (q.type == type::A || any) {
        add_unit({records_of(_instances[it->second], _ttl)[3]}, {});
      }
    }
  }
  if (units.empty()) {
    return;
  }
  if (legacy) {
    for (auto& unit : units) {
      for (auto* list : {&unit.answers, &unit.additionals}) {
        for (auto& r : *list) {
          // A plain resolver does not follow goodbyes or cache flushes, so its copy has to lapse
          // soon: a TTL of 120 is cut to 10, one of 5 stays.
          r.ttl = std::min(r.ttl, LEGACY_TTL_CAP);
          r.cache_flush = false;
        }
      }
    }
  }
  auto packets =
      pack(std::move(units), legacy ? id : 0, legacy ? questions : std::vector<Question>{});
  std::optional<asio::ip::udp::endpoint> to;
  if (unicast) {
    to = from;
  }
  if (!shared || unicast) {
    send_paced(std::move(packets), to);
    return;
  }
  // shared answers wait 20-120 ms so that answers of several responders spread out
  const auto delay =
      std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 120)(_random));
  auto timer = std::make_shared<asio::steady_timer>(_io, delay);
  timer->async_wait([this, timer, packets = std::move(packets), to,
                     alive = _alive](const std::error_code& ec) mutable {
    if (!ec && *alive && !_stopped) {
      send_paced(std::move(packets), to);
    }
  });
}

// Fills packets with whole units in order, so a record and its additionals stay together. A unit
// larger than MAX_PACKET still goes out, alone in its packet.
std::vector<std::vector<std::uint8_t>> Responder::pack(std::vector<Unit> units, std::uint16_t id,
                                                       const std::vector<Question>& echo) const {
  std::vector<std::vector<std::uint8_t>> packets;
  Message message;
  std::size_t size = 0;
  // Closes the current packet, if it has answers, and opens the next. The first call below
  // therefore only sets up the header.
  const auto flush = [&] {
    if (!message.answers.empty()) {
      packets.push_back(serialize(message));
    }
    message = Message{};
    message.id = id;
    message.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
    message.questions = echo;
    // 12 bytes of DNS header; for a question, the name's text plus 6 covers its encoding, type and
    // class. One echoed name of 14 characters makes 12 + 14 + 6 = 32.
    size = 12;
    for (const auto& q : echo)
      size += q.name.size() + 6;
  };
  flush();
  for (auto& unit : units) {
    const std::size_t add = unit_size(unit);
    if (!message.answers.empty() && size + add > MAX_PACKET) {
      flush();
    }
    size += add;
    for (auto& r : unit.answers)
      message.answers.push_back(std::move(r));
    for (auto& r : unit.additionals) {
      // Instances on one host repeat its A record, and one copy in a packet is enough. size still
      // counts the repeats, so the estimate errs on the high side.
      if (std::find(message.additionals.begin(), message.additionals.end(), r) ==
          message.additionals.end()) {
        message.additionals.push_back(std::move(r));
      }
    }
  }
  flush();
  return packets;
}

void Responder::send_paced(std::vector<std::vector<std::uint8_t>> packets,
                           std::optional<asio::ip::udp::endpoint> to) {
  // Bursts of a few packets with short pauses, so a large answer does not overrun the
  // receive buffers of the browsers on the segment.
  auto queue = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(packets));
  auto next = std::make_shared<std::size_t>(0);
  auto timer = std::make_shared<asio::steady_timer>(_io);
  // The step reaches itself through a weak pointer, since owning itself would keep it in memory
  // for good. Between bursts the waiting timer handler owns it; after the last one it is freed. 40
  // packets leave as 16, 16 and 8, the first burst inside the call itself.
  auto step = std::make_shared<std::function<void()>>();
  *step = [this, queue, next, timer, to, alive = _alive, weak_step = std::weak_ptr(step)] {
    if (!*alive || _stopped) {
      return;
    }
    for (std::size_t n = 0; n < BURST && *next < queue->size(); ++n, ++*next) {
      if (to) {
        _socket.send_unicast((*queue)[*next], *to);
      } else {
        _socket.send_multicast((*queue)[*next]);
      }
    }
    if (*next < queue->size()) {
      timer->expires_after(BURST_PAUSE);
      timer->async_wait([step = weak_step.lock()](const std::error_code& ec) {
        if (!ec && step) {
          (*step)();
        }
      });
    }
  };
  (*step)();
}

}  // namespace mdns
