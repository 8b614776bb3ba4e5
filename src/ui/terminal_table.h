#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/device_operator_abstract.h"
#include "lib/discovery.h"
#include "lib/fleet/roster.h"
#include "lib/fleet/status_sweep.h"
#include "lib/health/health_facts.h"
#include "lib/shared/terminal_facts_store.h"

// The terminals of the "设备管理" table: every announced terminal, and with a roster the
// expected ones that are not announced. One row per terminal; rows keep their place
// while they stay (the view sorts), so a burst of arrivals is one insertion.
//
// What a discovery event costs does not grow with the roster: each expected terminal has
// a row of its own from the import on (the first rows), which its terminal takes while it
// is announced and gives back when it leaves (a changed row, never an insertion or a
// removal); announced terminals that are not on the roster have rows after them.
class TerminalTableModel : public QAbstractTableModel {
 public:
  enum Column {
    school,
    cmdb_id,
    address,
    hardware,
    version,  // the campus apps' versions read by a health check, else the announced one
    home,     // which launcher answers HOME (health check)
    identifier,
    http,
    mq,
    last_seen,
    found,  // "组播", "扫描" or both
    roster,
    storage,  // free on /data (health check)
    uptime,   // since the last boot (health check)
    checked,  // when the health check read the facts
    column_count
  };
  // The row's terminal identifier (empty for an expected terminal not announced).
  static constexpr int uuid_role = Qt::UserRole + 1;
  // What the column sorts by (times and numbers in their own order).
  static constexpr int sort_role = Qt::UserRole + 2;
  // Whether an installed campus app is older than the catalogue's ("需更新").
  static constexpr int outdated_role = Qt::UserRole + 3;

  using QAbstractTableModel::QAbstractTableModel;

 private:
  struct Row {
    std::shared_ptr<const DiscoveryServiceInfo> info;  // none: expected, not announced
    const RosterEntry* expected = nullptr;             // on the roster
    QDateTime last_seen;
    TerminalStatus status;
    std::shared_ptr<const HealthFacts> health;  // the last health check's, if any
    // without a check of this tool's: the last one anybody's, from the shared store
    std::shared_ptr<const SharedTerminalFacts> shared;
    std::vector<std::string> outdated;        // its apps older than the catalogue's
    std::array<QString, column_count> texts;  // what each column shows
    QString search;                           // texts joined, case-folded
    QString address_key;                      // the address as it sorts
  };

 public:
  // A roster's rows, made on any thread (a large roster takes a while): set_roster takes
  // them on the interface thread at the cost of the terminals announced.
  class PreparedRoster {
    friend class TerminalTableModel;
    std::shared_ptr<const Roster> _roster;
    std::vector<Row> _rows;
    std::unordered_map<std::string, int> _roster_rows;
    std::unordered_map<std::string, int> _roster_address_rows;
  };
  static PreparedRoster prepare_roster(std::shared_ptr<const Roster> roster);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The expected terminals (none: no roster). The table is laid out anew (a reset).
  void set_roster(PreparedRoster prepared);
  void set_roster(const Roster* expected);
  const std::shared_ptr<const Roster>& roster_shown() const { return _roster; }
  // Makes the announced rows those of `services` (seen now, unless seen before with the
  // same record): arrivals, departures and changed records only.
  void update(const ServiceTableSnapshot& services);
  // The status columns of the terminal `uuid` (nothing when it is not listed).
  void set_status(const std::string& uuid, const TerminalStatus& status);

