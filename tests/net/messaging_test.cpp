// The command channel on the private network: raw peers, and terminal-sim.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <asio/post.hpp>

#include "support/child_process.h"
#include "support/messaging_stack.h"
#include "support/process_log.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string TERMINAL = "7e57000000000001";

DiscoveryServiceInfo terminal_record(const std::string& uuid = TERMINAL,
                                     const std::string& ip = "10.77.0.2", int port = 8800) {
  return DiscoveryServiceInfo(
      DiscoveryServiceInfo::Fields{ip, port, "S1", "5001", "1.0", "hik", uuid});
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A terminal played by hand: a UDP socket on one of the namespace's addresses.
class RawPeer {
 public:
  explicit RawPeer(const std::string& ip, std::uint16_t port = 0) : _socket(_io) {
    _socket.open(asio::ip::udp::v4());
    _socket.set_option(asio::socket_base::reuse_address(true));
    _socket.set_option(asio::socket_base::broadcast(true));
    _socket.bind({asio::ip::make_address_v4(ip), port});
  }
  void send(const std::vector<std::uint8_t>& datagram, const std::string& to = "10.77.0.1") {
    _socket.send_to(asio::buffer(datagram), {asio::ip::make_address_v4(to), 8800});
  }
  void send_frame(const std::string& payload, const std::string& receiver,
                  const std::string& sender = TERMINAL, std::uint8_t type = 1) {
    send(pack_frame(type, receiver, sender, as_bytes(payload)));
  }
  std::optional<std::vector<std::uint8_t>> receive(std::chrono::milliseconds timeout = 3s) {
    pollfd p{_socket.native_handle(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
      return std::nullopt;
    std::vector<std::uint8_t> buffer(4000);
    const auto size = _socket.receive(asio::buffer(buffer));
    buffer.resize(size);
    return buffer;
  }

 private:
  asio::io_context _io;
  asio::ip::udp::socket _socket;
};

const std::string RESULT =
    R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "5001", "args": {"response": "", "code": "0", "reason": "ok"}})";
// The same message as received: the top-level "cmdbid" is not read.
const std::string RESULT_RECEIVED =
    R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "", "args": {"response": "", "code": "0", "reason": "ok"}})";

class MessagingTest : public ::testing::Test {
 protected:
  MessagingTest() { process_log_path(); }
};

TEST_F(MessagingTest, ReceivePathAcceptsLogsAndDropsAsItShould) {
  Inbox inbox;  // outlives the stack, whose server thread calls into it
  MessagingStack stack;
  const auto terminal = terminal_record();
  stack.dispatcher->attach_ui(&inbox, terminal, inbox.handler());
  stack.service_transport->set_service(terminal);
  stack.start_server_thread();
  const std::string local = stack.local_service.uuid();
  std::string upper = local;
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(c));

  const LogMark mark;
  RawPeer peer("10.77.0.2");
  RawPeer elsewhere("10.77.0.3");
  peer.send({});                                              // empty datagram
  peer.send(std::vector<std::uint8_t>(33, 1));                // too short
  peer.send_frame(RESULT, upper);                             // receiver in upper case
  peer.send_frame(RESULT, local, "0000000000000000");         // never registered
  peer.send_frame("not json", local);                         // parser failure
  peer.send_frame(R"({"cmd": "hello", "args": {}})", local);  // outside the catalogue
  peer.send_frame(RESULT, local, TERMINAL, 2);                // payload type 2
  elsewhere.send_frame(RESULT, local);                        // another address, same sender
  peer.send_frame(RESULT, local);                             // the terminal itself
  ASSERT_TRUE(inbox.wait_for_count(1));
  EXPECT_THAT(inbox.texts(), ElementsAre(RESULT_RECEIVED));

  std::vector<std::string> lines;
  for (const auto& line : mark.lines()) {
    if (line.rfind("INFO - receive message: ", 0) != 0)
      lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("INFO - ServiceTransport: recv() failed: "));
  EXPECT_THAT(lines[0], HasSubstr("parse error"));
  EXPECT_EQ(
      lines[1],
      R"(INFO - ServiceTransport: recv() failed: Unsupported Message Type: data={"cmd": "hello", "args": {}})");
  EXPECT_EQ(lines[2], "INFO - ServiceTransport: recv() failed: Unsupported Payload Type: 2");
  // an identifier is public: a host that knows the terminal's cannot speak for it
  EXPECT_EQ(lines[3],
            "INFO - ServiceTransport: recv() ignored 1 message(s) sent in the name of a terminal "
            "from another address (last: 10.77.0.3 for 10.77.0.2)");
  const auto all = mark.lines();
  EXPECT_EQ(all.front(), "INFO - receive message: b''");
  EXPECT_EQ(std::count_if(
                all.begin(), all.end(),
                [](const std::string& l) { return l.rfind("INFO - receive message: ", 0) == 0; }),
            9);
}

