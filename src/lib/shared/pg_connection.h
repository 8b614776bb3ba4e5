#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// What the PostgreSQL server or libpq said when a connection or a statement failed.
class PgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The rows of a statement, as texts.
class PgResult {
 public:
  explicit PgResult(pg_result* result) : _result(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : _result(other._result) { other._result = nullptr; }
  PgResult& operator=(PgResult&&) = delete;
  PgResult(const PgResult&) = delete;

  int rows() const;
  // The text of a field (empty when NULL).
  std::string text(int row, int column) const;
  bool null(int row, int column) const;

 private:
  pg_result* _result;
};

// One connection to the shared store through libpq. Every statement goes with its values
// apart from its text (PQexecParams), never spliced into it. Not for two threads at once.
// Every exchange is bounded: a statement whose answer has not come within
// `statement_timeout` (a server that fell silent, a table locked elsewhere) fails and
// the connection is given up; `stop` ends a wait within a tenth of a second.
class PgConnection {
 public:
  static constexpr std::chrono::milliseconds STATEMENT_TIMEOUT{std::chrono::seconds(30)};

  // Connects with a libpq connection string; throws PgError with libpq's reason, or
  // when `stop` is asked for (checked ten times a second while connecting), or when
  // the connection is not made within the string's connect_timeout (else 10 s).
  explicit PgConnection(const std::string& conninfo, std::stop_token stop = {},
                        std::chrono::milliseconds statement_timeout = STATEMENT_TIMEOUT);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement with its parameters ($1, $2, ...; nullopt is NULL); throws PgError.
  PgResult exec(const std::string& sql,
                const std::vector<std::optional<std::string>>& parameters = {});
  // Runs the tool's own statements, several in one text and without parameters (the
  // migrations); throws PgError.
  void run_script(const char* sql);
  // Cuts the connection from another thread: a statement waiting for the server ends at
  // once with PgError, and the connection is gone.
  void interrupt();
  // Whether the connection still stands (a server gone or restarted breaks it, and so
  // does a statement given up).
  bool ok() const;

 private:
  // Waits for the socket to be ready as `events` says, until the statement's deadline;
  // gives the connection up and throws PgError past it or on a stop.
  void wait_socket(short events, std::chrono::steady_clock::time_point deadline);
  // The answer to the statement just sent: its last result, or PgError with the
  // server's message for the first that failed.
  PgResult answer();
  [[noreturn]] void give_up(const std::string& reason);

  pg_conn* _conn = nullptr;
  std::stop_token _stop;
  std::chrono::milliseconds _statement_timeout;
  bool _given_up = false;
};

// The text of a libpq error message without its line ends, for boxes and logs.
std::string pg_message(const char* message);
