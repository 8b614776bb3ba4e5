/*
 * Drives libpq without blocking on the socket: connecting and awaiting an answer both poll in
 * slices of 100 ms, and look at the stop token and a deadline in between. exec() and run_script()
 * send a statement, then answer() flushes it and collects the results. An error the server reports
 * is thrown once the results are drained, while a failed, cancelled or overdue wait goes through
 * give_up(), after which nothing more can be sent.
 */
#include "lib/shared/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "lib/ascii_text.h"
#include "lib/error_text.h"

// A run of blanks shrinks to one and leading ones are skipped, so "a\n\tb\n" gives "a b". A null
// message gives an empty text.
std::string pg_message(const char* message) {
  // libpq words a failure over lines, some indented with a tab: one line, single spaces
  std::string text;
  for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
    const bool space = *c == '\n' || *c == '\r' || *c == '\t' || *c == ' ';
    if (!space)
      text += *c;
    else if (!text.empty() && text.back() != ' ')
      text += ' ';
  }
  return trimmed(text);
}

PgResult::~PgResult() {
  // A moved-from result holds null, which PQclear ignores.
  PQclear(_result);
}

int PgResult::rows() const {
  return PQntuples(_result);
}

std::string PgResult::text(int row, int column) const {
  return std::string(PQgetvalue(_result, row, column),
                     static_cast<std::size_t>(PQgetlength(_result, row, column)));
}

bool PgResult::null(int row, int column) const {
  return PQgetisnull(_result, row, column) != 0;
}

namespace {

// The connection's connect_timeout in seconds (libpq's polling leaves it to us).
int connect_timeout(pg_conn* conn) {
  // Stays 0 when the option is missing or not a number. Zero and negative values become 10 below,
  // where libpq itself would wait without limit.
  int seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (auto* option = options; option->keyword != nullptr; ++option) {
      if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr)
        seconds = std::atoi(option->val);
    }
    PQconninfoFree(options);
  }
  return seconds > 0 ? seconds : 10;
}

}  // namespace

PgConnection::PgConnection(const std::string& conninfo, std::stop_token stop,
                           std::chrono::milliseconds statement_timeout)
    : _conn(PQconnectStart(conninfo.c_str())), _stop(stop), _statement_timeout(statement_timeout) {
  if (_conn == nullptr)
    throw PgError("libpq: out of memory");
  // The destructor does not run when the constructor throws, so the connection is freed here.
  // `reason` is a copy because PQfinish also frees libpq's message.
  const auto fail = [this](std::string reason) {
    PQfinish(_conn);
    _conn = nullptr;
    throw PgError(reason);
  };
  if (PQstatus(_conn) == CONNECTION_BAD)
    fail(pg_message(PQerrorMessage(_conn)));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(connect_timeout(_conn));
  // as libpq's documentation has it: wait for writing at first, then as the poll says
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED)
      fail(pg_message(PQerrorMessage(_conn)));
    // The socket is asked for on each round, as libpq may open another one when it moves on to the
    // next address.
    pollfd wait{PQsocket(_conn),
                static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    int ready = 0;
    while (ready == 0) {
      if (stop.stop_requested())
        fail("连接已取消");
      if (std::chrono::steady_clock::now() >= deadline)
        fail("连接超时");
      ready = ::poll(&wait, 1, 100);
      if (ready < 0 && errno != EINTR)
        fail(error_text(std::error_code(errno, std::system_category())));
      // An interrupted poll gives -1; as 0 it goes round again through the stop and deadline
      // checks.
      ready = std::max(ready, 0);
    }
    state = PQconnectPoll(_conn);
  }
  // statements are sent and awaited by polling too, each against its deadline
  if (PQsetnonblocking(_conn, 1) != 0)
    fail(pg_message(PQerrorMessage(_conn)));
}

PgConnection::~PgConnection() {
  PQfinish(_conn);
}