TEST_F(MessagingTest, DatagramsFasterThanTheLoopAreAllDelivered) {
  std::atomic<int> count{0};
  MessagingStack stack;
  const auto terminal = terminal_record();
  stack.dispatcher->attach_ui(&count, terminal, [&count](const ServiceMessageAbstract&) {
    if (count++ == 0)
      std::this_thread::sleep_for(300ms);  // the loop falls behind
  });
  stack.service_transport->set_service(terminal);
  RawPeer peer("10.77.0.2");
  // some arrive before the loop runs at all
  for (int i = 0; i < 50; ++i)
    peer.send_frame(RESULT, stack.local_service.uuid());
  stack.start_server_thread();
  for (int i = 0; i < 100; ++i)
    peer.send_frame(RESULT, stack.local_service.uuid());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (count < 150 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(count, 150);
}

// A host spraying port 8800 while the loop is behind: at most MAX_WAITING datagrams wait
// for the queue; the rest are dropped, counted, and the counts logged at most once a
// second (the remainder at close).
TEST_F(MessagingTest, DatagramsBeyondTheWaitingBoundAreDroppedAndCounted) {
  std::atomic<std::size_t> count{0};
  const LogMark mark;
  const std::size_t extra = 300;
  {
    MessagingStack stack;
    const auto terminal = terminal_record();
    stack.dispatcher->attach_ui(&count, terminal,
                                [&count](const ServiceMessageAbstract&) { ++count; });
    stack.service_transport->set_service(terminal);
    RawPeer peer("10.77.0.2");
    // the loop does not run yet: every datagram the worker reads waits for it
    for (std::size_t i = 0; i < UDPTransport::MAX_WAITING + extra; ++i) {
      peer.send_frame(RESULT, stack.local_service.uuid());
      if (i % 100 == 99)
        std::this_thread::sleep_for(1ms);  // within the socket's buffer
    }
    const auto reported = [&] {
      for (const auto& line : mark.lines())
        if (line.find("丢弃") != std::string::npos)
          return true;
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reported() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // the worker reads the last ones
    stack.start_server_thread();
    const auto delivered = std::chrono::steady_clock::now() + 20s;
    while (count < UDPTransport::MAX_WAITING && std::chrono::steady_clock::now() < delivered)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count, UDPTransport::MAX_WAITING);
  }
  std::size_t dropped = 0;
  int reports = 0;
  const std::regex report(
      "ERROR - UDPTransport::_receive_worker: 接收队列已满，丢弃([0-9]+)条数据报");
  for (const auto& line : mark.lines()) {
    std::smatch match;
    if (std::regex_match(line, match, report)) {
      dropped += std::stoul(match[1]);
      ++reports;
    }
  }
  EXPECT_EQ(dropped, extra);
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 3) << "at most once a second, and once at close";
}

TEST_F(MessagingTest, SendingFramesTheMessageForTheTerminal) {
  MessagingStack stack;
  stack.start_server_thread();
  RawPeer terminal_end("10.77.0.2", 8800);
  const auto terminal = terminal_record();
  const LogMark mark;

  auto outcome = stack.server->send_safe(
      std::make_shared<ServiceMessageQueryStatus>(
          "5001", std::vector<std::pair<std::string, Json>>{{"type", QUERY_HTTP}}),
      terminal);
  const auto frame = terminal_end.receive();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 121u);
  const auto parsed = parse_frame(*frame, TERMINAL);
  EXPECT_EQ(parsed.sender, stack.local_service.uuid());
  EXPECT_EQ(parsed.payload_type, 1);
  EXPECT_EQ(
      std::string(parsed.payload.begin(), parsed.payload.end()),
      R"({"cmd": "query_status", "cmd_version": 202006, "cmdbid": "5001", "args": {"type": "1"}})");
  EXPECT_TRUE(outcome.get());

  // on the loop, as the server does: type 2 still goes out as 1, the size limit holds
  std::promise<void> sent;
  asio::post(stack.loop, [&] {
    stack.datagram_transport->sendto(2, std::vector<std::uint8_t>(1024, 'x'), terminal);
    stack.datagram_transport->sendto(1, std::vector<std::uint8_t>(1025, 'y'), terminal);
    sent.set_value();
  });
  sent.get_future().wait();
  const auto largest = terminal_end.receive();
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 1058u);
  EXPECT_EQ((*largest)[1], 1);
  EXPECT_FALSE(terminal_end.receive(300ms)) << "the 1025-byte payload must not be sent";
  EXPECT_THAT(
      mark.lines(),
      ::testing::Contains("INFO - UDPTransport Version 01: Payload Too Big: data=1025 bytes"));
}