  // The facts a health check read from the terminal `uuid`: kept for it (also while it
  // is away) and shown in its row.
  void set_health(const std::string& uuid, const HealthFacts& facts);
  // A deploy to the terminal `uuid` installed these packages (found installed): the
  // versions its health check read are brought up to date (nothing without one).
  void set_installed(const std::string& uuid, const std::vector<InstalledApk>& installed);
  // The terminals' last known facts from the shared store, as they changed: each replaces
  // its terminal's (by identifier), shown, marked as such, in the rows this tool has no
  // health check of its own for (found by identifier, else by CMDB ID, so that a roster's
  // terminal not seen today shows them too). A district's many are taken in pieces of
  // SHARED_PIECE, one per turn of the event loop, so the table never stalls; only the
  // rows they change are repainted.
  static constexpr std::size_t SHARED_PIECE = 2000;
  void merge_shared_facts(std::vector<SharedTerminalFacts> facts);
  // Facts handed over and not taken in yet.
  std::size_t shared_facts_waiting() const { return _shared_waiting.size() - _shared_taken; }

  // The newest package versions known (the catalogue's, from the package cache): rows
  // with an older campus app are marked "需更新".
  void set_newest(const PackageVersions& newest);
  const PackageVersions& newest() const { return _newest; }
  // Whether the row has an app older than the catalogue's.
  bool outdated(int row) const;
  // What a technician reads first of a row, and counts: announced (found); on the roster
  // but not announced; announced but not on the roster (with a roster shown); an app
  // older than the catalogue's (需更新); a status query answered with a failure or not
  // answered.
  enum class Mark { found, missing, not_on_roster, outdated, failing };
  static constexpr std::size_t mark_count = 5;
  bool has(int row, Mark mark) const;
  // How many rows have each mark, in the order of Mark.
  std::array<std::size_t, mark_count> mark_counts() const;

  // The record of the row, or nullptr for an expected terminal not announced.
  std::shared_ptr<const DiscoveryServiceInfo> record(int row) const;
  int row_of(const std::string& uuid) const;
  // Every column's text of the row, folded for a comparison without regard to case.
  const QString& search_text(int row) const;

 private:
  // A row's text in `column`, and all its texts made anew (`roster_shown`: whether the
  // table shows a roster); refresh() for a row of this table.
  static QString text(const Row& row, bool roster_shown, int column);
  static void fill_texts(Row& row, bool roster_shown);
  void refresh(Row& row) const;
  void changed(int row);
  // The row of `uuid` becomes `info`'s, or a new one is made.
  void place(const std::shared_ptr<const DiscoveryServiceInfo>& info, const QDateTime& now,
             std::vector<Row>& arriving);
  void remove(const std::string& uuid);
  void reindex_from(int row);
  // The roster row that is `info`'s (-1: none): the entry with its CMDB ID, else the
  // entry with its address unless that entry names another CMDB ID.
  int roster_slot(const DiscoveryServiceInfo& info) const;
  // Whether `info` is the roster row `slot`'s by its CMDB ID (not just by its address).
  bool by_cmdb_id(const DiscoveryServiceInfo& info, int slot) const;
  std::size_t roster_row_count() const { return _roster ? _roster->entries.size() : 0; }

  std::vector<Row> _rows;
  std::unordered_map<std::string, int> _index;  // announced identifier -> row
  // The roster as the table holds it: its entries, each with its own row (the first rows
  // of the table, found by CMDB ID or by address), taken by the first announced terminal
  // that is the entry's.
  std::shared_ptr<const Roster> _roster;
  std::unordered_map<std::string, int> _roster_rows;                            // CMDB ID -> row
  std::unordered_map<std::string, int> _roster_address_rows;                    // address -> row
  std::unordered_map<int, std::string> _roster_holder;                          // row -> identifier
  std::unordered_map<std::string, std::shared_ptr<const HealthFacts>> _health;  // by identifier
  void take_shared_piece();
  std::vector<SharedTerminalFacts> _shared_waiting;  // handed over, not taken in yet
  std::size_t _shared_taken = 0;                     // of _shared_waiting
  bool _shared_turn_planned = false;
  std::unordered_map<std::string, std::shared_ptr<const SharedTerminalFacts>> _shared_by_uuid;
  std::unordered_map<std::string, std::shared_ptr<const SharedTerminalFacts>> _shared_by_cmdb;
  PackageVersions _newest;
};
