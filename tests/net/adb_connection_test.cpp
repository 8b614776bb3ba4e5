// Our ADB client against scripted terminals on the private network: the protocol rules,
// time-outs told apart from failures, and hostile peers.
#include "lib/adb/adb_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <functional>
#include <future>
#include <thread>

#include "lib/error_text.h"
#include "support/scripted_terminal.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace adb;
using ::testing::HasSubstr;

// Copies by the string's size, not up to a NUL, so an answer with embedded zero bytes keeps its
// full length.
std::vector<std::uint8_t> bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Runs `operation` on a fresh connection to completion; the failure's kind and text.
template <class Operation>
std::pair<std::string, std::string> run(Operation operation,
                                        std::chrono::milliseconds timeout = 2s) {
  // Declared before the connection, so it is destroyed after it; the connection must not outlive
  // the context it works on.
  asio::io_context io;
  AdbConnection connection(io, "10.77.0.1", 5555, timeout);
  std::pair<std::string, std::string> outcome{"ok", ""};
  // The closure `operation` is this function's own parameter and so outlives the coroutine, which
  // reaches its captures through it until io.run() returns. An exception of another type leaves
  // the completion handler and comes out of io.run() to the test.
  asio::co_spawn(io, operation(connection), [&](std::exception_ptr failure) {
    try {
      // No exception leaves the initial "ok" in place. Handlers are tried in order, so a
      // TimeoutError is recorded as "timeout" even if it is an AdbError too.
      if (failure)
        std::rethrow_exception(failure);
    } catch (const TimeoutError& e) {
      outcome = {"timeout", e.what()};
    } catch (const AdbError& e) {
      outcome = {"error", e.what()};
    }
  });
  // Returns once no work is left, so the outcome is final before the connection is closed and the
  // result handed back.
  io.run();
  connection.close();
  return outcome;
}

TEST(AdbConnection, ShellOverAnOldTerminalWithChecksAndFlowControl) {
  std::string output;
  ScriptedTerminal terminal([](Device& device) {
    device.accept_connection(VERSION_MIN, 4096);
    const Packet open = device.read();
    EXPECT_EQ(open.command, A_OPEN);
    // The explicit length keeps the closing NUL in the comparison: "shell:" is 6 bytes, "getprop
    // ro.x" 12, and the NUL makes 19.
    EXPECT_EQ(std::string(open.data.begin(), open.data.end()),
              std::string("shell:getprop ro.x\0", 19));
    // In each packet the first number is the sender's stream id and the second the receiver's: 9
    // is the terminal's, open.arg0 the one the client chose in its OPEN.
    device.write(Packet{A_OKAY, 9, open.arg0, {}});
    device.write(Packet{A_WRTE, 9, open.arg0, bytes("hi ")});
    EXPECT_EQ(device.read().command, A_OKAY) << "each WRTE is acknowledged";
    // Sent only after the first WRTE was acknowledged. The client has to join both parts, "hi "
    // and "there\n", and keep the line end.
    device.write(Packet{A_WRTE, 9, open.arg0, bytes("there\n")});
    EXPECT_EQ(device.read().command, A_OKAY);
    // The terminal's CLSE marks the end of the output; the client must answer with its own before
    // the script is done.
    device.write(Packet{A_CLSE, 9, open.arg0, {}});
    EXPECT_EQ(device.read().command, A_CLSE);
  });
  const auto outcome = run([&](AdbConnection& c) -> asio::awaitable<void> {
    co_await c.connect(100ms);
    // The terminal offered 4096 in the handshake, and the smaller of the two sides' limits has to
    // win.
    EXPECT_EQ(c.max_payload(), 4096u);
    const std::string command = "getprop ro.x";
    output = co_await c.shell(command);
  });
  EXPECT_EQ(outcome.first, "ok") << outcome.second;
  EXPECT_EQ(output, "hi there\n");
  EXPECT_EQ(terminal.failure, "") << "the device's reader requires checks from a 1.0 peer";
}

