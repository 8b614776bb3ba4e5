#include "lib/shared/journal_sync.h"

#include "lib/fleet/service_journal.h"
#include "lib/logger.h"
#include "lib/shared/json_rows.h"
#include "lib/shared/outgoing.h"
#include "lib/shared/pg_connection.h"
#include "lib/shared/shared_schema.h"

namespace {

constexpr const char* CURSOR = "journal_cursor";  // "tx server_id" read up to
constexpr const char* STORE = "store";            // the store the cursor belongs to

// The entries' fields in the store's column order, one JSON text for the whole batch: the
// statement's text stays fixed, whatever the entries hold.
constexpr const char* SEND =
    "INSERT INTO journal_entries (uid, time, uuid, cmdb_id, ip, operation, parameters,"
    " outcome, message, technician, workstation)"
    " SELECT uid, time, uuid, cmdb_id, ip, operation, parameters, outcome, message,"
    " technician, workstation FROM json_to_recordset($1::json) AS e(uid text, time text,"
    " uuid text, cmdb_id text, ip text, operation text, parameters text, outcome text,"
    " message text, technician text, workstation text)"
    " ON CONFLICT (uid) DO NOTHING";

// What other tools committed after the cursor, in commit-safe order: only entries of
// transactions older than every transaction still running (pg_snapshot_xmin), so none
// can later appear below what was read. The cursor moves over these alone.
constexpr const char* FETCH =
    "SELECT tx, server_id, uid, time, uuid, cmdb_id, ip, operation, parameters, outcome,"
    " message, technician, workstation, written_by FROM journal_entries"
    " WHERE (tx, server_id) > ($1::bigint, $2::bigint)"
    " AND tx < pg_snapshot_xmin(pg_current_snapshot())::text::bigint"
    " ORDER BY tx, server_id LIMIT $3";
// And what is committed beyond that point: a transaction that runs long anywhere on the
// server (an administrator's open session) holds the point back, but not what others
// committed after it began. Read again each round until the point has passed it (each
// entry is kept once, by its uid), so nothing committed waits for that transaction.
constexpr const char* FETCH_BEYOND =
    "SELECT tx, server_id, uid, time, uuid, cmdb_id, ip, operation, parameters, outcome,"
    " message, technician, workstation, written_by FROM journal_entries"
    " WHERE (tx, server_id) > ($1::bigint, $2::bigint)"
    " AND tx >= pg_snapshot_xmin(pg_current_snapshot())::text::bigint"
    " ORDER BY tx, server_id LIMIT $3";

// Written member by member: the batch is the sync's largest piece of work on this side.
std::string send_batch(const std::vector<JournalEntry>& entries) {
  JsonRows rows;
  for (const auto& e : entries) {
    rows.add({{"uid", &e.uid},
              {"time", &e.time},
              {"uuid", &e.uuid},
              {"cmdb_id", &e.cmdb_id},
              {"ip", &e.ip},
              {"operation", &e.operation},
              {"parameters", &e.parameters},
              {"outcome", &e.outcome},
              {"message", &e.message},
              {"technician", &e.technician},
              {"workstation", &e.workstation}});
  }
  return rows.text();
}

}  // namespace

std::string SyncStatus::text() const {
  switch (state) {
    case State::synced:
      return "共享记录：已同步";
    case State::pending:
      return "共享记录：" + std::to_string(pending) + "条待同步";
    case State::unreachable:
      // the count first: a long reason is cut at the window's foot
      return "共享记录：" + (pending > 0 ? std::to_string(pending) + "条待同步，" : std::string()) +
             "无法连接（" + reason + "）";
  }
  return "";
}

