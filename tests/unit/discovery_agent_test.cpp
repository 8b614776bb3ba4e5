#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "lib/discovery.h"
#include "lib/mdns/service_browser.h"
#include "lib/printable.h"
#include "support/fake_resolver.h"
#include "support/process_log.h"

namespace {

using mdns::ServiceStateChange;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string TYPE = DiscoveryUserAgent::SERVICE_TYPE;

std::string description(const std::string& uuid, const std::string& ip,
                        const std::string& version = "1.0") {
  return R"({"ip": ")" + ip +
         R"(", "port": 8800, "school_id": "S1", "cmdb_id": "C1", "version": ")" + version +
         R"(", "device": "hik", "uuid": ")" + uuid + R"("})";
}

std::string instance(const std::string& label) {
  return label + "." + TYPE;
}

std::vector<std::string> uuids(const ServiceTable& table) {
  std::vector<std::string> out;
  for (const auto& entry : table)
    out.emplace_back(entry.uuid);
  return out;
}

class AgentTest : public ::testing::Test {
 protected:
  AgentTest() { process_log_path(); }

  void announce(const std::string& label, std::vector<std::string> txt) {
    resolver.txt[instance(label)] = std::move(txt);
    agent.on_service_state_change(resolver, TYPE, instance(label), ServiceStateChange::Added);
  }
  void leave(const std::string& label) {
    agent.on_service_state_change(resolver, TYPE, instance(label), ServiceStateChange::Removed);
  }

  FakeResolver resolver;
  DiscoveryUserAgent agent{DiscoveryUserAgent::WithoutBrowser{}};
  std::vector<std::string> calls;
  int owner_a = 0;
  int owner_b = 0;
};

TEST_F(AgentTest, ArrivalStoresTheRecordCallsBackThenLogsTheTable) {
  agent.add_callback(&owner_a, [this](const std::string& event, const std::string& uuid,
                                      const ServiceTableSnapshot& services) {
    calls.push_back(event + " " + uuid + " " + std::to_string(services->size()));
    logger.info("callback ran");
  });
  const LogMark mark;
  announce("aaaaaaaaaaaaaaaa",
           {"devov=" + description("aaaaaaaaaaaaaaaa", "10.77.0.2"), "other=x", "flag"});
  EXPECT_THAT(calls, ElementsAre("add aaaaaaaaaaaaaaaa 1"));
  const auto record = agent.get_services()->find("aaaaaaaaaaaaaaaa");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->ip(), "10.77.0.2");
  EXPECT_THAT(mark.lines(),
              ElementsAre("INFO - Service aaaaaaaaaaaaaaaa._rovirova._udp.local. Added",
                          "INFO - callback ran",
                          "INFO - {'aaaaaaaaaaaaaaaa': {\"ip\": \"10.77.0.2\", \"port\": 8800, "
                          "\"schoolId\": \"S1\", "
                          "\"cmdbId\": \"C1\", \"version\": \"1.0\", \"device\": \"hik\", "
                          "\"uuid\": \"aaaaaaaaaaaaaaaa\"}}"));
}

