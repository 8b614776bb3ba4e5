/*
 * Builds and keeps the rows of the terminal table from the roster, discovery records, status
 * answers, health checks and shared facts. Roster entries hold the first rows, in the roster's
 * order, and further announced terminals follow; _index and _roster_holder tie identifiers to row
 * numbers and have to change together with _rows. New data goes into a row or a fact map, then
 * refresh() works out what the row shows and caches its texts, then the view is told, so data()
 * mostly hands out cached values. Shared facts pass through a queue that is worked off in pieces
 * on the event loop.
 */
#include "ui/terminal_table.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <unordered_set>

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// Indexed by Column, so the order here must follow that enum. The assertion below catches a
// missing or extra header, but not two that are swapped.
const char* const HEADERS[] = {"学校",     "CMDB ID", "地址",     "硬件",     "应用版本",
                               "桌面",     "标识",    "HTTP状态", "MQ状态",   "最后发现",
                               "发现方式", "名单",    "存储",     "运行时长", "检查时间"};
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

// An empty QVariant leaves the view's own text colour. An answer is green or red by good();
// no_answer takes the same test.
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

// A flat table: a valid parent is a cell, and cells have no children.
int TerminalTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int TerminalTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : column_count;
}

// Needs a row with a record or a roster entry: without a record the first three columns read
// `expected` unchecked. The result is cached by fill_texts(), so a change to what is read here
// shows only after the row is filled again.
QString TerminalTableModel::text(const Row& row, bool roster_shown, int column) {
  const DiscoveryServiceInfo* info = row.info.get();
  const RosterEntry* expected = row.expected;
  switch (column) {
    case school:
      return info ? q(info->school_id()) : q(expected->school);
    case cmdb_id:
      return info ? q(info->cmdb_id()) : q(expected->cmdb_id);
    case address:
      return info ? q(info->ip()) : q(expected->address);
    case hardware:
      return info ? q(info->device()) : QString();
    case version:
      // Order of trust for the version: this tool's health check, then the shared record, then
      // what the terminal announces. An empty app list is a finding of its own and does not fall
      // through to the next source.
      if (row.health) {
        if (row.health->apps.empty())
          return QStringLiteral("无校园APP");
        if (row.outdated.empty())
          return q(apps_text(row.health->apps));
        // the apps that need the update first, where the narrow cell shows them
        PackageVersions rest = row.health->apps;
        // `rest` is a copy, so erasing from it leaves the health facts alone. With apps A, B and C
        // and only B outdated, the cell names B first and then lists A and C.
        std::string outdated;
        for (const auto& package : row.outdated) {
          outdated += (outdated.empty() ? "" : "，") + package + " " + version_text(rest[package]);
          rest.erase(package);
        }
        return QStringLiteral("需更新 ") + q(outdated) +
               (rest.empty() ? QString() : QStringLiteral("，") + q(apps_text(rest)));
      }
      if (row.shared)
        return row.shared->apps.empty() ? QStringLiteral("无校园APP") : q(row.shared->apps);
      return info ? q(info->version()) : QString();
    case home:
      if (row.shared)
        return q(row.shared->home);
      return row.health ? q(home_text(row.health->home)) : QString();
    case storage:
      return row.health && row.health->data_free ? q(storage_text(*row.health->data_free))
                                                 : QString();
    case uptime:
      return row.health && row.health->uptime ? q(uptime_text(*row.health->uptime)) : QString();
    case checked:
      if (row.shared)
        return q(row.shared->read_at + "（" + row.shared->technician + "）");
      return row.health ? q(row.health->read_at) : QString();
    case identifier:
      // a terminal only ADB answered for has no identifier of its own yet: its serial
      if (info && info->uuid() == DiscoveryUserAgent::adb_key(info->ip()))
        return info->serial().empty() ? QString() : QStringLiteral("序列号 ") + q(info->serial());
      return info ? q(info->uuid()) : QString();
    case http:
      return status_text(row.status.http);
    case mq:
      return status_text(row.status.mq);
    case last_seen:
      return row.last_seen.isValid() ? row.last_seen.toString(QStringLiteral("MM-dd HH:mm:ss"))
                                     : QString();
    case found:
      if (!info)
        return {};
      // found_by() holds flags: both set gives both words, the scan flag alone gives "扫描", and
      // whatever else is shown as "组播".
      if (info->found_by() ==
          (DiscoveryServiceInfo::FOUND_BY_MULTICAST | DiscoveryServiceInfo::FOUND_BY_SCAN))
        return QStringLiteral("组播、扫描");
      return info->found_by() == DiscoveryServiceInfo::FOUND_BY_SCAN ? QStringLiteral("扫描")
                                                                     : QStringLiteral("组播");
    case roster:
      if (!roster_shown)
        return {};
      if (!info)
        return QStringLiteral("未发现");
      if (!expected)
        return QStringLiteral("不在名单");
      return expected->note.empty() ? q(expected->room)
                                    : q(expected->room + "（" + expected->note + "）");
    default:
      return {};
  }
}

