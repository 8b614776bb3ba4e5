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

std::vector<SharedTerminalFacts> get_terminal_facts(PgConnection& connection,
                                                    const std::string& school) {
  const auto rows = connection.exec(
      "SELECT uuid, cmdb_id, ip, school, apps, home, read_at, technician, workstation,"
      " written_by FROM terminal_facts WHERE $1 = '' OR school = $1 ORDER BY cmdb_id, uuid",
      {school});
  std::vector<SharedTerminalFacts> facts;
  for (int row = 0; row < rows.rows(); ++row) {
    SharedTerminalFacts f;
    int column = 0;
    for (const auto& [name, field] : FACTS_FIELDS)
      f.*field = rows.text(row, column++);
    f.written_by = rows.text(row, column);
    facts.push_back(std::move(f));
  }
  return facts;
}