TEST(AdbConnection, PushSendsTheFileInSyncChunks) {
  TempDir dir;
  std::string content(150 * 1024, 'x');
  // Every seventh byte gets a letter that depends on its position. The pattern repeats after 182
  // bytes, and 64 KiB leaves a remainder of 16 against that, so a lost or repeated 64 KiB chunk
  // shifts the pattern and fails the comparison.
  for (std::size_t i = 0; i < content.size(); i += 7)
    content[i] = static_cast<char>('a' + i % 26);
  write_file(dir / "app.apk", content);
  // a terminal that takes 1 MiB packets, and an old one that takes 4 KiB: the client
  // splits its writes to what the terminal agreed to
  for (const std::uint32_t max : {MAX_PAYLOAD, MAX_PAYLOAD_LEGACY}) {
    // These outlive the terminal declared below, whose script writes to them through references.
    std::string received_path, received;
    std::size_t largest_write = 0;
    ScriptedTerminal terminal([&](Device& device) {
      device.accept_connection(VERSION_SKIP_CHECKSUM, max);
      const Packet open = device.read();
      device.write(Packet{A_OKAY, 5, open.arg0, {}});
      std::vector<std::uint8_t> sync;
      for (;;) {
        const Packet p = device.read();
        if (p.command != A_WRTE)
          break;
        sync.insert(sync.end(), p.data.begin(), p.data.end());
        largest_write = std::max(largest_write, p.data.size());
        device.write(Packet{A_OKAY, 5, open.arg0, {}}, false);
        // The last record is "DONE" plus a 4-byte time, 8 bytes in all. Testing the end of the
        // collected stream, not of one packet, finds it even when a 4 KiB limit splits the record.
        if (sync.size() >= 8 && std::string(sync.end() - 8, sync.end() - 4) == "DONE")
          break;
      }
      // SEND <len> path,mode; DATA <len> bytes ...; DONE <mtime>
      std::size_t at = 0;
      // Reads a little-endian length. The top byte is widened to unsigned first, because shifting
      // a promoted int by 24 could run into the sign bit.
      const auto u32 = [&](std::size_t i) {
        return sync[i] | (sync[i + 1] << 8) | (sync[i + 2] << 16) |
               (std::uint32_t{sync[i + 3]} << 24);
      };
      EXPECT_EQ(std::string(sync.begin(), sync.begin() + 4), "SEND");
      received_path.assign(sync.begin() + 8, sync.begin() + 8 + u32(4));
      at = 8 + u32(4);
      // `at` stays on a record header: 8 bytes of name and length, then n bytes of data. The loop
      // stops at the DONE record. The 153600-byte file needs at least three chunks, for example
      // 65536, 65536 and 22528.
      while (std::string(sync.begin() + at, sync.begin() + at + 4) == "DATA") {
        const auto n = u32(at + 4);
        EXPECT_LE(n, 64u * 1024);
        received.append(sync.begin() + at + 8, sync.begin() + at + 8 + n);
        at += 8 + n;
      }
      // The sync answer travels as data inside a WRTE, unlike the A_OKAY packets that merely
      // acknowledge. It is sent after parsing, so the path and content are complete before the
      // push can succeed. The length 8 keeps the four zero bytes.
      device.write(Packet{A_WRTE, 5, open.arg0, bytes(std::string("OKAY\0\0\0\0", 8))});
      EXPECT_EQ(device.read().command, A_OKAY);
      EXPECT_EQ(device.read().command, A_WRTE);  // QUIT
      device.write(Packet{A_OKAY, 5, open.arg0, {}});
      EXPECT_EQ(device.read().command, A_CLSE);
    });
    const auto outcome = run([&](AdbConnection& c) -> asio::awaitable<void> {
      co_await c.connect(100ms);
      const std::filesystem::path local = dir / "app.apk";
      const std::string remote = "/data/local/tmp/app.apk";
      co_await c.push(local, remote);
    });
    EXPECT_EQ(outcome.first, "ok") << outcome.second;
    // The mode is sent in decimal: 420 is octal 0644.
    EXPECT_EQ(received_path, "/data/local/tmp/app.apk,420");
    // A plain boolean keeps a mismatch from printing two 150 KiB strings.
    EXPECT_TRUE(received == content);
    EXPECT_LE(largest_write, max);
    EXPECT_EQ(terminal.failure, "");
  }
}

