#include "ui/terminal_table.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>
#include <unordered_set>

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

const char* const HEADERS[] = {"学校", "CMDB ID",  "地址",   "硬件",     "应用版本",
                               "标识", "HTTP状态", "MQ状态", "最后发现", "名单"};
static_assert(std::size(HEADERS) == TerminalTableModel::column_count);

QString status_text(const StatusCell& cell) {
  switch (cell.state) {
    case StatusCell::State::unknown:
      return {};
    case StatusCell::State::waiting:
      return QStringLiteral("等待中");
    case StatusCell::State::answered:
      return q(cell.code);
    case StatusCell::State::no_answer:
      return QStringLiteral("无应答");
  }
  return {};
}

QVariant status_colour(const StatusCell& cell) {
  switch (cell.state) {
    case StatusCell::State::unknown:
      return {};
    case StatusCell::State::waiting:
      return QBrush(QColor("grey"));
    case StatusCell::State::answered:
    case StatusCell::State::no_answer:
      return QBrush(QColor(cell.good() ? "green" : "red"));
  }
  return {};
}

// Addresses sort by their numbers: 10.77.0.9 before 10.77.0.10.
QString address_key(const std::string& ip) {
  QString key;
  for (const QString& part : q(ip).split(QLatin1Char('.')))
    key += part.rightJustified(3, QLatin1Char('0')) + QLatin1Char('.');
  return key;
}

}  // namespace

int TerminalTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int TerminalTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : column_count;
}

QVariant TerminalTableModel::text(const Row& row, int column) const {
  const DiscoveryServiceInfo* info = row.info.get();
  switch (column) {
    case school:
      return info ? q(info->school_id()) : q(row.expected->school);
    case cmdb_id:
      return info ? q(info->cmdb_id()) : q(row.expected->cmdb_id);
    case address:
      return info ? q(info->ip()) : QString();
    case hardware:
      return info ? q(info->device()) : QString();
    case version:
      return info ? q(info->version()) : QString();
    case identifier:
      return info ? q(info->uuid()) : QString();
    case http:
      return status_text(row.status.http);
    case mq:
      return status_text(row.status.mq);
    case last_seen:
      return row.last_seen.isValid() ? row.last_seen.toString(QStringLiteral("MM-dd HH:mm:ss"))
                                     : QString();
    case roster:
      if (!row.roster_loaded)
        return {};
      if (!info)
        return QStringLiteral("未发现");
      if (!row.expected)
        return QStringLiteral("不在名单");
      return row.expected->note.empty() ? q(row.expected->room)
                                        : q(row.expected->room + "（" + row.expected->note + "）");
    default:
      return {};
  }
}

QVariant TerminalTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= column_count)
    return {};
  const Row& row = _rows[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return text(row, column);
    case sort_role:
      if (column == last_seen)
        return row.last_seen;
      if (column == address && row.info)
        return address_key(row.info->ip());
      return text(row, column);
    case uuid_role:
      return row.info ? q(row.info->uuid()) : QString();
    case Qt::ForegroundRole:
      if (!row.info)
        return QBrush(QColor("grey"));
      if (column == http)
        return status_colour(row.status.http);
      if (column == mq)
        return status_colour(row.status.mq);
      if (column == roster && !row.expected && row.roster_loaded)
        return QBrush(QColor("darkorange"));
      return {};
    case Qt::ToolTipRole:
      if (column == http && row.status.http.state == StatusCell::State::answered)
        return q(row.status.http.reason);
      if (column == mq && row.status.mq.state == StatusCell::State::answered)
        return q(row.status.mq.reason);
      return {};
    default:
      return {};
  }
}

QVariant TerminalTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= column_count)
    return {};
  return QString::fromUtf8(HEADERS[section]);
}

