#include "mdns/dns_message.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "ascii_text.h"

namespace mdns {

namespace {

constexpr std::size_t MAX_NAME_WIRE = 255;
constexpr std::size_t MAX_LABEL = 63;
constexpr std::uint16_t CLASS_MASK = 0x7FFF;
constexpr std::uint16_t TOP_BIT = 0x8000;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> packet) : _p(packet) {}

  std::size_t pos() const { return _pos; }
  void seek(std::size_t pos) { _pos = pos; }
  bool has(std::size_t count) const { return _pos <= _p.size() && _p.size() - _pos >= count; }

  bool u8(std::uint8_t& out) {
    if (!has(1))
      return false;
    out = _p[_pos++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    if (!has(2))
      return false;
    out = static_cast<std::uint16_t>((_p[_pos] << 8) | _p[_pos + 1]);
    _pos += 2;
    return true;
  }
  bool u32(std::uint32_t& out) {
    if (!has(4))
      return false;
    out = (std::uint32_t{_p[_pos]} << 24) | (std::uint32_t{_p[_pos + 1]} << 16) |
          (std::uint32_t{_p[_pos + 2]} << 8) | std::uint32_t{_p[_pos + 3]};
    _pos += 4;
    return true;
  }
  bool bytes(std::size_t count, std::uint8_t* out) {
    if (!has(count))
      return false;
    std::copy_n(_p.begin() + static_cast<std::ptrdiff_t>(_pos), count, out);
    _pos += count;
    return true;
  }

  // A possibly compressed name. Every pointer must point before the start of the run
  // of labels that contains it, so each jump goes strictly backwards and a loop is
  // impossible; the bytes read stay inside the packet.
  bool name(std::string& out) {
    out.clear();
    std::size_t cursor = _pos;
    std::size_t run_start = _pos;
    std::size_t resume = 0;
    bool jumped = false;
    std::size_t wire_length = 0;
    for (;;) {
      if (cursor >= _p.size())
        return false;
      const std::uint8_t length = _p[cursor];
      if ((length & 0xC0) == 0xC0) {
        if (cursor + 1 >= _p.size())
          return false;
        const std::size_t target = (std::size_t{length & 0x3Fu} << 8) | _p[cursor + 1];
        if (target >= run_start)
          return false;
        if (!jumped) {
          resume = cursor + 2;
          jumped = true;
        }
        cursor = run_start = target;
        continue;
      }
      if ((length & 0xC0) != 0)
        return false;  // reserved label types
      wire_length += 1 + length;
      if (wire_length > MAX_NAME_WIRE)
        return false;
      if (length == 0) {
        if (!jumped)
          resume = cursor + 1;
        break;
      }
      if (_p.size() - cursor - 1 < length)
        return false;
      out.append(reinterpret_cast<const char*>(&_p[cursor + 1]), length);
      out += '.';
      cursor += 1 + length;
    }
    if (out.empty())
      out = ".";
    _pos = resume;
    return true;
  }

 private:
  std::span<const std::uint8_t> _p;
  std::size_t _pos = 0;
};

bool read_question(Reader& in, Question& q) {
  std::uint16_t qclass;
  if (!in.name(q.name) || !in.u16(q.type) || !in.u16(qclass))
    return false;
  q.unicast_response = (qclass & TOP_BIT) != 0;
  q.qclass = qclass & CLASS_MASK;
  return true;
}

bool read_rdata(Reader& in, Record& r, std::size_t end) {
  switch (r.type) {
    case type::PTR:
      return in.name(r.target) && in.pos() == end;
    case type::SRV:
      return in.u16(r.srv.priority) && in.u16(r.srv.weight) && in.u16(r.srv.port) &&
             in.name(r.srv.target) && in.pos() == end;
    case type::TXT:
      while (in.pos() < end) {
        std::uint8_t length;
        if (!in.u8(length) || end - in.pos() < length)
          return false;
        std::string text(length, '\0');
        if (!in.bytes(length, reinterpret_cast<std::uint8_t*>(text.data())))
          return false;
        r.txt.push_back(std::move(text));
      }
      return true;
    case type::A:
      return end - in.pos() == 4 && in.bytes(4, r.a.data());
    case type::AAAA:
      return end - in.pos() == 16 && in.bytes(16, r.aaaa.data());
    case type::NSEC:
      if (!in.name(r.target) || in.pos() > end)
        return false;
      [[fallthrough]];
    default:
      r.data.resize(end - in.pos());
      return in.bytes(r.data.size(), r.data.data());
  }
}

bool read_record(Reader& in, Record& r) {
  std::uint16_t rclass, rdlength;
  if (!in.name(r.name) || !in.u16(r.type) || !in.u16(rclass) || !in.u32(r.ttl) ||
      !in.u16(rdlength) || !in.has(rdlength)) {
    return false;
  }
  r.cache_flush = (rclass & TOP_BIT) != 0;
  r.rclass = rclass & CLASS_MASK;
  return read_rdata(in, r, in.pos() + rdlength);
}

bool read_records(Reader& in, std::uint16_t count, std::vector<Record>& out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    Record r;
    if (!read_record(in, r))
      return false;
    out.push_back(std::move(r));
  }
  return true;
}

std::vector<std::string_view> labels_of(std::string_view name) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start < name.size()) {
    const std::size_t dot = name.find('.', start);
    const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
    if (end > start)
      labels.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return labels;
}

