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

PgConnection::PgConnection(const std::string& conninfo, std::stop_token stop)
    : _conn(PQconnectStart(conninfo.c_str())) {
  if (_conn == nullptr)
    throw PgError("libpq: out of memory");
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
      ready = std::max(ready, 0);
    }
    state = PQconnectPoll(_conn);
  }
}

PgConnection::~PgConnection() {
  PQfinish(_conn);
}

bool PgConnection::ok() const {
  return PQstatus(_conn) == CONNECTION_OK;
}

PgResult PgConnection::exec(const std::string& sql,
                            const std::vector<std::optional<std::string>>& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters)
    values.push_back(parameter ? parameter->c_str() : nullptr);
  PGresult* raw = PQexecParams(_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
  return checked(raw);
}

PgResult PgConnection::checked(pg_result* raw) {
  PgResult result(raw);
  const auto status = PQresultStatus(raw);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw PgError(pg_message(raw != nullptr ? PQresultErrorMessage(raw) : PQerrorMessage(_conn)));
  }
  return result;
}

void PgConnection::run_script(const char* sql) {
  checked(PQexec(_conn, sql));
}

void PgConnection::interrupt() {
  if (const int socket = PQsocket(_conn); socket >= 0)
    ::shutdown(socket, SHUT_RDWR);
}
