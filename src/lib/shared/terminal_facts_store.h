#pragma once

#include <string>
#include <utility>
#include <vector>

class PgConnection;

// A terminal's last known facts as the shared store keeps them, one row per terminal:
// what a health check last read there (the apps' versions, what answers HOME), when, and
// by whom. Texts as the terminal table shows them.
struct SharedTerminalFacts {
  std::string uuid;
  std::string cmdb_id;
  std::string ip;
  std::string school;
  std::string apps;     // "launcher 1.2.0(120)、plavet 100"
  std::string home;     // the activity that answers HOME, or why it is not known
  std::string read_at;  // local time of the reading, "2026-12-16 10:23:45"
  std::string technician;
  std::string workstation;
  std::string written_by;  // the server's login that wrote it (read only)

  bool operator==(const SharedTerminalFacts&) const = default;
};

// The fields the tool writes, by the names the store's columns and the outbox's JSON give
// them, in the store's column order (written_by is the server's).
inline constexpr std::pair<const char*, std::string SharedTerminalFacts::*> FACTS_FIELDS[] = {
    {"uuid", &SharedTerminalFacts::uuid},
    {"cmdb_id", &SharedTerminalFacts::cmdb_id},
    {"ip", &SharedTerminalFacts::ip},
    {"school", &SharedTerminalFacts::school},
    {"apps", &SharedTerminalFacts::apps},
    {"home", &SharedTerminalFacts::home},
    {"read_at", &SharedTerminalFacts::read_at},
    {"technician", &SharedTerminalFacts::technician},
    {"workstation", &SharedTerminalFacts::workstation},
};

// Stores the facts, each replacing its terminal's row only when read later than it (two
// technicians' checks arriving in any order leave the newer one). Throws PgError.
void put_terminal_facts(PgConnection& connection, const std::vector<SharedTerminalFacts>& facts);
// The facts of every terminal, or of one school's, by CMDB ID. Throws PgError.
std::vector<SharedTerminalFacts> get_terminal_facts(PgConnection& connection,
                                                    const std::string& school = {});

// Reads, round after round, only the terminals' facts written since the last round: in
// the journal's commit-safe way (the cursor moves over what no running transaction can
// still write below; what was committed beyond that is read again until it has), and
// from the start again when the store is another one. One reader per connection's user.
class SharedFactsReader {
 public:
  // What was written since the last call (all of it the first time). Throws PgError.
  std::vector<SharedTerminalFacts> changed(PgConnection& connection);

 private:
  std::string _store;
  std::string _tx = "0";
};