TEST(AdbConnection, FailuresAndTimeOutsAreToldApart) {
  struct Case {
    const char* what;
    std::function<void(Device&)> script;
    std::string kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"asks for a key",
       [](Device& d) {
         d.read();
         d.write(Packet{A_AUTH, 1, 0, std::vector<std::uint8_t>(20, 7)});
       },
       "error", "授权"},
      {"accepts and never answers",
       [](Device& d) {
         d.read();
         // Holds the connection open past the client's 300 ms, so that its wait runs out instead
         // of ending in a closed connection.
         std::this_thread::sleep_for(700ms);
       },
       "timeout", ""},
      {"bad magic",
       [](Device& d) {
         d.read();
         auto w = encode(Packet{A_CNXN, VERSION_MIN, 4096, {}}, true);
         // Byte 20 starts the header's sixth 32-bit word, the magic, which must be the command's
         // complement. Flipping one bit breaks that rule alone, and raw() sends the bytes as they
         // are.
         w[20] ^= 1;
         d.raw(w);
       },
       "error", "bad packet magic"},
      {"unknown command",
       [](Device& d) {
         d.read();
         d.write(Packet{0x41414141, 0, 0, {}});
       },
       "error", "unknown command"},
      {"over the maximum",
       [](Device& d) {
         d.accept_connection(VERSION_MIN, 4096);
         d.read();
         // 5000 bytes against the 4096 agreed in the handshake.
         d.write(Packet{A_WRTE, 3, 1, std::vector<std::uint8_t>(5000, 1)});
       },
       "error", "over the limit"},
      {"a stream it never opened",
       [](Device& d) {
         d.accept_connection();
         const Packet open = d.read();
         d.write(Packet{A_OKAY, 3, open.arg0, {}});
         // The real stream is opened first, so the id, 40 above the client's own, is the only
         // thing wrong.
         d.write(Packet{A_WRTE, 3, open.arg0 + 40, bytes("x")});
       },
       "error", "not open"},
      {"drops mid-packet",
       [](Device& d) {
         d.accept_connection();
         const Packet open = d.read();
         d.write(Packet{A_OKAY, 3, open.arg0, {}});
         auto w = encode(Packet{A_WRTE, 3, open.arg0, bytes("abcdef")}, true);
         // The header still announces 6 bytes but only 3 follow before the drop, so the client is
         // left waiting inside a payload.
         w.resize(w.size() - 3);
         d.raw(w);
         d.drop();
       },
       "error", "closed"},
      {"refuses the shell",
       [](Device& d) {
         d.accept_connection();
         const Packet open = d.read();
         // A CLSE in place of the OKAY is how a terminal turns down an OPEN.
         d.write(Packet{A_CLSE, 0, open.arg0, {}});
       },
       "error", "refused"},
  };
  for (const auto& c : cases) {
    // Each case's terminal is destroyed at the end of its turn, before the next one takes the same
    // address and port.
    ScriptedTerminal terminal(c.script);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = run(
        [](AdbConnection& conn) -> asio::awaitable<void> {
          co_await conn.connect(100ms);
          const std::string command = "true";
          co_await conn.shell(command);
        },
        300ms);
    EXPECT_EQ(outcome.first, c.kind) << c.what << ": " << outcome.second;
    EXPECT_THAT(outcome.second, HasSubstr(c.text)) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.what;
  }
}