bool PgConnection::ok() const {
  // The flag is needed because PQstatus may still say OK after a shutdown, until libpq next uses
  // the socket.
  return !_given_up && PQstatus(_conn) == CONNECTION_OK;
}

void PgConnection::give_up(const std::string& reason) {
  // the server learns of it when it next writes; nothing here waits for it
  _given_up = true;
  // Only the socket is shut down; `_conn` stays valid for ok() and is freed by the destructor.
  interrupt();
  throw PgError(reason);
}

void PgConnection::wait_socket(short events, std::chrono::steady_clock::time_point deadline) {
  pollfd wait{PQsocket(_conn), events, 0};
  for (;;) {
    if (_stop.stop_requested())
      give_up("已取消");
    if (std::chrono::steady_clock::now() >= deadline)
      give_up("服务器在" + std::to_string(_statement_timeout.count() / 1000) + "秒内没有回答");
    const int ready = ::poll(&wait, 1, 100);
    // An error or hang-up on the socket counts as ready too; the libpq call that follows reports
    // it.
    if (ready > 0)
      return;
    if (ready < 0 && errno != EINTR)
      give_up(error_text(std::error_code(errno, std::system_category())));
  }
}

PgResult PgConnection::answer() {
  // One deadline covers the sending and all the results, so the statements of a script share it.
  const auto deadline = std::chrono::steady_clock::now() + _statement_timeout;
  // what is not written yet goes out first, while the server's answers are read
  for (int pending = PQflush(_conn); pending != 0; pending = PQflush(_conn)) {
    if (pending < 0)
      give_up(pg_message(PQerrorMessage(_conn)));
    // Waiting for writing alone could lock both sides: a server stuck sending its own output stops
    // reading ours.
    wait_socket(POLLIN | POLLOUT, deadline);
    if (PQconsumeInput(_conn) == 0)
      give_up(pg_message(PQerrorMessage(_conn)));
  }
  std::optional<PgResult> last;
  std::string failure;
  for (;;) {
    // PQgetResult would block while libpq is busy, beyond the reach of the deadline and the stop.
    while (PQisBusy(_conn) != 0) {
      wait_socket(POLLIN, deadline);
      if (PQconsumeInput(_conn) == 0)
        give_up(pg_message(PQerrorMessage(_conn)));
    }
    // Read until null even after a failure: libpq refuses the next statement while results are
    // left.
    PGresult* raw = PQgetResult(_conn);
    if (raw == nullptr)
      break;
    PgResult result(raw);
    const auto status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      if (failure.empty())
        failure = pg_message(PQresultErrorMessage(raw));
    } else {
      // PgResult cannot be assigned, so emplace clears the earlier result and takes over this one.
      last.emplace(std::move(result));
    }
  }
  if (!failure.empty())
    throw PgError(failure);
  if (!last)
    throw PgError(pg_message(PQerrorMessage(_conn)));
  return std::move(*last);
}

PgResult PgConnection::exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& parameters) {
  if (_given_up)
    throw PgError("连接已断开");
  // These point into `parameters`, which outlives the send; nullopt becomes a null pointer,
  // libpq's NULL.
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters)
    values.push_back(parameter ? parameter->c_str() : nullptr);
  if (PQsendQueryParams(_conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0)
    throw PgError(pg_message(PQerrorMessage(_conn)));
  return answer();
}

void PgConnection::run_script(const char* sql) {
  if (_given_up)
    throw PgError("连接已断开");
  // Unlike PQsendQueryParams, this accepts several statements in one text, but no parameters.
  if (PQsendQuery(_conn, sql) == 0)
    throw PgError(pg_message(PQerrorMessage(_conn)));
  answer();
}

void PgConnection::interrupt() {
  // Shut down, not closed: this wakes a poll in the other thread, while the descriptor's number
  // cannot be reused under it.
  if (const int socket = PQsocket(_conn); socket >= 0)
    ::shutdown(socket, SHUT_RDWR);
}