TEST_F(AgentTest, TableKeepsFirstEntryOrderAndReplacesInPlace) {
  agent.add_callback(&owner_a,
                     [this](const std::string& event, const std::string& uuid,
                            const ServiceTableSnapshot&) { calls.push_back(event + " " + uuid); });
  announce("1111111111111111", {"devov=" + description("1111111111111111", "10.0.0.1")});
  announce("2222222222222222", {"devov=" + description("2222222222222222", "10.0.0.2")});
  auto before = agent.get_services();
  // another instance announcing an identifier already present replaces that record
  announce("other-name", {"devov=" + description("1111111111111111", "10.0.0.9", "2.0")});
  EXPECT_THAT(uuids(*agent.get_services()), ElementsAre("1111111111111111", "2222222222222222"));
  EXPECT_EQ(agent.get_services()->find("1111111111111111")->ip(), "10.0.0.9");
  EXPECT_EQ(before->find("1111111111111111")->ip(), "10.0.0.1") << "a snapshot never changes";
  // the table's identifiers are views of its records: the replaced record is gone with
  // the last snapshot that held it, and the replacement is still found by its identifier
  before.reset();
  EXPECT_EQ(agent.get_services()->find("1111111111111111")->ip(), "10.0.0.9");
  EXPECT_THAT(agent.get_services()->text(), HasSubstr("10.0.0.9"));
  // a terminal that left and came back is entered at the end
  leave("1111111111111111");
  announce("1111111111111111", {"devov=" + description("1111111111111111", "10.0.0.1")});
  EXPECT_THAT(uuids(*agent.get_services()), ElementsAre("2222222222222222", "1111111111111111"));
  EXPECT_THAT(calls,
              ElementsAre("add 1111111111111111", "add 2222222222222222", "add 1111111111111111",
                          "del 1111111111111111", "add 1111111111111111"));
}

TEST_F(AgentTest, DeparturesMatchTheFirstLabelOfTheInstanceName) {
  agent.add_callback(&owner_a,
                     [this](const std::string& event, const std::string& uuid,
                            const ServiceTableSnapshot&) { calls.push_back(event + " " + uuid); });
  announce("x-3333333333333333", {"devov=" + description("3333333333333333", "10.0.0.3")});
  const LogMark mark;
  leave("x-3333333333333333");  // its first label is not its identifier: it stays
  leave("4444444444444444");    // never seen
  EXPECT_THAT(uuids(*agent.get_services()), ElementsAre("3333333333333333"));
  EXPECT_THAT(calls, ElementsAre("add 3333333333333333"));
  EXPECT_THAT(mark.lines(),
              ElementsAre("INFO - Service x-3333333333333333._rovirova._udp.local. Removed",
                          "INFO - Service 4444444444444444._rovirova._udp.local. Removed"));
  agent.on_service_state_change(resolver, TYPE, instance("x-3333333333333333"),
                                ServiceStateChange::Updated);
  EXPECT_THAT(mark.lines().size(), 2u) << "other kinds of change are ignored and not logged";
}