// Derives health, shared facts, outdated apps and texts again from the maps and the row's own
// fields. Call it after changing a row's info, expected, status or last_seen, or the cached texts
// stay old. It emits nothing; telling the view is the caller's part.
void TerminalTableModel::refresh(Row& row) const {
  row.health.reset();
  row.shared.reset();
  row.outdated.clear();
  if (row.info) {
    if (const auto found = _health.find(row.info->uuid()); found != _health.end()) {
      row.health = found->second;
      row.outdated = outdated_apps(row.health->apps, _newest);
    }
  }
  // Shared facts are looked up only without a health check of our own, so a row never carries
  // both. data() relies on this when it picks colours and tooltips.
  if (!row.health && !_shared_by_uuid.empty()) {
    if (row.info) {
      if (const auto found = _shared_by_uuid.find(row.info->uuid()); found != _shared_by_uuid.end())
        row.shared = found->second;
    }
    const std::string& cmdb = row.info ? row.info->cmdb_id() : row.expected->cmdb_id;
    // The identifier is tried first, the CMDB ID second. An empty ID or "NA" is not looked up,
    // since terminals that share such a value would otherwise show each other's facts.
    if (!row.shared && !cmdb.empty() && cmdb != "NA") {
      if (const auto found = _shared_by_cmdb.find(cmdb); found != _shared_by_cmdb.end())
        row.shared = found->second;
    }
  }
  // Last, because the texts are made from the fields set above.
  fill_texts(row, _roster != nullptr);
}

void TerminalTableModel::merge_shared_facts(std::vector<SharedTerminalFacts> facts) {
  if (facts.empty())
    return;
  // With nothing waiting the vector is taken over whole; otherwise the new facts go behind the
  // waiting ones, so a later reading of the same terminal is also applied later. The first piece
  // is taken at once, within this call.
  if (_shared_waiting.empty()) {
    _shared_waiting = std::move(facts);
    _shared_taken = 0;
  } else {
    _shared_waiting.insert(_shared_waiting.end(), std::make_move_iterator(facts.begin()),
                           std::make_move_iterator(facts.end()));
  }
  take_shared_piece();
}

