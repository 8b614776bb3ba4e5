#include "lib/shared/pg_connection.h"

#include <libpq-fe.h>
#include <sys/socket.h>

#include "lib/ascii_text.h"

std::string pg_message(const char* message) {
  std::string text = message != nullptr ? message : "";
  for (char& c : text) {
    if (c == '\n' || c == '\r')
      c = ' ';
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

PgConnection::PgConnection(const std::string& conninfo) : _conn(PQconnectdb(conninfo.c_str())) {
  if (_conn == nullptr)
    throw PgError("libpq: out of memory");
  if (PQstatus(_conn) != CONNECTION_OK) {
    const std::string reason = pg_message(PQerrorMessage(_conn));
    PQfinish(_conn);
    _conn = nullptr;
    throw PgError(reason);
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
