// Discovery against real peers on the private network: python3-zeroconf (Debian's) both
// as announcer and as browser, and terminal-sim.
#include "lib/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "lib/mdns/service_browser.h"
#include "support/child_process.h"
#include "support/process_log.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const std::string TYPE = DiscoveryUserAgent::SERVICE_TYPE;

std::string peer(const std::string& script) {
  return (env_path("CAMPUS_SOURCE_DIR") / "tests" / "peers" / script).string();
}
std::string sim() {
  return (env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string();
}

std::string description(const std::string& uuid, const std::string& ip,
                        const std::string& version) {
  return R"({"ip":")" + ip + R"(","port":8800,"school_id":"S1","cmdb_id":"C1","version":")" +
         version + R"(","device":"海康","uuid":")" + uuid + R"("})";
}

// What the callbacks of an agent were told, waited for with a time-out.
class Events {
 public:
  void attach(DiscoveryUserAgent& agent) {
    agent.add_callback(this, [this](const std::string& event, const std::string& uuid,
                                    const ServiceTableSnapshot&) {
      std::lock_guard guard(_lock);
      _seen.push_back(event + " " + uuid);
      _changed.notify_all();
    });
  }
  void record(const std::string& event) {
    std::lock_guard guard(_lock);
    _seen.push_back(event);
    _changed.notify_all();
  }
  bool wait_for(const std::string& event, std::chrono::milliseconds timeout) {
    std::unique_lock lock(_lock);
    return _changed.wait_for(
        lock, timeout, [&] { return std::find(_seen.begin(), _seen.end(), event) != _seen.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard guard(_lock);
    return _seen;
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<std::string> _seen;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() { process_log_path(); }
};

TEST_F(DiscoveryTest, AgentFollowsTerminalsThatZeroconfAnnounces) {
  DiscoveryUserAgent agent;
  Events events;
  events.attach(agent);
  ChildProcess zc({"/usr/bin/python3", peer("zc_announce.py")});
  const std::string uuid = "0123456789abcd01";
  zc.write_line("register " + uuid +
                " 10.77.0.2 8800 devov=" + description(uuid, "10.77.0.9", "1.0") + " other=x");
  ASSERT_EQ(zc.read_line(), "ok");
  ASSERT_TRUE(events.wait_for("add " + uuid, 5s));
  const auto record = agent.get_services()->find(uuid);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ip(), "10.77.0.9") << "the address is the description's, not the A record's";
  EXPECT_EQ(record->device(), "海康");

  zc.write_line("unregister " + uuid);
  ASSERT_EQ(zc.read_line(), "ok");
  EXPECT_TRUE(events.wait_for("del " + uuid, 3s));
  EXPECT_EQ(agent.get_services()->find(uuid), nullptr);
  EXPECT_THAT(events.seen(), ElementsAre("add " + uuid, "del " + uuid));
}

TEST_F(DiscoveryTest, BrowserReportsZeroconfsChangesAndResolves) {
  Events events;
  std::mutex lock;
  std::vector<std::string> resolved;
  mdns::ServiceBrowser browser(
      TYPE, {[&](mdns::Resolver& zeroconf, const std::string& type, const std::string& name,
                 mdns::ServiceStateChange change) {
        if (change != mdns::ServiceStateChange::Removed) {
          if (const auto info = zeroconf.get_service_info(type, name)) {
            std::lock_guard guard(lock);
            resolved.push_back(std::to_string(info->port) + " " +
                               info->properties().at("devov").value_or("-"));
          }
        }
        events.record(std::string(mdns::to_string(change)) + " " + name);
      }});
  ChildProcess zc({"/usr/bin/python3", peer("zc_announce.py")});
  const std::string uuid = "0123456789abcd02";
  zc.write_line("register " + uuid + " 10.77.0.2 5555 devov=v1");
  ASSERT_EQ(zc.read_line(), "ok");
  ASSERT_TRUE(events.wait_for("Added " + uuid + "." + TYPE, 5s));
  zc.write_line("update " + uuid + " devov=v2");
  ASSERT_EQ(zc.read_line(), "ok");
  ASSERT_TRUE(events.wait_for("Updated " + uuid + "." + TYPE, 5s));
  zc.write_line("unregister " + uuid);
  ASSERT_EQ(zc.read_line(), "ok");
  ASSERT_TRUE(events.wait_for("Removed " + uuid + "." + TYPE, 3s));
  std::lock_guard guard(lock);
  EXPECT_THAT(resolved, ElementsAre("5555 v1", "5555 v2"));
}

// Responses as strangers send them, from raw sockets with any source: only those from
// port 5353 of a directly connected address count; TTLs, instances per sender and
// addresses per host are capped; what was turned away is counted and logged.
TEST_F(DiscoveryTest, BrowserTurnsAwayWhatStrangersSend) {
  Events events;
  mdns::ServiceBrowser browser(TYPE,
                               {[&](mdns::Resolver&, const std::string&, const std::string& name,
                                    mdns::ServiceStateChange change) {
                                 events.record(std::string(mdns::to_string(change)) + " " + name);
                               }});
  const LogMark mark;
  const auto stats_before = browser.cache_stats();
  const std::string jobs = R"([
    {"instance": "a000000000000001", "src": "10.77.0.5"},
    {"instance": "a000000000000002", "src": "10.77.0.5", "sport": 5354},
    {"instance": "a000000000000003", "src": "198.51.100.7"},
    {"instance": "a000000000000004", "src": "10.77.0.5", "ttl": 4294967295},
    {"instance": "a000000000000005", "src": "10.77.0.5", "addresses": 100, "txt_size": 4000},
    {"instance": "flood", "src": "10.77.0.6", "count": 2100, "pace": 50},
    {"instance": "far", "src": "203.0.113.9", "count": 200, "txt_size": 8000, "pace": 50}
  ])";
  ChildProcess sender({"/usr/bin/python3", peer("mdns_send.py"), jobs});
  ASSERT_EQ(sender.read_line(), "2305");
  for (const char* accepted : {"a000000000000001", "a000000000000004", "a000000000000005"})
    EXPECT_TRUE(events.wait_for(std::string("Added ") + accepted + "." + TYPE, 5s)) << accepted;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (browser.cache_stats().instances < 3 + mdns::ServiceBrowser::MAX_INSTANCES_PER_SENDER &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  const auto seen = events.seen();
  for (const char* ignored : {"a000000000000002", "a000000000000003", "far-0"}) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("Added ") + ignored + "." + TYPE), 0)
        << ignored;
  }
  const auto stats = browser.cache_stats();
  EXPECT_EQ(stats.instances, 3 + mdns::ServiceBrowser::MAX_INSTANCES_PER_SENDER);
  EXPECT_EQ(stats.services, stats.instances);
  EXPECT_EQ(stats.texts, stats.instances);
  EXPECT_LE(stats.longest_ttl, mdns::ServiceBrowser::MAX_TTL);
  EXPECT_GE(stats.longest_ttl, 120u);
  EXPECT_EQ(stats.addresses, stats.hosts - 1 + mdns::ServiceBrowser::MAX_ADDRESSES)
      << "one host with 100 addresses keeps 16, the others their one";
  EXPECT_EQ(stats.ignored_responses - stats_before.ignored_responses, 202u);
  EXPECT_EQ(stats.dropped_records - stats_before.dropped_records,
            2100 - mdns::ServiceBrowser::MAX_INSTANCES_PER_SENDER + (100 - 16));
  // the counts reach the log at the next tick, then at most once a minute: one line here
  const auto logged = [&] {
    std::vector<std::string> found;
    for (const auto& line : mark.lines())
      if (line.find("ServiceBrowser: ignored") != std::string::npos)
        found.push_back(line);
    return found;
  };
  const auto log_deadline = std::chrono::steady_clock::now() + 3s;
  while (logged().empty() && std::chrono::steady_clock::now() < log_deadline)
    std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_THAT(logged()[0], ::testing::MatchesRegex(
                               "INFO - ServiceBrowser: ignored [0-9]+ responses from outside "
                               "the local network or from another port than 5353, dropped "
                               "[0-9]+ records over the cache's limits"));
}

