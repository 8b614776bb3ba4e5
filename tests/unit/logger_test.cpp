#include "lib/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "lib/io_redirector.h"
#include "support/environment.h"
#include "support/log_text.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string STAMP = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";

// Lines of a sink's output, each checked for the time stamp; returns the text after it.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  // the stamp is matched alone: std::regex recurses per character of a long line
  const std::regex layout("^" + STAMP + " - $");
  const std::size_t prefix = std::string("2021-06-15 10:23:45,678 - ").size();
  while (std::getline(lines, line)) {
    const bool stamped = std::regex_match(line.substr(0, prefix), layout);
    EXPECT_TRUE(stamped) << line.substr(0, 200);
    out.push_back(stamped ? line.substr(prefix) : line);
  }
  return out;
}

class RecordingArea : public TextArea {
 public:
  void log(std::string_view msg) override { writes.emplace_back(msg); }
  std::vector<std::string> writes;
};

// Swaps std::cerr's buffer for the lifetime of the object.
class CerrRedirect {
 public:
  explicit CerrRedirect(std::streambuf* target) : _saved(std::cerr.rdbuf(target)) {}
  ~CerrRedirect() { std::cerr.rdbuf(_saved); }

 private:
  std::streambuf* _saved;
};

class ThrowingBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize) override { throw std::runtime_error("x"); }
  int_type overflow(int_type) override { throw std::runtime_error("x"); }
};

class LoggerTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir / "log.txt";
  std::stringbuf console;
  // log.txt's lines, as the console takes them
  std::string logged() const { return from_log_file(read_file(file)); }
};

TEST(LogLine, LocalTimeWithMillisecondsCutOff) {
  const ScopedEnv zone("TZ", "CST-8");                      // UTC+8, no daylight saving
  const auto base = system_clock::from_time_t(1623723825);  // 2021-06-15 02:23:45 UTC
  EXPECT_EQ(format_log_line(base + milliseconds(678), LogLevel::info, "GUI Started"),
            "2021-06-15 10:23:45,678 - INFO - GUI Started");
  EXPECT_EQ(format_log_line(base + milliseconds(7), LogLevel::error, ""),
            "2021-06-15 10:23:45,007 - ERROR - ");
  EXPECT_EQ(format_log_line(base + microseconds(999900), LogLevel::warning, "w"),
            "2021-06-15 10:23:45,999 - WARNING - w");
  EXPECT_EQ(format_log_line(base, LogLevel::debug, "d"), "2021-06-15 10:23:45,000 - DEBUG - d");
}

TEST_F(LoggerTest, SameLineInFileAndConsoleFlushedAtOnce) {
  Logger log(file, &console);
  log.info("GUI Started");
  // flushed per line: readable while the logger still holds the file open
  const std::string in_file = read_file(file);
  EXPECT_THAT(messages(logged()), ElementsAre("INFO - GUI Started"));
  EXPECT_EQ(logged(), console.str());
  // the file ends its lines as the system's text files do, the console with a line feed
  EXPECT_TRUE(in_file.ends_with(local_text::line_end())) << in_file;
  EXPECT_EQ(console.str().back(), '\n');
}

TEST_F(LoggerTest, MessageIsTheValuesJoinedByBlanksVerbatim) {
  Logger log(file, &console);
  log.info();
  log.error("label", 42, std::runtime_error("refused"));
  log.info("100% {} {0} %s %d");
  log.warning("first\nsecond");
  log.debug("never shown");
  log.error(std::string("a"), std::string_view("b"), 1.5, 'c', true);
  const std::string text = logged();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(line, std::regex("^" + STAMP), "T"));
  }
  EXPECT_THAT(lines, ElementsAre("T - INFO - ", "T - ERROR - label 42 refused",
                                 "T - INFO - 100% {} {0} %s %d", "T - WARNING - first", "second",
                                 "T - ERROR - a b 1.5 c true"));
  EXPECT_EQ(text, console.str());
}

// Lines are made in buffers kept from line to line: a short line after a long one
// carries nothing of it, and a long line arrives whole.
TEST_F(LoggerTest, LongLineThenShortOneEachExactly) {
  Logger log(file, &console);
  std::string table = "{";
  for (int i = 0; i < 2000; ++i)
    table += "'" + std::to_string(i) + "': {\"ip\": \"10.0.0.1\"}, ";
  table += "}";
  log.info(table);
  log.info("short");
  log.info(std::string_view(table).substr(0, 10), 42);
  EXPECT_THAT(messages(logged()), ElementsAre("INFO - " + table, "INFO - short",
                                              "INFO - " + table.substr(0, 10) + " 42"));
  EXPECT_EQ(messages(console.str()), messages(logged()));
}

TEST_F(LoggerTest, SecondStartKeepsOnlyItsOwnLines) {
  {
    Logger first(file, &console);
    first.info("first run");
  }
  Logger second(file, &console);
  second.info("second run");
  EXPECT_THAT(messages(logged()), ElementsAre("INFO - second run"));
}