TEST_F(AgentTest, AnnouncementsThatGiveNoRecord) {
  agent.add_callback(&owner_a,
                     [this](const std::string& event, const std::string& uuid,
                            const ServiceTableSnapshot&) { calls.push_back(event + " " + uuid); });
  struct Case {
    std::string label;
    std::optional<std::vector<std::string>> txt;  // nullopt: does not resolve
    std::string error;                            // the reason logged, or "" for none
  };
  const Case cases[] = {
      {"5555555555555501", std::nullopt, ""},
      {"5555555555555502", std::vector<std::string>{"other=1"}, ""},
      {"5555555555555503", std::vector<std::string>{"devov"}, "\"devov\" has no value"},
      {"5555555555555504", std::vector<std::string>{"devov=not json"}, "not JSON"},
      {"5555555555555505", std::vector<std::string>{"devov=[1]"}, "not a JSON object"},
      {"5555555555555506", std::vector<std::string>{"devov={\"ip\": \"1.2.3.4\"}"},
       "member \"port\" is missing"},
      {"5555555555555507", std::vector<std::string>{"devov={\"ip\": \"\xff\"}"}, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const LogMark mark;
    if (c.txt) {
      announce(c.label, *c.txt);
    } else {
      agent.on_service_state_change(resolver, TYPE, instance(c.label), ServiceStateChange::Added);
    }
    const auto lines = mark.lines();
    ASSERT_EQ(lines.size(), c.error.empty() ? 2u : 3u) << c.label;
    EXPECT_EQ(lines.front(), "INFO - Service " + instance(c.label) + " Added");
    if (!c.error.empty()) {
      EXPECT_THAT(lines[1], HasSubstr("ERROR - Service " + instance(c.label) + " ignored"));
      EXPECT_THAT(lines[1], HasSubstr(c.error));
    }
    EXPECT_EQ(lines.back(), "INFO - {}");
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(agent.get_services()->empty());
}

// Instance names and texts from the network reach the log with their control characters
// escaped: a line feed in a name cannot forge a line of its own.
TEST_F(AgentTest, NamesAndTextsFromTheNetworkCannotForgeLogLines) {
  const std::string forged = "2026-01-01 00:00:00,000 - INFO - GUI Stopped";
  const std::string label = "5555555555555508\n" + forged;
  const LogMark mark;
  announce(label, {"devov={\"ip\": \"\n" + forged + "\"}"});
  leave(label);
  const auto lines = mark.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO - Service 5555555555555508\\x0a" + forged + "." + TYPE + " Added");
  EXPECT_THAT(lines[1], HasSubstr("ERROR - Service 5555555555555508\\x0a"));
  EXPECT_THAT(lines[1], ::testing::Not(HasSubstr("\n")));
  EXPECT_EQ(lines[2], "INFO - {}");
  EXPECT_EQ(lines[3], "INFO - Service 5555555555555508\\x0a" + forged + "." + TYPE + " Removed");
}

TEST(Printable, ControlCharactersAndBackslashesAreEscaped) {
  EXPECT_EQ(printable("plain 中文 text"), "plain 中文 text");
  EXPECT_EQ(printable("a\nb\rc\td\x1b[31m\x7f\\"), "a\\x0ab\\x0dc\\x09d\\x1b[31m\\x7f\\\\");
  EXPECT_EQ(printable(std::string("nul\0end", 7)), "nul\\x00end");
}

TEST_F(AgentTest, CallbackListHasNoDuplicatesAndSkipsEmptyEntries) {
  const auto record = [this](const char* tag) {
    return [this, tag](const std::string& event, const std::string&, const ServiceTableSnapshot&) {
      calls.push_back(std::string(tag) + " " + event);
    };
  };
  agent.add_callback(&owner_a, record("a"));
  agent.add_callback(&owner_a, record("a-again"));  // same owner: unchanged
  int empty_owner = 0;
  agent.add_callback(&empty_owner, nullptr);
  agent.add_callback(
      &owner_b, [this](const std::string& event, const std::string&, const ServiceTableSnapshot&) {
        calls.push_back("b " + event);
        throw std::runtime_error("a failing callback");
      });
  int owner_c = 0;
  agent.add_callback(&owner_c, record("c"));
  agent.del_callback(&owner_c);
  agent.del_callback(&owner_c);  // not registered: nothing happens
  int owner_d = 0;
  agent.add_callback(&owner_d, record("d"));
  announce("6666666666666666", {"devov=" + description("6666666666666666", "10.0.0.6")});
  EXPECT_THAT(calls, ElementsAre("a add", "b add", "d add"));
}

TEST_F(AgentTest, DelCallbackWaitsForACallInFlight) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  agent.add_callback(&owner_a,
                     [&](const std::string&, const std::string&, const ServiceTableSnapshot&) {
                       inside = true;
                       while (!release)
                         std::this_thread::yield();
                       finished = true;
                     });
  std::thread browser([&] {
    announce("7777777777777777", {"devov=" + description("7777777777777777", "10.0.0.7")});
  });
  while (!inside)
    std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  agent.del_callback(&owner_a);
  EXPECT_TRUE(finished) << "del_callback returned while the callback still ran";
  browser.join();
  releaser.join();
}

TEST(ServiceProperties, KeysUpToTheFirstEqualsFirstOccurrenceWins) {
  mdns::ServiceInfo info;
  info.txt = {"devov={\"a\"=1}", "", "flag", "devov=second", "empty="};
  const auto props = info.properties();
  EXPECT_EQ(props.at("devov"), std::optional<std::string>("{\"a\"=1}"));
  EXPECT_EQ(props.at("flag"), std::nullopt);
  EXPECT_EQ(props.at("empty"), std::optional<std::string>(""));
  EXPECT_EQ(props.size(), 3u);
}

// Terminals found by a scan of the address ranges join those announced by multicast:
// one row per terminal, an ADB-only row gives way to the full record of its address,
// and only the scan's own terminals leave after two silent rounds.
TEST_F(AgentTest, ScannedTerminalsShareRowsWithAnnouncedOnesAndLeaveAfterTwoSilentRounds) {
  constexpr unsigned MULTICAST = DiscoveryServiceInfo::FOUND_BY_MULTICAST;
  constexpr unsigned SCAN = DiscoveryServiceInfo::FOUND_BY_SCAN;
  agent.add_callback(&owner_a,
                     [this](const std::string& event, const std::string& uuid,
                            const ServiceTableSnapshot&) { calls.push_back(event + " " + uuid); });
  const auto scanned_full = [](const std::string& uuid, const std::string& ip) {
    return DiscoveryServiceInfo(description(uuid, ip)).found(SCAN);
  };
  const auto adb_only = [](const std::string& ip, const std::string& serial) {
    DiscoveryServiceInfo::Fields fields;
    fields.ip = ip;
    fields.port = 8800;
    fields.device = "hikvision DS-1";
    fields.uuid = DiscoveryUserAgent::adb_key(ip);
    return DiscoveryServiceInfo(fields).found(SCAN).with_serial(serial);
  };
  const auto found_by = [this](const std::string& uuid) {
    const auto record = agent.get_services()->find(uuid);
    return record ? record->found_by() : 0u;
  };

  // an ADB-only row, then the full record of its address: one row, the full one
  agent.scan_found(adb_only("10.78.0.2", "SN2"));
  agent.scan_found(scanned_full("bbbbbbbbbbbbbbbb", "10.78.0.2"));
  // told once, as the same terminal: no departure for anyone to undo
  EXPECT_THAT(calls, ElementsAre("add adb:10.78.0.2", "replace bbbbbbbbbbbbbbbb"));
  EXPECT_EQ(agent.get_services()->find("adb:10.78.0.2"), nullptr);
  // whoever held the ADB-only row (a batch, a device window) holds the same terminal
  EXPECT_TRUE(DiscoveryUserAgent::listed(*agent.get_services(), "adb:10.78.0.2"));
  EXPECT_TRUE(DiscoveryUserAgent::listed(*agent.get_services(), "bbbbbbbbbbbbbbbb"));
  EXPECT_FALSE(DiscoveryUserAgent::listed(*agent.get_services(), "adb:10.78.0.9"));
  EXPECT_FALSE(DiscoveryUserAgent::listed(*agent.get_services(), "eeeeeeeeeeeeeeee"));
  // the same for a full record announced by multicast
  calls.clear();
  agent.scan_found(adb_only("10.77.0.3", "SN3"));
  announce("cccccccccccccccc", {"devov=" + description("cccccccccccccccc", "10.77.0.3")});
  EXPECT_THAT(calls, ElementsAre("add adb:10.77.0.3", "replace cccccccccccccccc"));
  EXPECT_EQ(found_by("cccccccccccccccc"), MULTICAST);
  // ADB answering at an announced terminal's address is that terminal, found both ways
  calls.clear();
  agent.scan_found(adb_only("10.77.0.3", "SN3"));
  EXPECT_THAT(calls, ElementsAre("add cccccccccccccccc"));
  EXPECT_EQ(found_by("cccccccccccccccc"), MULTICAST | SCAN);
  EXPECT_EQ(agent.get_services()->find("cccccccccccccccc")->serial(), "SN3");
  EXPECT_THAT(uuids(*agent.get_services()), ElementsAre("bbbbbbbbbbbbbbbb", "cccccccccccccccc"));

  // one silent round changes nothing; the second takes the scan's own terminal away,
  // while the announced one stays, found by multicast alone
  calls.clear();
  const LogMark mark;
  agent.scan_round_ended({});
  EXPECT_THAT(calls, ::testing::IsEmpty());
  agent.scan_round_ended({"10.99.0.1"});
  EXPECT_THAT(calls,
              ::testing::UnorderedElementsAre("del bbbbbbbbbbbbbbbb", "add cccccccccccccccc"));
  EXPECT_FALSE(DiscoveryUserAgent::listed(*agent.get_services(), "adb:10.78.0.2"))
      << "its terminal has gone";
  EXPECT_THAT(
      mark.lines(),
      ::testing::Contains(HasSubstr("Service bbbbbbbbbbbbbbbb._rovirova._udp.local. Removed")));
  EXPECT_EQ(found_by("cccccccccccccccc"), MULTICAST);
  // an answer between two silent rounds starts the count again
  agent.scan_found(scanned_full("dddddddddddddddd", "10.78.0.4"));
  agent.scan_round_ended({});
  agent.scan_round_ended({"10.78.0.4"});
  agent.scan_round_ended({});
  EXPECT_NE(agent.get_services()->find("dddddddddddddddd"), nullptr);
  // found again unchanged, as every round finds it: no event, no table line in the log
  {
    calls.clear();
    const LogMark quiet;
    agent.scan_found(scanned_full("dddddddddddddddd", "10.78.0.4"));
    EXPECT_THAT(calls, ::testing::IsEmpty());
    EXPECT_THAT(quiet.lines(), ::testing::IsEmpty());
  }
  // a goodbye of a terminal the scan also holds leaves its row
  agent.scan_found(scanned_full("cccccccccccccccc", "10.77.0.3"));
  calls.clear();
  leave("cccccccccccccccc");
  EXPECT_THAT(calls, ElementsAre("add cccccccccccccccc"));
  EXPECT_EQ(found_by("cccccccccccccccc"), SCAN);
}

// A scan answer speaks for the address it came from: an identifier listed at another
// address, by multicast or by the scan, does not move that row to the one who answered.
TEST_F(AgentTest, AScannedIdentifierListedElsewhereDoesNotMoveItsRow) {
  constexpr unsigned SCAN = DiscoveryServiceInfo::FOUND_BY_SCAN;
  announce("aaaaaaaaaaaaaaaa", {"devov=" + description("aaaaaaaaaaaaaaaa", "10.77.0.3")});
  agent.scan_found(DiscoveryServiceInfo(description("bbbbbbbbbbbbbbbb", "10.78.0.2")).found(SCAN));
  agent.add_callback(&owner_a,
                     [this](const std::string& event, const std::string& uuid,
                            const ServiceTableSnapshot&) { calls.push_back(event + " " + uuid); });
  const LogMark mark;
  for (const char* uuid : {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "aaaaaaaaaaaaaaaa"})
    agent.scan_found(DiscoveryServiceInfo(description(uuid, "10.78.0.66", "6.6")).found(SCAN));
  EXPECT_THAT(calls, ::testing::IsEmpty());
  const auto services = agent.get_services();
  EXPECT_EQ(services->find("aaaaaaaaaaaaaaaa")->ip(), "10.77.0.3");
  EXPECT_EQ(services->find("aaaaaaaaaaaaaaaa")->version(), "1.0");
  EXPECT_EQ(services->find("bbbbbbbbbbbbbbbb")->ip(), "10.78.0.2");
  EXPECT_EQ(services->size(), 2u);
  // told once, not once per answer
  const auto lines = mark.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("已在其他地址列出的设备标识") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(lines);
  // the same terminal found again at its own address is still taken
  agent.scan_found(
      DiscoveryServiceInfo(description("bbbbbbbbbbbbbbbb", "10.78.0.2", "2.0")).found(SCAN));
  EXPECT_THAT(calls, ElementsAre("add bbbbbbbbbbbbbbbb"));
  EXPECT_EQ(agent.get_services()->find("bbbbbbbbbbbbbbbb")->version(), "2.0");
}

}  // namespace
