#pragma once

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address_ranges.h"
#include "lib/discovery.h"
#include "scan_settings.h"
#include "terminal_probe.h"

// What a probe of one address found: the full record (a direct query answered), or what
// ADB told when that stayed silent (and, when the query asked again then answers, both).
struct ScanFinding {
  Ipv4 address = 0;
  std::string school;                          // of the first range that holds the address, if any
  std::optional<DiscoveryServiceInfo> record;  // the terminal's own (direct query)
  std::optional<AdbFacts> adb;
  // The record to list (found_by FOUND_BY_SCAN): the full one, else one made of the ADB
  // facts and the range's school.
  DiscoveryServiceInfo listed() const;
};

// The end of a round: every address that answered, in ascending order. A round that was
// cancelled (or whose ranges changed under it) is not complete: its silence says nothing.
struct ScanRound {
  std::uint64_t number = 0;
  bool complete = false;
  std::vector<Ipv4> answered;
};

// What a scan tells the discovery agent: a finding is listed; a complete round's silence
// counts towards departures (an incomplete one's says nothing).
void tell(DiscoveryUserAgent& agent, const ScanFinding& finding);
void tell(DiscoveryUserAgent& agent, const ScanRound& round);

// Scans the address ranges on a thread of its own: each address of a round is probed
// once, at the stated rate (the direct query and, beside it, ADB, whose answer counts
// where the query stays silent; such an address is asked its record once more after the
// ADB probe),
// with at most `queries_in_flight` addresses and `in_flight` ADB probes open at once; findings
// and the end of each round go to the
// handlers on the scanner's thread. Rounds start on request and, with an interval, again
// and again. Destroying the scanner ends the running round at once.
class RangeScanner {
 public:
  using FindingHandler = std::function<void(const ScanFinding&)>;
  using RoundHandler = std::function<void(const ScanRound&)>;

  struct Progress {
    bool running = false;
    std::uint64_t round = 0;  // the running or last round, from 1
    std::uint64_t probed = 0;
    std::uint64_t total = 0;  // of the running or last round
    std::uint64_t found = 0;
    std::uint64_t addresses = 0;  // in the ranges set, for the next round
  };

  RangeScanner(ScanSettings settings, FindingHandler on_finding, RoundHandler on_round);
  ~RangeScanner();
  RangeScanner(const RangeScanner&) = delete;
  RangeScanner& operator=(const RangeScanner&) = delete;

  // The ranges of the next round (a running round goes on with those it started with).
  void set_ranges(AddressRanges ranges);
  // A round now, unless one runs (false then). With an interval, the next round follows
  // that long after this one's start.
  bool start_round();
  // Ends the running round: its open probes stop, and it ends incomplete. Later rounds
  // come as planned.
  void cancel();
  // A round of the ranges set now, as soon as it can be: the running round (of the old
  // ranges) is cancelled and the new one starts the moment it has ended.
  void rescan();
  // One address now, beside any round: the finding, or nothing, to `done` on the
  // scanner's thread (the finding handler is told too).
  void probe(Ipv4 address, std::function<void(std::optional<ScanFinding>)> done);

  Progress progress() const;

 private:
  struct State;
  std::unique_ptr<State> _state;
  std::thread _thread;
};