void TerminalTableModel::take_shared_piece() {
  _shared_turn_planned = false;
  // 4500 facts handed over together are taken as 2000, 2000 and 500: `end` is 2000, then 4000,
  // then min(4500, 6000) = 4500.
  const std::size_t end = std::min(_shared_waiting.size(), _shared_taken + SHARED_PIECE);
  // What changed in this piece, by identifier and by CMDB ID. Both are needed: a roster row
  // without a record can be found only by its CMDB ID.
  std::unordered_set<std::string> uuids, cmdbs;
  for (; _shared_taken < end; ++_shared_taken) {
    SharedTerminalFacts& fact = _shared_waiting[_shared_taken];
    auto& slot = _shared_by_uuid[fact.uuid];
    if (slot && *slot == fact)
      continue;  // the store's every round: nothing to repaint when nothing changed
    if (slot && !slot->cmdb_id.empty()) {
      // its CMDB ID may have moved to another terminal: the older reading no longer speaks
      if (const auto by = _shared_by_cmdb.find(slot->cmdb_id);
          by != _shared_by_cmdb.end() && by->second == slot) {
        // Noted as changed before the entry goes, so that rows showing the old reading through
        // this CMDB ID are refreshed too, even if the new fact names another ID.
        cmdbs.insert(slot->cmdb_id);
        _shared_by_cmdb.erase(by);
      }
    }
    // Moves the fact out of the queue, so the comparison with the old one has to come before. Both
    // maps then share this one object, which is what the `by->second == slot` test above depends
    // on.
    auto kept = std::make_shared<const SharedTerminalFacts>(std::move(fact));
    slot = kept;
    uuids.insert(kept->uuid);
    // a CMDB ID on two terminals (one replaced by another): the later reading
    if (!kept->cmdb_id.empty()) {
      auto& by_cmdb = _shared_by_cmdb[kept->cmdb_id];
      // read_at is compared as text, and on a tie the reading already held stays.
      if (!by_cmdb || by_cmdb->read_at < kept->read_at)
        by_cmdb = kept;
      cmdbs.insert(kept->cmdb_id);
    }
  }
  if (_shared_taken >= _shared_waiting.size()) {
    _shared_waiting.clear();
    _shared_taken = 0;
  } else if (!_shared_turn_planned) {
    _shared_turn_planned = true;
    // The model is the call's context object, so a queued call is dropped if the model is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { take_shared_piece(); }, Qt::QueuedConnection);
  }
  if (uuids.empty() && cmdbs.empty())
    return;
  // One signal spans the first to the last changed row, including untouched rows between them:
  // changes in rows 3 and 90 give a single dataChanged for 3 to 90.
  int first = -1, last = -1;
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    Row& row = _rows[i];
    const std::string uuid = row.info ? row.info->uuid() : std::string();
    const std::string& cmdb = row.info ? row.info->cmdb_id() : row.expected->cmdb_id;
    // Only non-empty CMDB IDs are put into `cmdbs`, so a row without one cannot match by it.
    if (!uuids.count(uuid) && !cmdbs.count(cmdb))
      continue;
    refresh(row);
    first = first < 0 ? static_cast<int>(i) : first;
    last = static_cast<int>(i);
  }
  if (first >= 0)
    Q_EMIT dataChanged(index(first, 0), index(last, column_count - 1));
}

// Static and free of the table's state, so prepare_roster() can run it on another thread. The
// address text has to be made before the sort key, which is built from it.
void TerminalTableModel::fill_texts(Row& row, bool roster_shown) {
  row.search.clear();
  for (int column = 0; column < column_count; ++column) {
    row.texts[static_cast<std::size_t>(column)] = text(row, roster_shown, column);
    // a separator nobody types, so that no match runs across two cells
    row.search += row.texts[static_cast<std::size_t>(column)] + QChar(0x1F);
  }
  row.search = row.search.toCaseFolded();
  const QString& address = row.texts[static_cast<std::size_t>(TerminalTableModel::address)];
  row.address_key = address.isEmpty() ? QString() : address_key(address.toStdString());
}

void TerminalTableModel::changed(int row) {
  Q_EMIT dataChanged(index(row, 0), index(row, column_count - 1));
}

