// The scan of address ranges against terminals one router away (in-netns --far): the
// school's network is routed, so multicast discovery never sees them and only the scan
// does; and against a terminal on the workstation's own network, which both ways find.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "lib/mdns/dns_message.h"
#include "lib/mdns/mdns_socket.h"
#include "lib/scan/range_scanner.h"
#include "support/child_process.h"
#include "support/process_log.h"
#include "support/terminal_sim.h"
#include "support/udp_peer.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// An agent with a real browser fed by a scanner, as the main window joins them.
class ScanFixture : public ::testing::Test {
 protected:
  ScanFixture() { process_log_path(); }
  // the scanner's thread tells the rounds below: it ends first
  ~ScanFixture() override { scanner.reset(); }

  void start_scanner(const std::string& ranges, ScanSettings settings = fast()) {
    const auto parsed = parse_address_ranges(ranges);
    ASSERT_THAT(parsed.problems, ::testing::IsEmpty());
    scanner = std::make_unique<RangeScanner>(
        settings, [this](const ScanFinding& finding) { tell(agent, finding); },
        [this](const ScanRound& round) {
          // counted before the agent hears of it: a departure it causes finds it counted
          {
            std::lock_guard guard(lock);
            rounds.push_back(round);
            changed.notify_all();
          }
          tell(agent, round);
        });
    scanner->set_ranges(parsed);
  }
  static ScanSettings fast() {
    ScanSettings settings;
    settings.dnssd_timeout = 2s;  // an answer is there in milliseconds, even on a loaded machine
    settings.adb_timeout = 1000ms;
    settings.interval.reset();
    return settings;
  }
  ScanRound wait_round(std::size_t count, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, timeout, [&] { return rounds.size() >= count; }))
      throw std::runtime_error("no round " + std::to_string(count));
    return rounds[count - 1];
  }
  std::size_t round_count() {
    std::lock_guard guard(lock);
    return rounds.size();
  }
  std::shared_ptr<const DiscoveryServiceInfo> row(const std::string& uuid) {
    return agent.get_services()->find(uuid);
  }
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  DiscoveryUserAgent agent;
  std::unique_ptr<RangeScanner> scanner;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ScanRound> rounds;
};

constexpr unsigned SCAN = DiscoveryServiceInfo::FOUND_BY_SCAN;
constexpr unsigned BOTH = DiscoveryServiceInfo::FOUND_BY_MULTICAST | SCAN;

TEST_F(ScanFixture, TerminalsBehindTheRouterGiveTheirFullRecordAndANearOneIsOneRow) {
  ChildProcess far(far_terminal_sim({"--count", "2", "--first-address", "10.78.0.2", "--id-base",
                                     "00000000000d0001", "--school", "S0042"}));
  ASSERT_TRUE(far.read_until("announced"));
  ChildProcess near(
      {terminal_sim_path(), "--first-address", "10.77.0.2", "--id-base", "00000000000d0101"});
  ASSERT_TRUE(near.read_until("announced"));
  ASSERT_TRUE(wait_until([&] { return row("00000000000d0101") != nullptr; }, 10s))
      << "the near terminal is announced by multicast";
  EXPECT_EQ(row("00000000000d0001"), nullptr) << "multicast does not cross the router";

  start_scanner("10.78.0.0/29 二中\n10.77.0.2\n");
  ASSERT_TRUE(scanner->start_round());
  const auto round = wait_round(1);
  EXPECT_TRUE(round.complete);
  EXPECT_THAT(round.answered, ElementsAre(*parse_ipv4("10.77.0.2"), *parse_ipv4("10.78.0.2"),
                                          *parse_ipv4("10.78.0.3")));
  const auto services = agent.get_services();
  ASSERT_EQ(services->size(), 3u) << services->text();
  for (const char* uuid : {"00000000000d0001", "00000000000d0002"}) {
    const auto record = services->find(uuid);
    ASSERT_NE(record, nullptr) << uuid;
    EXPECT_EQ(record->found_by(), SCAN);
    EXPECT_EQ(record->school_id(), "S0042") << "the terminal's own record, not the range's";
    EXPECT_EQ(record->cmdb_id().rfind("CMDB-", 0), 0u);
  }
  EXPECT_EQ(services->find("00000000000d0001")->ip(), "10.78.0.2");
  EXPECT_EQ(services->find("00000000000d0101")->found_by(), BOTH);
  EXPECT_EQ(scanner->progress().probed, 7u);
  EXPECT_EQ(scanner->progress().found, 3u);
}