TEST_F(LoggerTest, ConsoleKeepsTheStreamOfItsStartAndWindowSinksFollowRedirection) {
  std::stringbuf original;
  std::optional<Logger> log;
  {
    CerrRedirect at_start(&original);
    log.emplace(file);
  }
  RecordingArea area;
  IORedirector redirector(&area);
  {
    CerrRedirect into_window(&redirector);
    log->info("before window sink");
    log->updateStreamHandler();
    log->info("once in the window");
    log->updateStreamHandler();
    log->info("twice in the window");
  }
  // the window sinks stay bound after the streams are given back
  log->info("after restore");
  EXPECT_THAT(messages(original.str()),
              ElementsAre("INFO - before window sink", "INFO - once in the window",
                          "INFO - twice in the window", "INFO - after restore"));
  std::vector<std::string> window;
  for (const auto& w : area.writes) {
    window.push_back(messages(w).at(0));
    EXPECT_EQ(w.back(), '\n') << "line and line feed in one write";
  }
  EXPECT_THAT(window, ElementsAre("INFO - once in the window", "INFO - twice in the window",
                                  "INFO - twice in the window", "INFO - after restore",
                                  "INFO - after restore"));
}

TEST_F(LoggerTest, UpdateWithoutRedirectionDoublesTheConsole) {
  std::stringbuf err;
  CerrRedirect redirect(&err);
  Logger log(file);
  log.updateStreamHandler();
  log.info("x");
  EXPECT_THAT(messages(err.str()), ElementsAre("INFO - x", "INFO - x"));
  EXPECT_THAT(messages(logged()), ElementsAre("INFO - x"));
}

TEST_F(LoggerTest, WindowThatIsGoneIsHarmless) {
  Logger log(file, &console);
  auto area = std::make_unique<RecordingArea>();
  auto redirector = std::make_unique<IORedirector>(area.get());
  {
    CerrRedirect into_window(redirector.get());
    log.updateStreamHandler();
  }
  redirector->link()->detach();  // the window detaches as it is destroyed
  area.reset();
  redirector.reset();
  log.info("still logged");
  EXPECT_THAT(messages(logged()), ElementsAre("INFO - still logged"));
  EXPECT_THAT(messages(console.str()), ElementsAre("INFO - still logged"));
}

TEST_F(LoggerTest, FailingSinkKeepsTheOthersAndTheCaller) {
  ThrowingBuf broken;
  Logger log(file, &broken);
  EXPECT_NO_THROW(log.error("boom"));
  EXPECT_THAT(messages(logged()), ElementsAre("ERROR - boom"));

  Logger no_file(dir / "missing-dir" / "log.txt", &console);
  EXPECT_NO_THROW(no_file.info("console only"));
  EXPECT_THAT(messages(console.str()), ElementsAre("INFO - console only"));
}

TEST_F(LoggerTest, WindowWriteThatLogsAgainOnTheSameThread) {
  Logger log(file, &console);
  // like the log window, whose display update runs handlers that may log again
  struct Reentrant : TextArea {
    explicit Reentrant(Logger& logger) : logger(logger) {}
    Logger& logger;
    std::vector<std::string> writes;
    void log(std::string_view msg) override {
      writes.emplace_back(msg);
      if (writes.size() == 1) {
        logger.info("from an event handler");
      }
    }
  } area(log);
  IORedirector redirector(&area);
  {
    CerrRedirect into_window(&redirector);
    log.updateStreamHandler();
  }
  log.info("outer");
  ASSERT_EQ(area.writes.size(), 2u);
  EXPECT_THAT(area.writes[0], HasSubstr("outer"));
  EXPECT_THAT(area.writes[1], HasSubstr("from an event handler"));
}

TEST_F(LoggerTest, ThreadsNeverInterleaveInsideALine) {
  Logger log(file, &console);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) {
        log.info("thread", t, "line", i, std::string(100, 'a' + t));
      }
    });
  }
  std::stringbuf window_target;
  RecordingArea area;
  IORedirector redirector(&area);
  {
    CerrRedirect into_window(&window_target);
    log.updateStreamHandler();  // adding a sink while others log
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto lines = messages(logged());
  ASSERT_EQ(lines.size(), 800u);
  const std::regex whole(R"(INFO - thread (\d) line \d+ ([a-d])\2{99})");
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  // lines logged at the same moment may stand in another order in another sink
  auto console_lines = messages(console.str());
  auto file_lines = lines;
  std::sort(console_lines.begin(), console_lines.end());
  std::sort(file_lines.begin(), file_lines.end());
  EXPECT_TRUE(console_lines == file_lines);
}

TEST(LoggerFacade, ProcessInstanceWritesLogTxtInTheWorkingDirectory) {
  TempDir dir;
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  logger.info("via", "facade");
  logger.debug("hidden");
  std::filesystem::current_path(saved);
  EXPECT_THAT(messages(from_log_file(read_file(dir / "log.txt"))),
              ElementsAre("INFO - via facade"));
}

}  // namespace
