#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The school's terminal networks, as the technician names them in the ranges file
// (UTF-8, one range a line): a network in CIDR form ("10.20.0.0/22"), a stretch
// ("10.20.0.10-10.20.0.60") or one address, each optionally followed by blanks or a
// comma and the school's name. Blank lines and text after "#" are nothing.
using Ipv4 = std::uint32_t;

struct AddressRange {
  Ipv4 first = 0;
  Ipv4 last = 0;         // inclusive
  std::string school;    // may be empty
  std::string text;      // the range as written ("10.20.0.0/22")
  std::size_t line = 0;  // from 1

  std::uint64_t size() const { return std::uint64_t{last} - first + 1; }
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

// A line that gives no range, and why ("第3行：无法识别的地址“10.1.2”").
struct AddressRangeProblem {
  std::size_t line = 0;
  std::string text;
  bool too_large = false;  // a range over MAX_RANGE_ADDRESSES: the technician gets a box
};

// A /16 at most: larger ranges are refused (a typo like /8 would mean hours of probes
// into somebody else's network).
inline constexpr std::uint64_t MAX_RANGE_ADDRESSES = 65536;

struct AddressRanges {
  std::vector<AddressRange> ranges;           // in the file's order
  std::vector<AddressRangeProblem> problems;  // in the file's order

  // The addresses to probe, each once: the ranges merged where they overlap or touch,
  // in ascending order.
  std::vector<std::pair<Ipv4, Ipv4>> blocks() const;
  std::uint64_t address_count() const;
  // The first range (in the file's order) that holds `address`, if any.
  const AddressRange* find(Ipv4 address) const;
};

// Every line that is not blank gives a range or a problem. A network's own address and
// its broadcast address are left out (prefixes up to /30); host bits in a network
// ("10.20.0.7/22") are cleared. Loopback, "this network" (0.0.0.0/8), multicast and the
// reserved addresses above it are refused: no terminal lives there.
AddressRanges parse_address_ranges(std::string_view text);

// Dotted quad, strictly: four decimal numbers 0-255 without leading zeros.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::string format_ipv4(Ipv4 address);

// The ranges file's text for `ranges` (one line each, "range school").
std::string format_address_ranges(const std::vector<AddressRange>& ranges);

// The ranges by school, each school's as format_address_ranges writes them; schools in
// the order they first appear. Ranges that name no school are left out.
std::vector<std::pair<std::string, std::string>> range_texts_by_school(
    const std::vector<AddressRange>& ranges);