QVariant TerminalTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= column_count)
    return {};
  const Row& row = _rows[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return row.texts[static_cast<std::size_t>(column)];
    case sort_role:
      // Cells sort by a typed value where there is one: a date, a padded address, a number.
      // Without a reading, storage and uptime fall back to their cached text, which is empty then.
      if (column == last_seen)
        return row.last_seen;
      if (column == address && !row.address_key.isEmpty())
        return row.address_key;
      if (column == storage && row.health && row.health->data_free)
        return QVariant::fromValue<qulonglong>(*row.health->data_free);
      if (column == uptime && row.health && row.health->uptime)
        return QVariant::fromValue<qlonglong>(row.health->uptime->count());
      return row.texts[static_cast<std::size_t>(column)];
    case uuid_role:
      return row.info ? q(row.info->uuid()) : QString();
    case outdated_role:
      return !row.outdated.empty();
    case Qt::ForegroundRole:
      // The first match wins. An expected terminal that is not announced is grey in all columns,
      // so the colours below apply to announced ones only.
      if (!row.info)
        return QBrush(QColor("grey"));
      if (column == http)
        return status_colour(row.status.http);
      if (column == mq)
        return status_colour(row.status.mq);
      if (column == roster && !row.expected && _roster != nullptr)
        return QBrush(QColor("darkorange"));
      if (column == version && !row.outdated.empty())
        return QBrush(QColor("red"));
      if (column == home && row.health)
        return QBrush(QColor(campus_home(row.health->home) ? "green" : "red"));
      if (row.shared && (column == version || column == home || column == checked))
        return QBrush(QColor("grey"));  // another's reading, maybe days old
      return {};
    case Qt::ToolTipRole:
      if (column == http && row.status.http.state == StatusCell::State::answered)
        return q(row.status.http.reason);
      if (column == mq && row.status.mq.state == StatusCell::State::answered)
        return q(row.status.mq.reason);
      if (row.health &&
          (column == version || column == home || column == storage || column == uptime)) {
        QString tip = QStringLiteral("健康检查于%1").arg(q(row.health->read_at));
        // at() throws for a missing key, so each name in row.outdated has to be in both the health
        // facts and _newest. set_newest() refreshes the rows with health facts for this reason:
        // `outdated` must always come from the current _newest.
        for (const auto& package : row.outdated) {
          tip += QStringLiteral("\n需更新：") +
                 q(update_text(package, row.health->apps.at(package), _newest.at(package)));
        }
        if (column == home && row.health->home)
          tip += QStringLiteral("\n") + q(row.health->home->component);
        if (column == version && row.info)
          tip += QStringLiteral("\n广播的版本：") + q(row.info->version());
        return tip;
      }
      if (row.shared && (column == version || column == home || column == checked)) {
        QString tip = q("共享记录：" + row.shared->technician + "（工作站 " +
                        row.shared->workstation + "）于" + row.shared->read_at + "读取");
        if (column == version && row.info)
          tip += QStringLiteral("\n广播的版本：") + q(row.info->version());
        return tip;
      }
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

TerminalTableModel::PreparedRoster TerminalTableModel::prepare_roster(
    std::shared_ptr<const Roster> roster) {
  // Touches only the result, not a table. The rows point into the roster's entries, so the shared
  // pointer travels with them and keeps the entries alive.
  PreparedRoster prepared;
  prepared._roster = std::move(roster);
  if (!prepared._roster)
    return prepared;
  prepared._rows.reserve(prepared._roster->entries.size());
  for (const auto& entry : prepared._roster->entries) {
    // Row number and entry number are the same. emplace() keeps the first entry when a CMDB ID or
    // an address occurs twice: with the same address in entries 0 and 3, a terminal there is led
    // to row 0.
    const int at = static_cast<int>(prepared._rows.size());
    if (!entry.cmdb_id.empty())
      prepared._roster_rows.emplace(entry.cmdb_id, at);
    if (!entry.address.empty())
      prepared._roster_address_rows.emplace(entry.address, at);
    Row row;
    row.expected = &entry;
    prepared._rows.push_back(std::move(row));
  }
  // Made without health or shared facts, which belong to the table; set_roster() refreshes the
  // rows that need them.
  for (auto& row : prepared._rows)
    fill_texts(row, true);
  return prepared;
}

void TerminalTableModel::set_roster(const Roster* expected) {
  set_roster(prepare_roster(expected ? std::make_shared<const Roster>(*expected) : nullptr));
}

void TerminalTableModel::set_roster(PreparedRoster prepared) {
  beginResetModel();
  // the announced terminals stay, with what the table knew of them
  std::vector<Row> announced;
  // Rows without a record belonged to the old roster only and are dropped; the new roster brings
  // its own.
  for (auto& row : _rows) {
    if (row.info)
      announced.push_back(std::move(row));
  }
  // The new rows, lookups and roster must be in place before the loop below, because
  // roster_slot(), by_cmdb_id() and refresh() read them.
  _rows = std::move(prepared._rows);
  _roster_rows = std::move(prepared._roster_rows);
  _roster_address_rows = std::move(prepared._roster_address_rows);
  _roster = std::move(prepared._roster);
  _index.clear();
  _roster_holder.clear();
  // terminals of an entry's CMDB ID take its row before those at its address
  std::stable_partition(announced.begin(), announced.end(), [this](const Row& row) {
    const int slot = roster_slot(*row.info);
    return slot >= 0 && by_cmdb_id(*row.info, slot);
  });
  for (auto& row : announced) {
    // Still points into the previous roster, which may be gone by now, so it is cleared before
    // anything reads it.
    row.expected = nullptr;
    const int slot = roster_slot(*row.info);
    if (slot >= 0) {
      row.expected = _rows[static_cast<std::size_t>(slot)].expected;
      // False when another terminal already holds the entry's row. This one then gets a row after
      // the roster's but keeps `expected`, so it still counts as being on the roster.
      if (_roster_holder.emplace(slot, row.info->uuid()).second) {
        _index[row.info->uuid()] = slot;
        refresh(row);
        _rows[static_cast<std::size_t>(slot)] = std::move(row);
        continue;
      }
    }
    _index[row.info->uuid()] = static_cast<int>(_rows.size());
    refresh(row);
    _rows.push_back(std::move(row));
  }
  if (!_shared_by_uuid.empty()) {
    for (auto& row : _rows) {
      if (!row.info)
        refresh(row);  // the last known facts of a terminal not seen today
    }
  }
  endResetModel();
}

void TerminalTableModel::update(const ServiceTableSnapshot& services) {
  // departures first: a terminal that left gives its roster row back
  std::vector<std::string> gone;
  // Collected first, since remove() erases from _index and would break this iteration.
  for (const auto& [uuid, row] : _index) {
    if (!services->find(uuid))
      gone.push_back(uuid);
  }
  for (const auto& uuid : gone)
    remove(uuid);
  const QDateTime now = QDateTime::currentDateTime();
  std::vector<Row> arriving;
  for (const auto& entry : *services) {
    const std::string uuid(entry.uuid);
    const auto found = _index.find(uuid);
    if (found == _index.end()) {
      place(entry.info, now, arriving);
      continue;
    }
    Row& kept = _rows[static_cast<std::size_t>(found->second)];
    // Compares pointers, not contents: a new record object counts as seen again even if it says
    // the same.
    if (kept.info == entry.info)
      continue;
    // Both slots may be -1 or the same row; then the terminal keeps its row and only the contents
    // change.
    if (roster_slot(*kept.info) != roster_slot(*entry.info)) {
      // another CMDB ID or address: another place in the roster
      const TerminalStatus status = kept.status;
      remove(uuid);
      place(entry.info, now, arriving);
      // place() enters the identifier in _index only when it gives out a roster row; otherwise the
      // terminal is the last one in `arriving`.
      if (const auto again = _index.find(uuid); again != _index.end()) {
        _rows[static_cast<std::size_t>(again->second)].status = status;
        refresh(_rows[static_cast<std::size_t>(again->second)]);
      } else {
        arriving.back().status = status;
        refresh(arriving.back());
      }
      continue;
    }
    // a changed record is seen now
    kept.info = entry.info;
    kept.last_seen = now;
    refresh(kept);
    changed(found->second);
  }
  if (!arriving.empty()) {
    // New rows go to the end in a single insertion: with 40 rows and 3 arrivals, rows 40 to 42.
    // Their _index entries are made only here, as their row numbers are not known earlier.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(arriving.size()) - 1);
    for (auto& row : arriving) {
      _index[row.info->uuid()] = static_cast<int>(_rows.size());
      _rows.push_back(std::move(row));
    }
    endInsertRows();
  }
}

void TerminalTableModel::place(const std::shared_ptr<const DiscoveryServiceInfo>& info,
                               const QDateTime& now, std::vector<Row>& arriving) {
  const int slot = roster_slot(*info);
  if (slot >= 0 && by_cmdb_id(*info, slot)) {
    const auto holder = _roster_holder.find(slot);
    if (holder != _roster_holder.end() &&
        !by_cmdb_id(*_rows[static_cast<std::size_t>(slot)].info, slot)) {
      // the entry's CMDB ID counts before its address: the terminal that only stood at
      // the address moves to a row of its own (at once, so that it stays listed whatever
      // this update does next)
      Row moved = std::move(_rows[static_cast<std::size_t>(slot)]);
      const int end = rowCount();
      beginInsertRows({}, end, end);
      // The identifier is read from the holder entry before that entry is erased.
      _index[holder->second] = end;
      _roster_holder.erase(holder);
      _rows.push_back(std::move(moved));
      endInsertRows();
    }
  }
  if (slot >= 0 && _roster_holder.emplace(slot, info->uuid()).second) {
    // an expected terminal turns up: its roster row is its own now
    Row& row = _rows[static_cast<std::size_t>(slot)];
    row.info = info;
    row.last_seen = now;
    row.status = {};
    refresh(row);
    _index[info->uuid()] = slot;
    changed(slot);
    return;
  }
  Row row;
  row.info = info;
  row.last_seen = now;
  // A further terminal of an entry whose row is taken: it shares the entry, and remove() can later
  // move it into the roster row.
  if (slot >= 0)
    row.expected = _rows[static_cast<std::size_t>(slot)].expected;
  refresh(row);
  arriving.push_back(std::move(row));
}

// `uuid` is still compared after its _index entry is erased, so it must not refer to the key
// stored there.
void TerminalTableModel::remove(const std::string& uuid) {
  const auto found = _index.find(uuid);
  if (found == _index.end())
    return;
  const int at = found->second;
  Row& row = _rows[static_cast<std::size_t>(at)];
  _index.erase(found);
  const auto holder = _roster_holder.find(at);
  if (holder != _roster_holder.end() && holder->second == uuid) {
    _roster_holder.erase(holder);
    // another announced terminal that is the same entry's takes the roster row over (its
    // own row goes), else the row is expected and missing again
    std::string other;
    // Only rows behind the roster's can stand in. A terminal matching by address is remembered,
    // but the search goes on for one with the entry's CMDB ID, which ends it.
    for (std::size_t i = roster_row_count(); i < _rows.size(); ++i) {
      if (_rows[i].info && roster_slot(*_rows[i].info) == at &&
          (other.empty() || by_cmdb_id(*_rows[i].info, at))) {
        other = _rows[i].info->uuid();
        if (by_cmdb_id(*_rows[i].info, at))
          break;
      }
    }
    if (!other.empty()) {
      // `from` lies behind the roster rows and so behind `at`: removing it does not shift `at`.
      // The rows behind it do shift, so they are indexed again before the moved terminal gets its
      // new number.
      const int from = _index[other];
      Row moved = std::move(_rows[static_cast<std::size_t>(from)]);
      beginRemoveRows({}, from, from);
      _rows.erase(_rows.begin() + from);
      endRemoveRows();
      reindex_from(from);
      _roster_holder[at] = other;
      _index[other] = at;
      _rows[static_cast<std::size_t>(at)] = std::move(moved);
    } else {
      // The row itself stays, with its `expected`: taking roster rows out would shift the numbers
      // in _roster_rows and _roster_address_rows.
      row.info = nullptr;
      row.last_seen = {};
      row.status = {};
      refresh(row);
    }
    changed(at);
    return;
  }
  // a row of its own after the roster's: only the rows after it move up
  beginRemoveRows({}, at, at);
  _rows.erase(_rows.begin() + at);
  endRemoveRows();
  reindex_from(at);
}

int TerminalTableModel::roster_slot(const DiscoveryServiceInfo& info) const {
  if (!info.cmdb_id().empty()) {
    if (const auto slot = _roster_rows.find(info.cmdb_id()); slot != _roster_rows.end())
      return slot->second;
  }
  const auto slot = _roster_address_rows.find(info.ip());
  if (slot == _roster_address_rows.end())
    return -1;
  const RosterEntry* entry = _rows[static_cast<std::size_t>(slot->second)].expected;
  return entry->cmdb_id.empty() || info.cmdb_id().empty() ? slot->second : -1;
}

// `slot` has to be a roster row, not -1, as its `expected` is read unchecked.
bool TerminalTableModel::by_cmdb_id(const DiscoveryServiceInfo& info, int slot) const {
  return !info.cmdb_id().empty() &&
         _rows[static_cast<std::size_t>(slot)].expected->cmdb_id == info.cmdb_id();
}

// Needed after each removal from _rows. Rows without a record are skipped, as they have no
// identifier to index.
void TerminalTableModel::reindex_from(int row) {
  for (std::size_t i = static_cast<std::size_t>(row); i < _rows.size(); ++i) {
    if (_rows[i].info)
      _index[_rows[i].info->uuid()] = static_cast<int>(i);
  }
}

void TerminalTableModel::set_status(const std::string& uuid, const TerminalStatus& status) {
  const int row = row_of(uuid);
  if (row < 0)
    return;
  Row& kept = _rows[static_cast<std::size_t>(row)];
  kept.status = status;
  refresh(kept);
  // Relies on http and mq being neighbours in Column; a column put between them would be repainted
  // as well.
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

void TerminalTableModel::set_health(const std::string& uuid, const HealthFacts& facts) {
  // Stored before the row is looked up, so facts for a terminal that is not listed wait here until
  // refresh() finds them.
  _health[uuid] = std::make_shared<const HealthFacts>(facts);
  const int row = row_of(uuid);
  if (row < 0)
    return;
  refresh(_rows[static_cast<std::size_t>(row)]);
  changed(row);
}

void TerminalTableModel::set_installed(const std::string& uuid,
                                       const std::vector<InstalledApk>& installed) {
  const auto found = _health.find(uuid);
  if (found == _health.end() || installed.empty())
    return;
  // The stored facts are const and shared with the row, so a copy is changed and stored through
  // set_health(), which also works out the outdated apps again. read_at stays the time of the
  // health check.
  HealthFacts facts = *found->second;
  for (const auto& apk : installed)
    facts.apps[apk.package] = {apk.version_code, apk.version_name};
  set_health(uuid, facts);
}

void TerminalTableModel::set_newest(const PackageVersions& newest) {
  if (newest == _newest)
    return;
  _newest = newest;
  // Rows without health facts have no outdated apps to work out, so they are left as they are.
  for (auto& row : _rows) {
    if (row.health)
      refresh(row);
  }
  if (!_rows.empty())
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, column_count - 1));
}