TEST_F(MessagingTest, WindowsOnOneTerminalAreCalledInOrderUntilDetached) {
  Inbox inbox;  // outlives the stack, whose server thread calls into it
  MessagingStack stack;
  const auto terminal = terminal_record();
  int first = 0, second = 0;
  stack.dispatcher->attach_ui(&first, terminal, inbox.handler("first "));
  stack.dispatcher->attach_ui(&second, terminal, inbox.handler("second "));
  stack.dispatcher->attach_ui(&first, terminal_record("another000000000"), inbox.handler("again "));
  EXPECT_TRUE(stack.dispatcher->detach_ui(&inbox));  // never attached
  stack.service_transport->set_service(terminal);
  stack.start_server_thread();
  RawPeer peer("10.77.0.2");
  peer.send_frame(RESULT, stack.local_service.uuid());
  ASSERT_TRUE(inbox.wait_for_count(2));
  EXPECT_THAT(inbox.texts(), ElementsAre("first " + RESULT_RECEIVED, "second " + RESULT_RECEIVED));

  // a closed window's terminal stays registered: its answers are parsed, then dropped
  stack.dispatcher->detach_ui(&first);
  stack.dispatcher->detach_ui(&second);
  const LogMark mark;
  peer.send_frame(RESULT, stack.local_service.uuid());
  peer.send_frame("{", stack.local_service.uuid());
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (mark.lines().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_THAT(mark.lines().back(), HasSubstr("ServiceTransport: recv() failed: "));
  EXPECT_EQ(inbox.texts().size(), 2u);
}

TEST_F(MessagingTest, FailingHandlerIsLoggedAndShutdownHandlerEndsTheLoop) {
  Inbox inbox;  // outlives the stack, whose server thread calls into it
  int calls = 0;
  MessagingStack stack;
  const auto terminal = terminal_record();
  stack.dispatcher->attach_ui(&calls, terminal, [&calls](const ServiceMessageAbstract&) {
    if (++calls == 1)
      throw std::runtime_error("handler broke");
    throw MessageDispatcherShutdown("enough");
  });
  stack.dispatcher->attach_ui(&inbox, terminal, inbox.handler());
  stack.service_transport->set_service(terminal);
  const LogMark mark;
  stack.start_server_thread();
  RawPeer peer("10.77.0.2");
  peer.send_frame(RESULT, stack.local_service.uuid());
  peer.send_frame(RESULT, stack.local_service.uuid());
  EXPECT_EQ(stack.thread_done.wait_for(5s), std::future_status::ready)
      << "the shutdown failure ends the loop";
  EXPECT_THAT(mark.lines(),
              ::testing::Contains("INFO - ServiceServer::dispatcher:error: handler broke"));
  EXPECT_TRUE(inbox.texts().empty()) << "a failing handler ends the dispatch of that message";
}

TEST_F(MessagingTest, CloseBroadcastsTheWakeDatagramAndEndsInTime) {
  MessagingStack stack;
  stack.start_server_thread();
  {
    // wait until the receive loop is waiting for a datagram
    const LogMark running;
    RawPeer("10.77.0.2").send({0x2a});
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (running.lines().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(running.lines().empty());
  }
  RawPeer listener("0.0.0.0", 8800);  // another program listening on the port
  const LogMark mark;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stack.shut_down());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const auto wake = listener.receive();
  ASSERT_TRUE(wake);
  EXPECT_TRUE(wake->empty());
  EXPECT_THAT(mark.lines(), ::testing::Contains("INFO - receive message: b''"));
  stack.server->close();  // a second close does nothing
  stack.datagram_transport->close();
  EXPECT_FALSE(listener.receive(300ms));
}

TEST_F(MessagingTest, StatusQueriesReachTerminalSimAndItsAnswersComeBack) {
  ChildProcess sim({(env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string(), "--id-base", TERMINAL,
                    "--first-address", "10.77.0.2", "--status", "2=1:队列不通", "--no-goodbye"});
  ASSERT_TRUE(sim.read_until("announced"));
  Inbox inbox;  // outlives the stack, whose server thread calls into it
  MessagingStack stack;
  const auto terminal = terminal_record();
  stack.dispatcher->attach_ui(&inbox, terminal, inbox.handler());
  stack.service_transport->set_service(terminal);
  stack.start_server_thread();
  for (const char* type : {QUERY_HTTP, QUERY_RABBITMQ}) {
    stack.server->send_safe(std::make_shared<ServiceMessageQueryStatus>(
                                "5001", std::vector<std::pair<std::string, Json>>{{"type", type}}),
                            terminal);
  }
  ASSERT_TRUE(inbox.wait_for_count(2));
  const auto texts = inbox.texts();
  EXPECT_THAT(
      texts,
      ::testing::UnorderedElementsAre(
          R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "", "args": {"response": "", "code": "0", "reason": "HTTP OK"}})",
          R"({"cmd": "result", "cmd_version": 201708, "cmdbid": "", "args": {"response": "", "code": "1", "reason": "\u961f\u5217\u4e0d\u901a"}})"));
  EXPECT_THAT(sim.read_until("command"), ::testing::Optional(HasSubstr(R"("type": "1")")));
}

