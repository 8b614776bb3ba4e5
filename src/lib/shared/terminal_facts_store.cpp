/*
 * Writes terminals' facts to the shared store and reads them back, in full or as changes since an
 * earlier call. A batch travels as one JSON parameter that the server unpacks into rows. Both
 * readers build their structs through one helper that goes by column position, so their SELECT
 * lists must begin alike. The change reader carries a store id and a tx cursor from call to call.
 */
#include "lib/shared/terminal_facts_store.h"

#include <array>

#include "lib/shared/json_rows.h"
#include "lib/shared/pg_connection.h"

void put_terminal_facts(PgConnection& connection, const std::vector<SharedTerminalFacts>& facts) {
  if (facts.empty())
    return;
  JsonRows rows;
  for (const auto& f : facts) {
    std::array<JsonRows::Member, std::size(FACTS_FIELDS)> members;
    for (std::size_t i = 0; i < members.size(); ++i)
      members[i] = {FACTS_FIELDS[i].first, &(f.*FACTS_FIELDS[i].second)};
    rows.add(members);
  }
  // one row per terminal in a batch (the newest), as ON CONFLICT touches a row once
  connection.exec(
      "INSERT INTO terminal_facts (uuid, cmdb_id, ip, school, apps, home, read_at,"
      " technician, workstation)"
      " SELECT DISTINCT ON (uuid) uuid, cmdb_id, ip, school, apps, home, read_at, technician,"
      " workstation FROM json_to_recordset($1::json) AS f(uuid text, cmdb_id text, ip text,"
      " school text, apps text, home text, read_at text, technician text, workstation text)"
      " ORDER BY uuid, read_at DESC"
      " ON CONFLICT (uuid) DO UPDATE SET cmdb_id = EXCLUDED.cmdb_id, ip = EXCLUDED.ip,"
      " school = EXCLUDED.school, apps = EXCLUDED.apps, home = EXCLUDED.home,"
      " read_at = EXCLUDED.read_at, technician = EXCLUDED.technician,"
      " workstation = EXCLUDED.workstation"
      " WHERE EXCLUDED.read_at > terminal_facts.read_at",
      {rows.text()});
}

namespace {

constexpr const char* FACTS_COLUMNS =
    "SELECT uuid, cmdb_id, ip, school, apps, home, read_at, technician, workstation,"
    " written_by FROM terminal_facts ";

// The facts of `rows`, whose columns begin as FACTS_COLUMNS's.
std::vector<SharedTerminalFacts> facts_of(const PgResult& rows) {
  std::vector<SharedTerminalFacts> facts;
  for (int row = 0; row < rows.rows(); ++row) {
    SharedTerminalFacts f;
    int column = 0;
    // The nine fields take columns 0 to 8, which leaves column at 9 for written_by; a new field
    // needs its column at the same place in both SELECT lists.
    for (const auto& [name, field] : FACTS_FIELDS)
      f.*field = rows.text(row, column++);
    f.written_by = rows.text(row, column);
    facts.push_back(std::move(f));
  }
  return facts;
}

}  // namespace

std::vector<SharedTerminalFacts> get_terminal_facts(PgConnection& connection,
                                                    const std::string& school) {
  // An empty school makes the first condition true for every row.
  return facts_of(connection.exec(
      std::string(FACTS_COLUMNS) + "WHERE $1 = '' OR school = $1 ORDER BY cmdb_id, uuid",
      {school}));
}

std::vector<SharedTerminalFacts> SharedFactsReader::changed(PgConnection& connection) {
  // A cursor counts only within its own store, so another id restarts it at 0.
  if (const std::string store = connection.exec("SELECT id FROM campus_store").text(0, 0);
      store != _store) {
    _store = store;
    _tx = "0";
  }
  // one statement, one snapshot: its horizon (no transaction below it still runs) is
  // the same one its rows were read under
  const auto rows = connection.exec(
      "SELECT uuid, cmdb_id, ip, school, apps, home, read_at, technician, workstation,"
      " written_by, tx, pg_snapshot_xmin(pg_current_snapshot())::text FROM terminal_facts"
      " WHERE tx > $1::bigint ORDER BY tx",
      {_tx});
  std::string last_safe = _tx;
  // Rows ascend by tx, so the last one below the horizon wins: with 11, 13, 15 and horizon 13 the
  // cursor stops at 11, and 13 and 15 are returned now and again next time.
  for (int row = 0; row < rows.rows(); ++row) {
    if (std::stoll(rows.text(row, 10)) < std::stoll(rows.text(row, 11)))
      last_safe = rows.text(row, 10);
  }
  auto facts = facts_of(rows);
  // Moved last, so an exception above makes the next call read these rows again.
  _tx = last_safe;
  return facts;
}