class Writer {
 public:
  void u8(std::uint8_t v) { _out.push_back(v); }
  void u16(std::uint16_t v) {
    _out.push_back(static_cast<std::uint8_t>(v >> 8));
    _out.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
  }
  void raw(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    _out.insert(_out.end(), bytes, bytes + size);
  }

  // Writes the name, pointing to an earlier copy of its longest known suffix.
  void name(std::string_view name) {
    const auto labels = labels_of(name);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      std::string suffix;
      // exact case, so that every name reads back as it was written
      for (std::size_t j = i; j < labels.size(); ++j) {
        suffix += labels[j];
        suffix += '.';
      }
      if (const auto it = _suffixes.find(suffix); it != _suffixes.end()) {
        u16(static_cast<std::uint16_t>(0xC000 | it->second));
        return;
      }
      if (labels[i].size() > MAX_LABEL) {
        throw std::invalid_argument("DNS label longer than 63 bytes: " + std::string(labels[i]));
      }
      if (_out.size() < 0x3FFF) {
        _suffixes.emplace(std::move(suffix), static_cast<std::uint16_t>(_out.size()));
      }
      u8(static_cast<std::uint8_t>(labels[i].size()));
      raw(labels[i].data(), labels[i].size());
    }
    u8(0);
  }

  std::size_t size() const { return _out.size(); }
  void patch_u16(std::size_t at, std::uint16_t v) {
    _out[at] = static_cast<std::uint8_t>(v >> 8);
    _out[at + 1] = static_cast<std::uint8_t>(v);
  }
  std::vector<std::uint8_t> take() { return std::move(_out); }

 private:
  std::vector<std::uint8_t> _out;
  std::unordered_map<std::string, std::uint16_t> _suffixes;
};

void write_record(Writer& out, const Record& r) {
  out.name(r.name);
  out.u16(r.type);
  out.u16(static_cast<std::uint16_t>((r.rclass & CLASS_MASK) | (r.cache_flush ? TOP_BIT : 0)));
  out.u32(r.ttl);
  const std::size_t length_at = out.size();
  out.u16(0);
  switch (r.type) {
    case type::PTR:
      out.name(r.target);
      break;
    case type::SRV:
      out.u16(r.srv.priority);
      out.u16(r.srv.weight);
      out.u16(r.srv.port);
      out.name(r.srv.target);
      break;
    case type::TXT:
      if (r.txt.empty()) {
        out.u8(0);  // RFC 6763 6.1: never empty, one empty string instead
      }
      for (const auto& text : r.txt) {
        if (text.size() > 255) {
          throw std::invalid_argument("TXT string longer than 255 bytes");
        }
        out.u8(static_cast<std::uint8_t>(text.size()));
        out.raw(text.data(), text.size());
      }
      break;
    case type::A:
      out.raw(r.a.data(), r.a.size());
      break;
    case type::AAAA:
      out.raw(r.aaaa.data(), r.aaaa.size());
      break;
    case type::NSEC:
      out.name(r.target);
      out.raw(r.data.data(), r.data.size());
      break;
    default:
      out.raw(r.data.data(), r.data.size());
  }
  const std::size_t length = out.size() - length_at - 2;
  if (length > 0xFFFF) {
    throw std::invalid_argument("record data longer than 65535 bytes");
  }
  out.patch_u16(length_at, static_cast<std::uint16_t>(length));
}

}  // namespace

std::optional<Message> parse(std::span<const std::uint8_t> packet) {
  Reader in(packet);
  Message m;
  std::uint16_t qd, an, ns, ar;
  if (!in.u16(m.id) || !in.u16(m.flags) || !in.u16(qd) || !in.u16(an) || !in.u16(ns) ||
      !in.u16(ar)) {
    return std::nullopt;
  }
  for (std::uint16_t i = 0; i < qd; ++i) {
    Question q;
    if (!read_question(in, q))
      return std::nullopt;
    m.questions.push_back(std::move(q));
  }
  if (!read_records(in, an, m.answers) || !read_records(in, ns, m.authorities) ||
      !read_records(in, ar, m.additionals)) {
    return std::nullopt;
  }
  return m;
}

std::vector<std::uint8_t> serialize(const Message& m) {
  Writer out;
  out.u16(m.id);
  out.u16(m.flags);
  out.u16(static_cast<std::uint16_t>(m.questions.size()));
  out.u16(static_cast<std::uint16_t>(m.answers.size()));
  out.u16(static_cast<std::uint16_t>(m.authorities.size()));
  out.u16(static_cast<std::uint16_t>(m.additionals.size()));
  for (const auto& q : m.questions) {
    out.name(q.name);
    out.u16(q.type);
    out.u16(
        static_cast<std::uint16_t>((q.qclass & CLASS_MASK) | (q.unicast_response ? TOP_BIT : 0)));
  }
  for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
    for (const auto& r : *section) {
      write_record(out, r);
    }
  }
  return out.take();
}

std::size_t record_size_bound(const Record& r) {
  std::size_t size = r.name.size() + 2 + 10;
  switch (r.type) {
    case type::PTR:
      size += r.target.size() + 2;
      break;
    case type::SRV:
      size += 6 + r.srv.target.size() + 2;
      break;
    case type::TXT:
      size += 1;
      for (const auto& text : r.txt)
        size += 1 + text.size();
      break;
    case type::A:
      size += 4;
      break;
    case type::AAAA:
      size += 16;
      break;
    default:
      size += r.target.size() + 2 + r.data.size();
  }
  return size;
}

std::string name_key(std::string_view name) {
  return ascii_lower(std::string(name));
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

}  // namespace mdns