TEST_F(ScanFixture, ATerminalWhoseResponderIgnoresOtherNetworksIsFoundByAdb) {
  ChildProcess far(far_terminal_sim({"--first-address", "10.78.0.4", "--id-base",
                                     "00000000000d0201", "--ignore-off-link-queries", "--package",
                                     "com.zor.azevi.campus", "--version", "3.4.0"}));
  ASSERT_TRUE(far.read_until("announced"));
  // the ADB probe goes beside the query: the terminal is listed long before the query
  // has given up
  ScanSettings settings = fast();
  settings.dnssd_timeout = 3s;
  start_scanner("10.78.0.4 实验小学\n", settings);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(scanner->start_round());
  ASSERT_TRUE(wait_until([&] { return row("adb:10.78.0.4") != nullptr; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "listed only after the query";
  EXPECT_TRUE(wait_round(1).complete);
  const auto record = row("adb:10.78.0.4");
  ASSERT_NE(record, nullptr) << agent.get_services()->text();
  EXPECT_EQ(record->found_by(), SCAN);
  EXPECT_EQ(record->ip(), "10.78.0.4");
  EXPECT_EQ(record->device(), "hikvision campus-terminal");
  EXPECT_EQ(record->version(), "3.4.0");
  EXPECT_EQ(record->serial(), "SIM000d0201");
  EXPECT_EQ(record->school_id(), "实验小学");
  EXPECT_EQ(record->cmdb_id(), "") << "no CMDB ID until one is known";
  EXPECT_EQ(agent.get_services()->size(), 1u);
}

// On a lossy link every try of the direct query can be lost (the first packets to an
// address also wait for its neighbour's resolution) while the ADB probe a moment later
// gets through: the terminal is listed by ADB, asked its record once more, and the full
// record takes the ADB-only row's place in the same round.
TEST_F(ScanFixture, ATerminalWhoseQueriesWereLostIsAskedAgainOnceAdbAnswered) {
  ChildProcess far(far_terminal_sim(
      {"--first-address", "10.78.0.5", "--id-base", "00000000000d0301", "--lose-queries", "3"}));
  ASSERT_TRUE(far.read_until("announced"));
  start_scanner("10.78.0.5\n");
  ASSERT_TRUE(scanner->start_round());
  EXPECT_TRUE(wait_round(1).complete);
  ASSERT_TRUE(wait_until([&] { return row("00000000000d0301") != nullptr; }, 5s))
      << agent.get_services()->text();
  EXPECT_EQ(row("00000000000d0301")->cmdb_id().rfind("CMDB-", 0), 0u);
  EXPECT_EQ(row("adb:10.78.0.5"), nullptr) << "the ADB-only row was replaced";
  EXPECT_EQ(agent.get_services()->size(), 1u);
}

// A host at one address answers the direct query with a record naming another address
// (a terminal that only ADB answered for) or the identifier of one listed elsewhere:
// neither row moves to it, and the next deploy or 初始化 still goes to the real one.
TEST_F(ScanFixture, AnAnswerSpeaksOnlyForTheAddressItCameFrom) {
  ChildProcess real(far_terminal_sim({"--first-address", "10.78.0.4", "--id-base",
                                      "00000000000d0501", "--ignore-off-link-queries"}));
  ASSERT_TRUE(real.read_until("announced"));
  ChildProcess known(far_terminal_sim(
      {"--first-address", "10.78.0.5", "--id-base", "00000000000d0601", "--school", "S7"}));
  ASSERT_TRUE(known.read_until("announced"));
  const auto forged = [](const std::string& uuid, const std::string& ip) {
    return R"({"uuid": ")" + uuid + R"(", "ip": ")" + ip +
           R"(", "port": 8800, "school_id": "EVIL", "cmdb_id": "EVIL", "version": "9.9", "device": "x"})";
  };
  start_scanner("10.78.0.4-10.78.0.5\n");
  ASSERT_TRUE(scanner->start_round());
  wait_round(1);
  ASSERT_NE(row("adb:10.78.0.4"), nullptr) << agent.get_services()->text();
  ASSERT_NE(row("00000000000d0601"), nullptr);

  // the forger at .9 with --no-adb: refused records leave nothing of its own to list
  ChildProcess naming_address(
      far_terminal_sim({"--first-address", "10.78.0.9", "--id-base", "00000000000d0901", "--no-adb",
                        "--devov", forged("00000000000d0909", "10.78.0.4")}));
  ASSERT_TRUE(naming_address.read_until("announced"));
  ChildProcess naming_identifier(
      far_terminal_sim({"--first-address", "10.78.0.10", "--id-base", "00000000000d0a01",
                        "--no-adb", "--devov", forged("00000000000d0601", "10.78.0.10")}));
  ASSERT_TRUE(naming_identifier.read_until("announced"));
  const LogMark mark;
  scanner->set_ranges(parse_address_ranges("10.78.0.4-10.78.0.10\n"));
  ASSERT_TRUE(scanner->start_round());
  const auto round = wait_round(2);
  EXPECT_THAT(round.answered, ::testing::Contains(*parse_ipv4("10.78.0.10")))
      << "it answered; its answer only does not count for the terminal it names";
  const auto services = agent.get_services();
  EXPECT_EQ(services->size(), 2u) << services->text();
  ASSERT_NE(row("adb:10.78.0.4"), nullptr) << "the ADB-only row stays";
  EXPECT_EQ(row("00000000000d0909"), nullptr);
  ASSERT_NE(row("00000000000d0601"), nullptr);
  EXPECT_EQ(row("00000000000d0601")->ip(), "10.78.0.5");
  EXPECT_EQ(row("00000000000d0601")->school_id(), "S7");
  EXPECT_THAT(mark.lines(),
              ::testing::Contains(::testing::HasSubstr("所报地址不是应答地址的服务描述")));
  EXPECT_THAT(mark.lines(),
              ::testing::Contains(::testing::HasSubstr("已在其他地址列出的设备标识")));
}