void TerminalTableModel::update(const ServiceTableSnapshot& services, const Roster* expected) {
  std::unordered_map<std::string, const RosterEntry*> by_cmdb;
  if (expected) {
    for (const auto& entry : expected->entries)
      by_cmdb.emplace(entry.cmdb_id, &entry);
  }
  // what the table is to hold, by key
  std::vector<Row> wanted;
  std::unordered_set<std::string> announced_cmdb;
  for (const auto& entry : *services) {
    Row row;
    row.key = entry.uuid;
    row.info = entry.info;
    const auto found = by_cmdb.find(entry.info->cmdb_id());
    if (found != by_cmdb.end())
      row.expected = *found->second;
    row.roster_loaded = expected != nullptr;
    announced_cmdb.insert(entry.info->cmdb_id());
    wanted.push_back(std::move(row));
  }
  if (expected) {
    for (const auto& entry : expected->entries) {
      if (announced_cmdb.count(entry.cmdb_id))
        continue;
      Row row;
      row.key = "roster:" + entry.cmdb_id;
      row.expected = entry;
      row.roster_loaded = true;
      wanted.push_back(std::move(row));
    }
  }
  std::unordered_map<std::string, std::size_t> wanted_index;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    wanted_index.emplace(wanted[i].key, i);

  // rows that go, from the back so the rows before keep their numbers
  for (int i = rowCount() - 1; i >= 0; --i) {
    if (!wanted_index.count(_rows[static_cast<std::size_t>(i)].key)) {
      beginRemoveRows({}, i, i);
      _rows.erase(_rows.begin() + i);
      endRemoveRows();
    }
  }
  reindex();
  // rows that stay take the new record; a terminal seen again is seen now
  const QDateTime now = QDateTime::currentDateTime();
  std::vector<Row> arriving;
  for (auto& row : wanted) {
    const auto found = _index.find(row.key);
    if (found == _index.end()) {
      if (row.info)
        row.last_seen = now;
      arriving.push_back(std::move(row));
      continue;
    }
    Row& kept = _rows[static_cast<std::size_t>(found->second)];
    const bool changed = kept.info != row.info || kept.expected != row.expected ||
                         kept.roster_loaded != row.roster_loaded;
    if (!changed)
      continue;
    if (row.info && kept.info != row.info)
      kept.last_seen = now;
    kept.info = row.info;
    kept.expected = row.expected;
    kept.roster_loaded = row.roster_loaded;
    Q_EMIT dataChanged(index(found->second, 0), index(found->second, column_count - 1));
  }
  if (!arriving.empty()) {
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(arriving.size()) - 1);
    for (auto& row : arriving)
      _rows.push_back(std::move(row));
    endInsertRows();
    reindex();
  }
}

void TerminalTableModel::reindex() {
  _index.clear();
  for (std::size_t i = 0; i < _rows.size(); ++i)
    _index.emplace(_rows[i].key, static_cast<int>(i));
}

void TerminalTableModel::set_status(const std::string& uuid, const TerminalStatus& status) {
  const int row = row_of(uuid);
  if (row < 0)
    return;
  _rows[static_cast<std::size_t>(row)].status = status;
  Q_EMIT dataChanged(index(row, http), index(row, mq));
}

std::shared_ptr<const DiscoveryServiceInfo> TerminalTableModel::record(int row) const {
  if (row < 0 || row >= rowCount())
    return nullptr;
  return _rows[static_cast<std::size_t>(row)].info;
}

int TerminalTableModel::row_of(const std::string& uuid) const {
  const auto found = _index.find(uuid);
  return found == _index.end() ? -1 : found->second;
}

TerminalFilter::TerminalFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setFilterKeyColumn(-1);
  setFilterCaseSensitivity(Qt::CaseInsensitive);
  setSortRole(TerminalTableModel::sort_role);
  setSortLocaleAware(true);
}

TerminalView::TerminalView(QWidget* parent, std::function<void(const QModelIndex&)> on_open)
    : QTableView(parent), _on_open(std::move(on_open)) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(true);
  setAlternatingRowColors(true);
  setWordWrap(false);
  verticalHeader()->hide();
  // rows as tall as a line of text: as many terminals in sight as the window allows
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  const QModelIndex at = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && at.isValid())
    _on_open(at);
}