// Terminals that keep talking without getting anywhere: every single wait is answered
// within the time-out, yet the step never ends. Each ends with a failure that says what
// happened, in bounded time and memory.
TEST(AdbConnection, TerminalsThatNeverStopAnsweringAreBounded) {
  // The 100 ms gaps are shorter than the 300 ms time-out, so a limit on single waits would never
  // trip, while the whole series lasts about 10 s.
  const auto every_100ms = [](Device& d, const Packet& packet) {
    for (int i = 0; i < 100; ++i) {
      d.write(packet);
      std::this_thread::sleep_for(100ms);
    }
  };
  const auto shell_open = [](Device& d) {
    d.accept_connection(VERSION_SKIP_CHECKSUM, MAX_PAYLOAD);
    const Packet open = d.read();
    d.write(Packet{A_OKAY, 9, open.arg0, {}});
    return open.arg0;
  };
  // a push on the second stream, after a short shell on the first
  const auto push_open = [](Device& d) {
    d.accept_connection(VERSION_SKIP_CHECKSUM, MAX_PAYLOAD);
    const Packet shell = d.read();
    d.write(Packet{A_OKAY, 8, shell.arg0, {}});
    // Ends the shell at once with no output, leaving an id that the client has used and closed.
    d.write(Packet{A_CLSE, 8, shell.arg0, {}});
    d.read();  // its CLSE
    const Packet sync = d.read();
    d.write(Packet{A_OKAY, 9, sync.arg0, {}});
    return std::pair{shell.arg0, sync.arg0};
  };
  struct Case {
    const char* what;
    bool push;
    std::function<void(Device&)> script;
    // Compared in full, not as a substring.
    std::string text;
    std::chrono::milliseconds timeout = 300ms;
  };
  const std::vector<Case> cases = {
      {"shell: an OKAY every 100 ms", false,
       [&](Device& d) {
         const auto stream = shell_open(d);
         every_100ms(d, Packet{A_OKAY, 9, stream, {}});
       },
       "终端命令在0.3秒内没有结束"},
      {"shell: a small WRTE every 100 ms", false,
       [&](Device& d) {
         const auto stream = shell_open(d);
         for (int i = 0; i < 100; ++i) {
           d.write(Packet{A_WRTE, 9, stream, bytes("x")});
           d.read();  // its OKAY
           std::this_thread::sleep_for(100ms);
         }
       },
       "终端命令在0.3秒内没有结束"},
      {"shell: 1 MiB WRTEs without end", false,
       [&](Device& d) {
         const auto stream = shell_open(d);
         const std::vector<std::uint8_t> mebibyte(MAX_PAYLOAD, 'y');
         // Up to 40 MiB is on offer, well past the 16 MiB limit. The case's 10 s time-out leaves
         // room for the size limit to trip before the clock.
         for (int i = 0; i < 40; ++i) {
           d.write(Packet{A_WRTE, 9, stream, mebibyte}, false);
           d.read();  // its OKAY
         }
         std::this_thread::sleep_for(1s);
       },
       "终端命令的输出超过16 MiB，已中止", 10s},
      {"push: packets of the closed shell stream, never an OKAY for the data", true,
       [&](Device& d) {
         const auto [old_stream, sync] = push_open(d);
         (void)sync;
         // Late packets for a stream that was once open are not the "not open" error, but they
         // must not count as progress of the push either.
         every_100ms(d, Packet{A_OKAY, 8, old_stream, {}});
       },
       "推送文件时终端在0.3秒内没有进展"},
      {"push: takes the file, then an OKAY every 100 ms instead of the answer", true,
       [&](Device& d) {
         const auto [old_stream, sync] = push_open(d);
         (void)old_stream;
         for (;;) {
           const Packet data = d.read();
           d.write(Packet{A_OKAY, 9, sync, {}});
           const std::string body(data.data.begin(), data.data.end());
           // The file holds only 'z', so "DONE" can only be the closing record.
           if (body.find("DONE") != std::string::npos)
             break;
         }
         every_100ms(d, Packet{A_OKAY, 9, sync, {}});
       },
       "推送文件时终端在0.3秒内没有进展"},
  };
  TempDir dir;
  write_file(dir / "app.apk", std::string(10000, 'z'));
  for (const auto& c : cases) {
    ScriptedTerminal terminal(c.script);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = run(
        [&](AdbConnection& conn) -> asio::awaitable<void> {
          co_await conn.connect(100ms);
          const std::string command = "true";
          if (c.push) {
            // Uses up the first stream, which push_open expects before the sync one.
            co_await conn.shell(command);
            const std::filesystem::path local = dir / "app.apk";
            const std::string remote = "/data/local/tmp/app.apk";
            co_await conn.push(local, remote);
          } else {
            co_await conn.shell(command);
          }
        },
        c.timeout);
    // These limits report an "error" with their own text, not the "timeout" of a single unanswered
    // wait.
    EXPECT_EQ(outcome.first, "error") << c.what << ": " << outcome.second;
    EXPECT_EQ(outcome.second, c.text) << c.what;
    // Allows 3 s for the 300 ms cases, well under the 10 s the terminal would go on talking.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10 * c.timeout) << c.what;
  }
}

TEST(AdbConnection, NobodyListeningIsAFailureNotATimeOut) {
  // No terminal is started, so the port is closed. The host itself must be reachable to refuse the
  // connection; silence would be a different outcome.
  const auto outcome =
      run([](AdbConnection& c) -> asio::awaitable<void> { co_await c.connect(100ms); });
  EXPECT_EQ(outcome.first, "error");
  // the system's own words for it (localised on Windows)
  EXPECT_THAT(outcome.second, HasSubstr(error_text(asio::error::connection_refused)));
}

}  // namespace
