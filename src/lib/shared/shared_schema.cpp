#include "lib/shared/shared_schema.h"

#include <iterator>
#include <string>

#include "lib/shared/pg_connection.h"

namespace {

// The lock the migrations take: any number, the same in every tool.
constexpr const char* LOCK = "SELECT pg_advisory_xact_lock(7236105)";

// Migration N is MIGRATIONS[N - 1]; never change one that has shipped, add the next.
const char* const MIGRATIONS[] = {
    // 1: the journal. `tx` is the inserting transaction, by which readers know that no
    // entry can still appear below what they have read (see journal_sync); `written_by`
    // is the server's own account of who wrote it.
    "CREATE TABLE journal_entries ("
    " server_id bigserial PRIMARY KEY,"
    " tx bigint NOT NULL DEFAULT (pg_current_xact_id()::text::bigint),"
    " uid text NOT NULL UNIQUE CHECK (uid ~ '^[0-9a-f]{32}$'),"
    " time text NOT NULL, uuid text NOT NULL, cmdb_id text NOT NULL, ip text NOT NULL,"
    " operation text NOT NULL, parameters text NOT NULL, outcome text NOT NULL,"
    " message text NOT NULL, technician text NOT NULL, workstation text NOT NULL,"
    " written_by name NOT NULL DEFAULT current_user,"
    " received timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX journal_entries_tx ON journal_entries (tx, server_id);"
    "REVOKE ALL ON journal_entries FROM PUBLIC",
    // 2: the store's own identity, by which a tool tells a store it has not synced with
    // (a new server, a restored one) from the one it read up to its cursor.
    "CREATE TABLE campus_store (id text NOT NULL);"
    "INSERT INTO campus_store (id) VALUES (md5(random()::text || clock_timestamp()::text));"
    "REVOKE ALL ON campus_store FROM PUBLIC;"
    "DO $$ BEGIN"
    " IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'campus_writer') THEN"
    "  GRANT SELECT ON campus_store TO campus_writer;"
    " END IF; END $$",
    // 3: the schools' rosters and address ranges (a file's text per school, replaced by
    // the newest), and each terminal's last known facts (replaced by newer ones only).
    // Who wrote a row is the server's word, whatever the statement said.
    "CREATE TABLE school_lists ("
    " kind text NOT NULL CHECK (kind IN ('roster', 'ranges')),"
    " school text NOT NULL, content text NOT NULL,"
    " technician text NOT NULL, workstation text NOT NULL,"
    " written_by name NOT NULL DEFAULT current_user,"
    " updated timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (kind, school));"
    "CREATE TABLE terminal_facts ("
    " uuid text PRIMARY KEY, cmdb_id text NOT NULL, ip text NOT NULL, school text NOT NULL,"
    " apps text NOT NULL, home text NOT NULL, read_at text NOT NULL,"
    " technician text NOT NULL, workstation text NOT NULL,"
    " written_by name NOT NULL DEFAULT current_user,"
    " updated timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX terminal_facts_school ON terminal_facts (school);"
    "CREATE FUNCTION campus_written_by() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN NEW.written_by := current_user; NEW.updated := now(); RETURN NEW; END $$;"
    "CREATE TRIGGER school_lists_written_by BEFORE INSERT OR UPDATE ON school_lists"
    " FOR EACH ROW EXECUTE FUNCTION campus_written_by();"
    "CREATE TRIGGER terminal_facts_written_by BEFORE INSERT OR UPDATE ON terminal_facts"
    " FOR EACH ROW EXECUTE FUNCTION campus_written_by();"
    "REVOKE ALL ON school_lists, terminal_facts FROM PUBLIC;"
    "DO $$ BEGIN"
    " IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'campus_writer') THEN"
    "  GRANT SELECT, INSERT, UPDATE ON school_lists, terminal_facts TO campus_writer;"
    " END IF; END $$",
    // 4: the transaction that last wrote each terminal's facts, by which a tool reads only
    // what changed since its last round, in the journal's commit-safe way.
    "ALTER TABLE terminal_facts ADD COLUMN tx bigint NOT NULL"
    " DEFAULT (pg_current_xact_id()::text::bigint);"
    "CREATE INDEX terminal_facts_tx ON terminal_facts (tx);"
    "CREATE FUNCTION campus_facts_tx() RETURNS trigger LANGUAGE plpgsql AS $$"
    " BEGIN NEW.tx := pg_current_xact_id()::text::bigint; RETURN NEW; END $$;"
    "CREATE TRIGGER terminal_facts_tx BEFORE UPDATE ON terminal_facts"
    " FOR EACH ROW EXECUTE FUNCTION campus_facts_tx()",
};

constexpr const char* WRITER_ROLE =
    "DO $$ BEGIN"
    " IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'campus_writer') THEN"
    "  CREATE ROLE campus_writer NOLOGIN;"
    " END IF; END $$;"
    "GRANT SELECT ON campus_schema_version, campus_store, journal_entries TO campus_writer;"
    "GRANT INSERT (uid, time, uuid, cmdb_id, ip, operation, parameters, outcome, message,"
    " technician, workstation) ON journal_entries TO campus_writer;"
    "GRANT USAGE ON SEQUENCE journal_entries_server_id_seq TO campus_writer;"
    "GRANT SELECT, INSERT, UPDATE ON school_lists, terminal_facts TO campus_writer";

int current_version(PgConnection& connection) {
  const auto exists = connection.exec("SELECT to_regclass('campus_schema_version') IS NOT NULL");
  if (exists.text(0, 0) != "t")
    return 0;
  return std::stoi(
      connection.exec("SELECT coalesce(max(version), 0) FROM campus_schema_version").text(0, 0));
}

}  // namespace

int shared_schema_version() {
  return static_cast<int>(std::size(MIGRATIONS));
}

void migrate_shared_store(PgConnection& connection, bool roles) {
  if (current_version(connection) >= shared_schema_version() && !roles)
    return;
  connection.exec("BEGIN");
  try {
    connection.exec(LOCK);
    connection.exec(
        "CREATE TABLE IF NOT EXISTS campus_schema_version ("
        " version integer PRIMARY KEY, applied timestamptz NOT NULL DEFAULT now())");
    for (int version = current_version(connection) + 1; version <= shared_schema_version();
         ++version) {
      connection.run_script(MIGRATIONS[version - 1]);
      connection.exec("INSERT INTO campus_schema_version (version) VALUES ($1)",
                      {std::to_string(version)});
    }
    if (roles) {
      // said in the administrator's words rather than as the server's refusal half-way
      const auto may = connection.exec(
          "SELECT current_user, rolcreaterole OR rolsuper"
          " OR EXISTS (SELECT FROM pg_roles WHERE rolname = 'campus_writer')"
          " FROM pg_roles WHERE rolname = current_user");
      if (may.rows() == 1 && may.text(0, 1) != "t") {
        const std::string user = may.text(0, 0);
        throw PgError("登录名" + user +
                      "无权创建技术员的角色campus_writer：请在服务器上以超级用户执行"
                      "“ALTER ROLE " +
                      user + " CREATEROLE;”后再启动本工具");
      }
      connection.run_script(WRITER_ROLE);
    }
    connection.exec("COMMIT");
  } catch (...) {
    try {
      connection.exec("ROLLBACK");
    } catch (const PgError&) {
      // the connection is gone: the server rolls back by itself
    }
    throw;
  }
}
