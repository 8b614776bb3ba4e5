#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>

namespace spdlog {
class logger;
}

enum class LogLevel { debug, info, warning, error };

// "2021-06-15 10:23:45,678 - INFO - GUI Started": local time, milliseconds cut off.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view message);
// The same, appended to `out`.
void append_log_line(std::string& out, std::chrono::system_clock::time_point time, LogLevel level,
                     std::string_view message);

namespace log_detail {

template <class T>
void append_text_form(std::ostringstream& out, const T& value) {
  if constexpr (std::is_base_of_v<std::exception, T>) {
    out << value.what();
  } else {
    out << value;
  }
}

// The text forms of the values joined by single blanks; nothing in them is expanded.
template <class... Values>
std::string join(const Values&... values) {
  std::ostringstream out;
  out << std::boolalpha;
  bool first = true;
  ((out << (first ? "" : " "), append_text_form(out, values), first = false), ...);
  return out.str();
}

}  // namespace log_detail

// The logging facade: one channel at threshold INFO writing each record as one line to
// the file sink, the console sink and any window sinks, in that order. Every sink
// flushes each line; a sink that fails to write neither stops the others nor the call.
class Logger {
 public:
  // Opens and empties `file` and binds the console sink to `console` (by default the
  // standard error stream's buffer as it is now).
  explicit Logger(const std::filesystem::path& file = "log.txt",
                  std::streambuf* console = std::cerr.rdbuf());
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <class... Values>
  void debug(const Values&... values) {
    write_values(LogLevel::debug, values...);
  }
  template <class... Values>
  void info(const Values&... values) {
    write_values(LogLevel::info, values...);
  }
  template <class... Values>
  void warning(const Values&... values) {
    write_values(LogLevel::warning, values...);
  }
  template <class... Values>
  void error(const Values&... values) {
    write_values(LogLevel::error, values...);
  }

  // Adds a window sink bound to wherever the standard error stream leads at this
  // moment (the log window, once it has redirected the stream). Each call adds one.
  void updateStreamHandler();

  void write(LogLevel level, std::string_view message);

  // The file it writes, made absolute when it was opened.
  const std::filesystem::path& file() const { return _file; }

  // The process-wide instance, made on first use; the entry point makes it first.
  static Logger& instance();

 private:
  std::shared_ptr<spdlog::logger> current_channel() const;
  // A single text is written as it is (a long line is not copied on its way); other
  // values are joined first.
  template <class... Values>
  void write_values(LogLevel level, const Values&... values) {
    if constexpr (sizeof...(Values) == 1 &&
                  (std::is_convertible_v<const Values&, std::string_view> && ...)) {
      write(level, std::string_view(values...));
    } else {
      write(level, log_detail::join(values...));
    }
  }

  // spdlog's sink list is not guarded, so adding a sink swaps in a new channel with the
  // longer list; a call in flight finishes on the channel it took.
  mutable std::mutex _channel_lock;
  std::shared_ptr<spdlog::logger> _channel;
  std::filesystem::path _file;
};

// `logger.info(...)` and friends reach the process-wide instance.
struct LoggerFacade {
  template <class... Values>
  void debug(const Values&... values) const {
    Logger::instance().debug(values...);
  }
  template <class... Values>
  void info(const Values&... values) const {
    Logger::instance().info(values...);
  }
  template <class... Values>
  void warning(const Values&... values) const {
    Logger::instance().warning(values...);
  }
  template <class... Values>
  void error(const Values&... values) const {
    Logger::instance().error(values...);
  }
  void updateStreamHandler() const { Logger::instance().updateStreamHandler(); }
};

inline constexpr LoggerFacade logger{};
