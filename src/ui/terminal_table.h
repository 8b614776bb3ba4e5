#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/discovery.h"
#include "lib/fleet/roster.h"
#include "lib/fleet/status_sweep.h"

// The terminals of the "设备管理" table: every announced terminal, and with a roster the
// expected ones that are not announced. One row per terminal; rows keep their place
// while they stay (the view sorts), so a burst of arrivals is one insertion.
class TerminalTableModel : public QAbstractTableModel {
 public:
  enum Column {
    school,
    cmdb_id,
    address,
    hardware,
    version,
    identifier,
    http,
    mq,
    last_seen,
    roster,
    column_count
  };
  // The row's terminal identifier (empty for an expected terminal not announced).
  static constexpr int uuid_role = Qt::UserRole + 1;
  // What the column sorts by (times and numbers in their own order).
  static constexpr int sort_role = Qt::UserRole + 2;

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Makes the rows those of `services` (seen now, unless seen before with the same record)
  // and, with a roster, its entries that none of them carries by CMDB ID.
  void update(const ServiceTableSnapshot& services, const Roster* expected);
  // The status columns of the terminal `uuid` (nothing when it is not listed).
  void set_status(const std::string& uuid, const TerminalStatus& status);

  // The record of the row, or nullptr for an expected terminal not announced.
  std::shared_ptr<const DiscoveryServiceInfo> record(int row) const;
  int row_of(const std::string& uuid) const;

 private:
  struct Row {
    std::string key;  // the identifier, or "roster:" and the CMDB ID
    std::shared_ptr<const DiscoveryServiceInfo> info;
    std::optional<RosterEntry> expected;  // on the roster
    bool roster_loaded = false;
    QDateTime last_seen;
    TerminalStatus status;
  };
  QVariant text(const Row& row, int column) const;
  void reindex();

  std::vector<Row> _rows;
  std::unordered_map<std::string, int> _index;  // key -> row
};

// The filter above the table: a row stays when any of its columns holds the typed text,
// without regard to case.
class TerminalFilter : public QSortFilterProxyModel {
 public:
  explicit TerminalFilter(QObject* parent);
};

// The table view: a double click opens a terminal only with the primary mouse button.
class TerminalView : public QTableView {
 public:
  TerminalView(QWidget* parent, std::function<void(const QModelIndex&)> on_open);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::function<void(const QModelIndex&)> _on_open;
};
