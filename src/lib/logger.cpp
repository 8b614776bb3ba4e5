#include "logger.h"

#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "io_redirector.h"
#include "local_text.h"

namespace {

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warning:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

LogLevel from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return LogLevel::debug;
    case spdlog::level::info:
      return LogLevel::info;
    case spdlog::level::warn:
      return LogLevel::warning;
    default:
      return LogLevel::error;
  }
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  return "ERROR";
}

// A sink that formats as format_log_line does and writes the line and its line feed
// under its own re-entrant lock, so that lines never mix (the window sink's write may run
// interface events that log again on the same thread). Writes never throw.
// The layout is fixed, so patterns and formatters handed in by spdlog are ignored.
class LineSink : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) final {
    std::lock_guard guard(_lock);
    std::string stamp;  // "2021-06-15 10:23:45,678 - INFO - "
    append_log_line(stamp, msg.time, from_spdlog(msg.level), "");
    try {
      write_parts(stamp, std::string_view(msg.payload.data(), msg.payload.size()));
    } catch (...) {
      // a sink that cannot write loses this line; the others and the caller go on
    }
  }
  void flush() final {}
  void set_pattern(const std::string&) final {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) final {}

 protected:
  // Writes the line: its stamp, the message and the line feed. By default made whole in
  // a buffer that keeps its memory from line to line (a table of a thousand terminals is
  // a line of 170 KB, logged at every arrival), except for a line logged while this sink
  // writes another.
  virtual void write_parts(std::string_view stamp, std::string_view message) {
    std::string nested;
    std::string& line = _line_in_use ? nested : _line;
    const bool was_in_use = _line_in_use;
    _line_in_use = true;
    line.clear();
    line.reserve(stamp.size() + message.size() + 1);
    line += stamp;
    line += message;
    line += '\n';
    try {
      write_line(line);
    } catch (...) {
      _line_in_use = was_in_use;
      throw;
    }
    _line_in_use = was_in_use;
  }
  virtual void write_line(const std::string& line) = 0;

 private:
  std::recursive_mutex _lock;
  std::string _line;
  bool _line_in_use = false;
};

// log.txt: emptied when opened, text in the user's encoding with the platform's line
// end, flushed after every line. A UTF-8 line goes from where it lies, behind its stamp.
class LogFileSink final : public LineSink {
 public:
  explicit LogFileSink(const std::filesystem::path& path)
      : _file(path, std::ios::binary | std::ios::trunc) {}

 private:
  void write_parts(std::string_view stamp, std::string_view message) override {
    if (!local_text::is_utf8_with_lf()) {
      LineSink::write_parts(stamp, message);
      return;
    }
    if (!_file.is_open()) {
      return;
    }
    _file.write(stamp.data(), static_cast<std::streamsize>(stamp.size()));
    _file.write(message.data(), static_cast<std::streamsize>(message.size()));
    _file.put('\n');
    _file.flush();
    _file.clear();
  }

  void write_line(const std::string& line) override {
    if (!_file.is_open()) {
      return;
    }
    std::string text = local_text::from_utf8(std::string_view(line).substr(0, line.size() - 1));
    text += local_text::line_end();
    _file.write(text.data(), static_cast<std::streamsize>(text.size()));
    _file.flush();
    _file.clear();
  }

  std::ofstream _file;
};

// A stream buffer that lives as long as the process (the console's standard error).
class StreamBufSink final : public LineSink {
 public:
  explicit StreamBufSink(std::streambuf* target) : _target(target) {}

 private:
  void write_line(const std::string& line) override {
    if (_target == nullptr) {
      return;
    }
    _target->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    _target->pubsync();
  }

  std::streambuf* _target;
};

// The log window, reached through the redirector's link so that a window that is gone
// drops the line instead of being written to.
class TextAreaSink final : public LineSink {
 public:
  explicit TextAreaSink(std::shared_ptr<TextAreaLink> link) : _link(std::move(link)) {}

 private:
  void write_line(const std::string& line) override { _link->write(line); }

  std::shared_ptr<TextAreaLink> _link;
};

std::shared_ptr<spdlog::sinks::sink> sink_for_stream(std::streambuf* target) {
  if (const auto* redirector = dynamic_cast<IORedirector*>(target)) {
    return std::make_shared<TextAreaSink>(redirector->link());
  }
  return std::make_shared<StreamBufSink>(target);
}

// The channel "deploy" at threshold INFO over the given sinks. Each sink swallows its own
// failures; nothing else may surface from a log call.
std::shared_ptr<spdlog::logger> make_channel(const std::vector<spdlog::sink_ptr>& sinks) {
  auto channel = std::make_shared<spdlog::logger>("deploy", sinks.begin(), sinks.end());
  channel->set_level(spdlog::level::info);
  channel->set_error_handler([](const std::string&) {});
  return channel;
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view message) {
  std::string line;
  append_log_line(line, time, level, message);
  return line;
}

void append_log_line(std::string& line, std::chrono::system_clock::time_point time, LogLevel level,
                     std::string_view message) {
  using namespace std::chrono;
  const auto since_epoch = time.time_since_epoch();
  const auto whole_seconds = floor<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
  const std::tm tm =
      spdlog::details::os::localtime(static_cast<std::time_t>(whole_seconds.count()));
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  line.reserve(line.size() + 40 + message.size());
  line += stamp;
  line += " - ";
  line += level_name(level);
  line += " - ";
  line += message;
}

Logger::Logger(const std::filesystem::path& file, std::streambuf* console) {
  std::error_code unknown;
  _file = std::filesystem::absolute(file, unknown);
  if (unknown)
    _file = file;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<LogFileSink>(file),
                                      std::make_shared<StreamBufSink>(console)};
  _channel = make_channel(sinks);
}

Logger::~Logger() = default;

void Logger::updateStreamHandler() {
  auto sink = sink_for_stream(std::cerr.rdbuf());
  sink->set_level(spdlog::level::info);
  std::lock_guard guard(_channel_lock);
  auto sinks = _channel->sinks();
  sinks.push_back(std::move(sink));
  _channel = make_channel(sinks);
}

void Logger::write(LogLevel level, std::string_view message) {
  if (level < LogLevel::info) {
    return;
  }
  current_channel()->log(spdlog::source_loc{}, to_spdlog(level), message);
}

std::shared_ptr<spdlog::logger> Logger::current_channel() const {
  std::lock_guard guard(_channel_lock);
  return _channel;
}

Logger& Logger::instance() {
  static Logger process_logger;
  return process_logger;
}