// A host that answers every ADB command without measure: the probe keeps only the head of
// each answer (a few hundred bytes of it), and still lists what it needs.
TEST_F(ScanFixture, AnAdbProbeKeepsOnlyTheHeadOfEachAnswer) {
  ChildProcess far(far_terminal_sim(
      {"--first-address", "10.78.0.9", "--id-base", "00000000000d0901", "--ignore-off-link-queries",
       "--package", "com.zor.azevi.campus", "--version", "3.4.0", "--padded-output", "24"}));
  ASSERT_TRUE(far.read_until("announced"));
  start_scanner("10.78.0.9\n");
  ASSERT_TRUE(scanner->start_round());
  EXPECT_TRUE(wait_round(1).complete);
  const auto record = row("adb:10.78.0.9");
  ASSERT_NE(record, nullptr) << "an answer past the shell's bound is no reason to miss it";
  EXPECT_EQ(record->device(), "hikvision campus-terminal");
  EXPECT_EQ(record->version(), "3.4.0");
  EXPECT_EQ(record->serial(), "SIM000d0901");
}

// Silent addresses wait out their query and then their ADB probe; the terminal after them
// is asked at the stated rate all the same (only ADB probes are few at a time).
TEST_F(ScanFixture, SilentAddressesHoldNoQueryOfTheAddressesAfterThem) {
  ChildProcess far(far_terminal_sim(
      {"--first-address", "10.78.0.5", "--id-base", "00000000000d0401", "--no-goodbye"}));
  ASSERT_TRUE(far.read_until("announced"));
  auto settings = fast();
  settings.rate = 1000;
  settings.in_flight = 2;  // probes of the silent addresses queue for ADB
  // 64 silent addresses on the workstation's own network, then the terminal
  start_scanner("10.77.0.100-10.77.0.163\n10.78.0.5\n", settings);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(scanner->start_round());
  ASSERT_TRUE(wait_until([&] { return row("00000000000d0401") != nullptr; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s)
      << "listed after its own query, not after 32 turns of two silent addresses' probes";
  EXPECT_TRUE(scanner->progress().running) << "the silent addresses still wait for ADB";
}

TEST_F(ScanFixture, ATerminalLeavesAfterTwoSilentRoundsAndComesBack) {
  ChildProcess far(far_terminal_sim(
      {"--first-address", "10.78.0.5", "--id-base", "00000000000d0301", "--reboot-delay", "0"}));
  ASSERT_TRUE(far.read_until("announced"));
  auto settings = fast();
  settings.interval = 1500ms;
  start_scanner("10.78.0.5\n", settings);
  std::mutex events_lock;
  std::vector<std::string> events;
  agent.add_callback(
      &events, [&](const std::string& event, const std::string& uuid, const ServiceTableSnapshot&) {
        std::lock_guard guard(events_lock);
        events.push_back(event + " " + uuid);
      });
  ASSERT_TRUE(scanner->start_round());
  wait_round(1);
  ASSERT_NE(row("00000000000d0301"), nullptr);
  far.write_line("leave 00000000000d0301");
  ASSERT_TRUE(far.read_until("left"));
  const std::size_t left_after = round_count();
  ASSERT_TRUE(wait_until([&] { return row("00000000000d0301") == nullptr; }, 15s));
  // two complete rounds without an answer, not one
  EXPECT_GE(round_count(), left_after + 2);
  far.write_line("return 00000000000d0301");
  ASSERT_TRUE(far.read_until("returned"));
  ASSERT_TRUE(wait_until([&] { return row("00000000000d0301") != nullptr; }, 10s));
  scanner.reset();
  agent.del_callback(&events);
  std::lock_guard guard(events_lock);
  // back while a round probed it, it may show first as ADB answered for it; the full
  // record takes its place then, the same terminal
  ASSERT_GE(events.size(), 3u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "add 00000000000d0301");
  EXPECT_EQ(events[1], "del 00000000000d0301");
  if (events.size() == 3)
    EXPECT_EQ(events[2], "add 00000000000d0301");
  else
    EXPECT_THAT(events, ::testing::ElementsAre("add 00000000000d0301", "del 00000000000d0301",
                                               "add adb:10.78.0.5", "replace 00000000000d0301"));
  EXPECT_EQ(row("adb:10.78.0.5"), nullptr);
}

TEST_F(ScanFixture, ARoundIsCancelledAndAScannerDestroyedMidRoundEndsAtOnce) {
  // a /22 where nobody lives: every address waits for its time-outs
  auto settings = fast();
  settings.dnssd_timeout = 3s;
  settings.adb_timeout = 3s;
  start_scanner("10.79.0.0/22\n", settings);
  ASSERT_TRUE(scanner->start_round());
  EXPECT_FALSE(scanner->start_round()) << "one round at a time";
  std::this_thread::sleep_for(300ms);
  const auto cancelled_at = std::chrono::steady_clock::now();
  scanner->cancel();
  const auto round = wait_round(1, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 2s) << "not the probes' 3 s";
  EXPECT_FALSE(round.complete);
  EXPECT_LT(scanner->progress().probed, scanner->progress().total);
  EXPECT_EQ(scanner->progress().total, 1022u);
  EXPECT_FALSE(scanner->progress().running);

  ASSERT_TRUE(scanner->start_round());
  std::this_thread::sleep_for(300ms);
  const auto destroyed_at = std::chrono::steady_clock::now();
  scanner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroyed_at, 2s) << "not the probes' 3 s";
}

// A classroom link loses datagrams: a terminal whose first answer is lost (here its
// responder lets the first question go unanswered) gives its record to the question
// asked again within the same bound, rather than being listed by ADB alone.
TEST(DnssdQuerierTest, AQuestionLostOnALossyLinkIsAskedAgainWithinTheBound) {
  const auto address = *parse_ipv4("10.78.0.10");
  std::atomic<int> questions{0};
  // the terminal's side lives one router away
  const UdpPeer responder(
      std::getenv("CAMPUS_FAR_NETNS"), "10.78.0.10", mdns::PORT,
      [&](std::span<const std::uint8_t> datagram, const asio::ip::udp::endpoint& from,
          asio::ip::udp::socket& socket) {
        const auto query = mdns::parse(datagram);
        if (!query || ++questions == 1)
          return;  // lost on the way
        const std::string type = DiscoveryUserAgent::SERVICE_TYPE;
        const std::string instance = "0e2e000000000031." + type;
        mdns::Message response;
        response.id = query->id;
        response.flags = mdns::FLAG_RESPONSE | mdns::FLAG_AUTHORITATIVE;
        mdns::Record ptr;
        ptr.name = type;
        ptr.type = mdns::type::PTR;
        ptr.ttl = 120;
        ptr.target = instance;
        mdns::Record txt;
        txt.name = instance;
        txt.type = mdns::type::TXT;
        txt.ttl = 120;
        txt.txt = {R"(devov={"uuid":"0e2e000000000031","ip":"10.78.0.10","port":8800,)"
                   R"("school_id":"S0001","cmdb_id":"CMDB-31","version":"3.2.1","device":"hik"})"};
        response.answers = {ptr, txt};
        const auto packet = mdns::serialize(response);
        std::error_code ec;
        socket.send_to(asio::buffer(packet), from, 0, ec);
      });
  const auto asked_at = std::chrono::steady_clock::now();
  const auto record = ask_terminal_record(address, 1000ms);
  const auto took = std::chrono::steady_clock::now() - asked_at;
  ASSERT_TRUE(record) << "asked " << questions << " times";
  EXPECT_EQ(record->cmdb_id(), "CMDB-31");
  EXPECT_EQ(questions, 2);
  EXPECT_LT(took, 1000ms) << "within the one bound";
}

// A stranger on the workstation's network answers every question the query socket
// could have asked, for the address asked: none of it counts.
TEST(DnssdQuerierTest, AnswersFromAnotherAddressThanTheOneAskedAreIgnored) {
  asio::io_context io(1);
  DnssdQuerier querier(io);
  const auto asked = *parse_ipv4("10.78.0.6");
  std::optional<mdns::Message> answer{mdns::Message{}};
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<mdns::Question> questions{mdns::Question{
            DiscoveryUserAgent::SERVICE_TYPE, mdns::type::PTR, false, mdns::CLASS_IN}};
        answer = co_await querier.ask(asked, std::move(questions), 1500ms);
        done = true;
        querier.close();
      },
      asio::detached);
  std::thread stranger([port = querier.local_port()] {
    asio::io_context own;
    asio::ip::udp::socket socket(own, asio::ip::udp::v4());
    socket.set_option(asio::socket_base::reuse_address(true));
    socket.bind({asio::ip::make_address_v4("10.77.0.2"), mdns::PORT});
    const asio::ip::udp::endpoint to(asio::ip::make_address_v4("10.77.0.1"), port);
    mdns::Message response;
    response.flags = mdns::FLAG_RESPONSE | mdns::FLAG_AUTHORITATIVE;
    mdns::Record ptr;
    ptr.name = DiscoveryUserAgent::SERVICE_TYPE;
    ptr.type = mdns::type::PTR;
    ptr.ttl = 10;
    ptr.target = std::string("evil.") + DiscoveryUserAgent::SERVICE_TYPE;
    response.answers.push_back(ptr);
    for (unsigned id = 0; id < 65536; ++id) {
      response.id = static_cast<std::uint16_t>(id);
      const auto packet = mdns::serialize(response);
      std::error_code ignored;
      socket.send_to(asio::buffer(packet), to, 0, ignored);
      if (id % 512 == 0)
        std::this_thread::sleep_for(1ms);  // within the socket's buffer
    }
  });
  io.run();
  stranger.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(answer.has_value());
  EXPECT_GT(querier.dropped(), 1000u);
}

}  // namespace