bool TerminalTableModel::outdated(int row) const {
  return row >= 0 && row < rowCount() && !_rows[static_cast<std::size_t>(row)].outdated.empty();
}

bool TerminalTableModel::has(int row, Mark mark) const {
  if (row < 0 || row >= rowCount())
    return false;
  const Row& r = _rows[static_cast<std::size_t>(row)];
  // A query that is unknown or still waiting is not a failure.
  const auto failing = [](const StatusCell& cell) {
    return cell.state == StatusCell::State::no_answer ||
           (cell.state == StatusCell::State::answered && !cell.good());
  };
  switch (mark) {
    case Mark::found:
      return r.info != nullptr;
    case Mark::missing:
      return r.info == nullptr && r.expected != nullptr;
    case Mark::not_on_roster:
      return _roster != nullptr && r.info != nullptr && r.expected == nullptr;
    case Mark::outdated:
      return !r.outdated.empty();
    case Mark::failing:
      return failing(r.status.http) || failing(r.status.mq);
  }
  return false;
}

std::array<std::size_t, TerminalTableModel::mark_count> TerminalTableModel::mark_counts() const {
  std::array<std::size_t, mark_count> counts{};
  // The marks overlap, so the counts can add up to more than the rows: an announced terminal with
  // an old app and no answer counts under found, outdated and failing. The cast needs mark_count
  // to match the number of values in Mark.
  for (int row = 0; row < rowCount(); ++row) {
    for (std::size_t mark = 0; mark < mark_count; ++mark)
      counts[mark] += has(row, static_cast<Mark>(mark)) ? 1 : 0;
  }
  return counts;
}

// `row` must be in range, as it is not checked here. The reference is good only until the rows
// change.
const QString& TerminalTableModel::search_text(int row) const {
  return _rows[static_cast<std::size_t>(row)].search;
}