TEST_F(DiscoveryTest, ZeroconfFindsTheSimulatedTerminals) {
  ChildProcess terminals(
      {sim(), "--count", "3", "--id-base", "00000000000a0000", "--device", "大华"});
  ASSERT_TRUE(terminals.read_until("announced"));
  ChildProcess zc({"/usr/bin/python3", peer("zc_browse.py"), "--count", "3", "--seconds", "10"});
  std::map<std::string, nlohmann::json> found;
  while (auto line = zc.read_line(12s)) {
    if (line->rfind("done", 0) == 0)
      break;
    const auto event = nlohmann::json::parse(*line);
    if (event["event"] == "Added" && event.contains("properties")) {
      found[event["name"]] = event;
    }
  }
  ASSERT_EQ(found.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string uuid = "00000000000a000" + std::to_string(i);
    const auto& event = found.at(uuid + "." + TYPE);
    EXPECT_EQ(event["port"], 8800);
    const DiscoveryServiceInfo record(event["properties"]["devov"].get<std::string>());
    EXPECT_EQ(record.uuid(), uuid);
    EXPECT_EQ(record.ip(), "10.77.0." + std::to_string(2 + i));
    EXPECT_EQ(record.device(), "大华");
  }
}

TEST_F(DiscoveryTest, SimulatedTerminalsLeaveByGoodbyeOrByExpiry) {
  DiscoveryUserAgent agent;
  Events events;
  events.attach(agent);
  ChildProcess polite({sim(), "--id-base", "00000000000b0001"});
  ChildProcess short_lived({sim(), "--id-base", "00000000000b0002", "--ttl", "2", "--no-goodbye",
                            "--first-address", "10.77.0.3"});
  ASSERT_TRUE(events.wait_for("add 00000000000b0001", 5s));
  ASSERT_TRUE(events.wait_for("add 00000000000b0002", 5s));
  // refresh queries keep a live terminal listed well past its TTL
  std::this_thread::sleep_for(4s);
  EXPECT_THAT(events.seen(), ::testing::Not(::testing::Contains("del 00000000000b0002")));

  const auto goodbye_sent = std::chrono::steady_clock::now();
  polite.signal(SIGTERM);
  ASSERT_TRUE(events.wait_for("del 00000000000b0001", 3s));
  EXPECT_GE(std::chrono::steady_clock::now() - goodbye_sent, 900ms)
      << "a goodbye takes effect after 1 s";

  short_lived.signal(SIGKILL);
  EXPECT_TRUE(events.wait_for("del 00000000000b0002", 4s)) << "gone at the end of its TTL";
  EXPECT_TRUE(agent.get_services()->empty());
}

TEST_F(DiscoveryTest, TerminalWhoseNameDoesNotStartWithItsIdentifierStays) {
  DiscoveryUserAgent agent;
  Events events;
  events.attach(agent);
  ChildProcess odd({sim(), "--id-base", "00000000000c0001", "--instance-prefix", "x-"});
  ASSERT_TRUE(events.wait_for("add 00000000000c0001", 5s));
  const LogMark mark;
  odd.signal(SIGTERM);
  ASSERT_TRUE(odd.wait_exit(5s));
  std::this_thread::sleep_for(2500ms);
  EXPECT_THAT(mark.lines(),
              ::testing::Contains("INFO - Service x-00000000000c0001." + TYPE + " Removed"));
  EXPECT_NE(agent.get_services()->find("00000000000c0001"), nullptr);
  EXPECT_THAT(events.seen(), ElementsAre("add 00000000000c0001"));
}

}  // namespace