TEST_F(MessagingTest, TerminalSimFaultsReachTheReceivePath) {
  struct Case {
    std::string fault;
    std::string expected;  // a log line, or the delivered message
  };
  const Case cases[] = {
      {"numeric-code", R"("code": 0, "reason": "HTTP OK")"},
      {"no-reason", R"("code": "0", "reason": null)"},
      {"not-json", "ServiceTransport: recv() failed: "},
      {"unknown-command", "Unsupported Message Type: data={\"cmd\": \"hello\""},
      {"payload-type-2", "Unsupported Payload Type: 2"},
  };
  for (const auto& c : cases) {
    ChildProcess sim({(env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string(), "--id-base",
                      TERMINAL, "--fault", c.fault, "--no-goodbye"});
    ASSERT_TRUE(sim.read_until("announced"));
    Inbox inbox;  // outlives the stack, whose server thread calls into it
    MessagingStack stack;
    const auto terminal = terminal_record();
    stack.dispatcher->attach_ui(&inbox, terminal, inbox.handler());
    stack.service_transport->set_service(terminal);
    const LogMark mark;
    stack.start_server_thread();
    stack.server->send_safe(
        std::make_shared<ServiceMessageQueryStatus>(
            "5001", std::vector<std::pair<std::string, Json>>{{"type", QUERY_HTTP}}),
        terminal);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      for (const auto& t : inbox.texts())
        seen = seen || t.find(c.expected) != std::string::npos;
      for (const auto& l : mark.lines())
        seen = seen || l.find(c.expected) != std::string::npos;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen) << c.fault;
  }
}

TEST_F(MessagingTest, BurstOfAnswersAndAWrongReceiver) {
  ChildProcess burst({(env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string(), "--id-base",
                      TERMINAL, "--burst", "20", "--no-goodbye"});
  ChildProcess wrong({(env_path("CAMPUS_BUILD_DIR") / "terminal-sim").string(), "--id-base",
                      "7e57000000000002", "--first-address", "10.77.0.3", "--fault",
                      "wrong-receiver", "--no-goodbye"});
  ASSERT_TRUE(burst.read_until("announced"));
  ASSERT_TRUE(wrong.read_until("announced"));
  Inbox inbox;  // outlives the stack, whose server thread calls into it
  MessagingStack stack;
  const DiscoveryServiceInfo records[] = {terminal_record(),
                                          terminal_record("7e57000000000002", "10.77.0.3")};
  for (const auto& record : records) {
    stack.dispatcher->attach_ui(&record, record, inbox.handler(record.uuid() + " "));
    stack.service_transport->set_service(record);
    stack.server->send_safe(
        std::make_shared<ServiceMessageQueryStatus>(
            "", std::vector<std::pair<std::string, Json>>{{"type", QUERY_HTTP}}),
        record);
  }
  stack.start_server_thread();
  ASSERT_TRUE(inbox.wait_for_count(20));
  std::this_thread::sleep_for(500ms);
  const auto texts = inbox.texts();
  EXPECT_EQ(texts.size(), 20u);
  for (const auto& t : texts)
    EXPECT_EQ(t.rfind(TERMINAL, 0), 0u) << t;
}

}  // namespace