SyncStatus JournalSync::round(ServiceJournal& journal, PgConnection& connection,
                              std::size_t batch) {
  // a store other than the one last synced with (a new server, one restored from a
  // backup): its cursor means nothing there, and what was sent may not be there
  const std::string store = connection.exec("SELECT id FROM campus_store").text(0, 0);
  if (const std::string known = journal.sync_value(STORE); known != store) {
    if (!known.empty()) {
      logger.warning("共享记录的服务器已更换：本机的记录将重新发送，其他人的记录将重新读取");
      journal.unmark_shared();
    }
    journal.set_sync_value(CURSOR, "");
    journal.set_sync_value(STORE, store);
  }
  // what this workstation wrote
  for (auto entries = journal.pending(batch); !entries.empty(); entries = journal.pending(batch)) {
    connection.exec(SEND, {send_batch(entries)});
    std::vector<std::string> uids;
    for (const auto& entry : entries)
      uids.push_back(entry.uid);
    journal.mark_shared(uids);
  }
  // rosters, ranges and facts queued meanwhile
  send_outgoing(journal, connection, batch);
  // what the others wrote (and this workstation's own, which are only marked)
  std::string tx = "0", server_id = "0";
  if (const auto cursor = journal.sync_value(CURSOR); !cursor.empty()) {
    tx = cursor.substr(0, cursor.find(' '));
    server_id = cursor.substr(cursor.find(' ') + 1);
  }
  // reads the rows of `statement` after (tx, server_id) in batches; true when it moved
  const auto fetch = [&](const char* statement, std::string& tx, std::string& server_id,
                         bool cursor) {
    for (;;) {
      const auto rows = connection.exec(statement, {tx, server_id, std::to_string(batch)});
      if (rows.rows() == 0)
        break;
      std::vector<JournalEntry> entries;
      for (int row = 0; row < rows.rows(); ++row) {
        JournalEntry entry;
        entry.uid = rows.text(row, 2);
        entry.time = rows.text(row, 3);
        entry.uuid = rows.text(row, 4);
        entry.cmdb_id = rows.text(row, 5);
        entry.ip = rows.text(row, 6);
        entry.operation = rows.text(row, 7);
        entry.parameters = rows.text(row, 8);
        entry.outcome = rows.text(row, 9);
        entry.message = rows.text(row, 10);
        entry.technician = rows.text(row, 11);
        entry.workstation = rows.text(row, 12);
        entry.written_by = rows.text(row, 13);
        entries.push_back(std::move(entry));
      }
      journal.add_shared(entries);
      tx = rows.text(rows.rows() - 1, 0);
      server_id = rows.text(rows.rows() - 1, 1);
      if (cursor)
        journal.set_sync_value(CURSOR, tx + " " + server_id);
      if (static_cast<std::size_t>(rows.rows()) < batch)
        break;
    }
  };
  fetch(FETCH, tx, server_id, true);
  fetch(FETCH_BEYOND, tx, server_id, false);
  SyncStatus status;
  status.pending = journal.pending_count() + journal.outgoing_count();
  status.state = status.pending == 0 ? SyncStatus::State::synced : SyncStatus::State::pending;
  return status;
}

JournalSync::JournalSync(ServiceJournal& journal, std::string conninfo, Report report,
                         SyncTimings timings, bool writer_role, Reader after_round)
    : _journal(journal),
      _conninfo(std::move(conninfo)),
      _report(std::move(report)),
      _after_round(std::move(after_round)),
      _timings(timings),
      _writer_role(writer_role),
      _thread([this](std::stop_token stop) { run(stop); }) {}

JournalSync::~JournalSync() {
  _thread.request_stop();
  {
    std::lock_guard guard(_lock);
    _ending = true;
    if (_connection)
      _connection->interrupt();
  }
  _changed.notify_all();
  _thread = {};
}

void JournalSync::wake() {
  {
    std::lock_guard guard(_lock);
    _woken = true;
  }
  _changed.notify_all();
}

void JournalSync::run(std::stop_token stop) {
  std::string last_reason;
  while (!stop.stop_requested()) {
    SyncStatus status;
    try {
      std::shared_ptr<PgConnection> connection;
      {
        std::lock_guard guard(_lock);
        connection = _connection;
      }
      if (!connection || !connection->ok()) {
        connection = std::make_shared<PgConnection>(_conninfo, stop, _timings.statement);
        {
          // from here on the destructor can cut it, the migration's wait for another
          // tool's included
          std::lock_guard guard(_lock);
          _connection = connection;
        }
        if (stop.stop_requested())
          break;
        migrate_shared_store(*connection, _writer_role);
      }
      status = round(_journal, *connection, _timings.batch);
      if (_after_round)
        _after_round(*connection);
      last_reason.clear();
    } catch (const std::exception& e) {
      if (stop.stop_requested())
        break;  // its connection was cut to end it
      status.state = SyncStatus::State::unreachable;
      status.reason = e.what();
      try {
        status.pending = _journal.pending_count() + _journal.outgoing_count();
      } catch (const std::exception&) {
      }
      std::lock_guard guard(_lock);
      _connection.reset();
      if (status.reason != last_reason)
        logger.warning("共享记录无法同步：" + status.reason);
      last_reason = status.reason;
    }
    if (stop.stop_requested())
      break;
    if (_report)
      _report(status);
    std::unique_lock lock(_lock);
    const auto pause =
        status.state == SyncStatus::State::unreachable ? _timings.retry : _timings.interval;
    // (no stop callback: the destructor says it under the lock, as wake() does)
    _changed.wait_for(lock, pause, [&] { return _woken || _ending; });
    _woken = false;
  }
}
