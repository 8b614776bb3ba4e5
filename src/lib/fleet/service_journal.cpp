#include "service_journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "csv.h"
#include "lib/ascii_text.h"
#include "lib/local_time.h"
#include "lib/logger.h"
#include "lib/printable.h"
#include "lib/secure_random.h"
#include "lib/sha256.h"
#include "utf8_path.h"

namespace {

constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS journal ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time TEXT NOT NULL,"
    " uuid TEXT NOT NULL,"
    " cmdb_id TEXT NOT NULL,"
    " ip TEXT NOT NULL,"
    " operation TEXT NOT NULL,"
    " parameters TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " message TEXT NOT NULL)";

// What later versions added: an identifier, who and where, whether the shared store has
// it; files of earlier versions get them when opened (their entries new identifiers).
const struct {
  const char* name;
  const char* definition;
} ADDED_COLUMNS[] = {
    {"uid", "uid TEXT"},
    {"technician", "technician TEXT NOT NULL DEFAULT ''"},
    {"workstation", "workstation TEXT NOT NULL DEFAULT ''"},
    // 0: not in the shared store yet; 1: written here and sent; 2: fetched from the
    // store (another workstation's)
    {"shared", "shared INTEGER NOT NULL DEFAULT 0"},
    {"written_by", "written_by TEXT NOT NULL DEFAULT ''"},
};
constexpr const char* AFTER_COLUMNS =
    "UPDATE journal SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL;"
    "CREATE UNIQUE INDEX IF NOT EXISTS journal_uid ON journal (uid);"
    "CREATE INDEX IF NOT EXISTS journal_unshared ON journal (shared, id);"
    "CREATE TABLE IF NOT EXISTS sync_state (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind TEXT NOT NULL, key TEXT NOT NULL, content TEXT NOT NULL, UNIQUE (kind, key))";

// A prepared statement, finalised however its use ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : _db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &_statement, nullptr) != SQLITE_OK)
      fail("无法读取服务记录");
  }
  ~Statement() { sqlite3_finalize(_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(_statement, index, value) != SQLITE_OK)
      fail("无法读取服务记录");
  }
  void bind(int index, std::string_view text) {
    // an empty view may have no data at all, which SQLite would take for NULL
    if (sqlite3_bind_text(_statement, index, text.empty() ? "" : text.data(),
                          static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
      fail("无法写入服务记录");
    }
  }
  // true while rows come
  bool step() {
    const int result = sqlite3_step(_statement);
    if (result == SQLITE_ROW)
      return true;
    if (result != SQLITE_DONE)
      fail("服务记录出错");
    return false;
  }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(_statement, column);
    return bytes == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(bytes),
                             static_cast<std::size_t>(sqlite3_column_bytes(_statement, column)));
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(_statement, column); }
  // Ready to be stepped again with new values.
  void reset() {
    sqlite3_reset(_statement);
    sqlite3_clear_bindings(_statement);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw JournalError(what + "：" + sqlite3_errmsg(_db));
  }

 private:
  sqlite3* _db;
  sqlite3_stmt* _statement = nullptr;
};

bool is_secret(const std::string& name) {
  return ascii_lower(name).find("pass") != std::string::npos;
}

// 128 random bits in hexadecimal: an entry's identifier among every tool's entries.
// Runs `sql`; throws JournalError with SQLite's reason.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string reason = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw JournalError(reason);
  }
}

// Runs `work` in one transaction: all of it or nothing. A transaction that cannot begin
// or end throws JournalError with `failure` before SQLite's reason.
template <class Work>
void in_transaction(sqlite3* db, Work&& work, const std::string& failure = "无法写入服务记录：") {
  try {
    exec(db, "BEGIN IMMEDIATE");
  } catch (const JournalError& e) {
    throw JournalError(failure + e.what());
  }
  try {
    work();
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  try {
    exec(db, "COMMIT");
  } catch (const JournalError& e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw JournalError(failure + e.what());
  }
}

std::string new_entry_uid() {
  unsigned char bytes[16];
  if (!secure_random_bytes(bytes, sizeof bytes))
    throw JournalError("无法生成服务记录的标识");
  return hex_text(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Binds an entry's fields to ?1..?11 in the order of the journal's columns after id.
void bind_entry(Statement& statement, const JournalEntry& entry) {
  int index = 1;
  for (const std::string* field :
       {&entry.time, &entry.uuid, &entry.cmdb_id, &entry.ip, &entry.operation, &entry.parameters,
        &entry.outcome, &entry.message, &entry.uid, &entry.technician, &entry.workstation}) {
    statement.bind(index++, *field);
  }
}

}  // namespace

ServiceJournal::ServiceJournal(const std::filesystem::path& path) {
  const int opened = sqlite3_open_v2(path_utf8(path).c_str(), &_db,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (opened != SQLITE_OK) {
    const std::string reason = _db != nullptr ? sqlite3_errmsg(_db) : sqlite3_errstr(opened);
    sqlite3_close(_db);
    _db = nullptr;
    throw JournalError("无法打开服务记录[" + path_utf8(path) + "]：" + reason);
  }
  // Another program may hold the file a moment (a viewer): wait for it rather than fail.
  sqlite3_busy_timeout(_db, 2000);
  try {
    in_transaction(
        _db,
        [&] {
          exec(_db, SCHEMA);
          std::set<std::string> columns;
          {
            Statement info(_db, "PRAGMA table_info(journal)");
            while (info.step())
              columns.insert(info.text(1));
          }
          for (const auto& [name, definition] : ADDED_COLUMNS) {
            if (columns.count(name) == 0)
              exec(_db, (std::string("ALTER TABLE journal ADD COLUMN ") + definition).c_str());
          }
          exec(_db, AFTER_COLUMNS);
        },
        "");
  } catch (const JournalError& e) {
    sqlite3_close(_db);
    _db = nullptr;
    throw JournalError("无法打开服务记录[" + path_utf8(path) + "]：" + e.what());
  }
}

ServiceJournal::~ServiceJournal() {
  sqlite3_close(_db);
}

std::int64_t ServiceJournal::append(JournalEntry entry) {
  entry.time = local_time_text(std::time(nullptr));
  if (entry.uid.empty())
    entry.uid = new_entry_uid();
  std::lock_guard guard(_lock);
  Statement insert(_db,
                   "INSERT INTO journal (time, uuid, cmdb_id, ip, operation, parameters, "
                   "outcome, message, uid, technician, workstation) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  bind_entry(insert, entry);
  insert.step();
  return sqlite3_last_insert_rowid(_db);
}

namespace {

// ?5: held anywhere (0), or exactly one terminal's (1); instr() rather than LIKE: the
// text is matched as it is, "%" and "_" included
constexpr const char* MATCHES =
    "(?1 = '' OR (?5 = 0 AND (instr(uuid, ?1) > 0 OR instr(cmdb_id, ?1) > 0 OR instr(ip, ?1) > 0))"
    " OR (?5 = 1 AND (uuid = ?1 OR cmdb_id = ?1 OR ip = ?1)))";
// ?4: every entry (1), or this workstation's own (0): not fetched from the store
constexpr const char* IN_SCOPE = "(?4 = 1 OR shared <> 2)";
constexpr const char* COLUMNS =
    "SELECT id, time, uuid, cmdb_id, ip, operation, parameters, outcome, message, uid, "
    "technician, workstation, written_by FROM journal ";

std::vector<JournalEntry> read_entries(Statement& select) {
  std::vector<JournalEntry> out;
  while (select.step()) {
    JournalEntry entry;
    entry.id = select.integer(0);
    entry.time = select.text(1);
    entry.uuid = select.text(2);
    entry.cmdb_id = select.text(3);
    entry.ip = select.text(4);
    entry.operation = select.text(5);
    entry.parameters = select.text(6);
    entry.outcome = select.text(7);
    entry.message = select.text(8);
    entry.uid = select.text(9);
    entry.technician = select.text(10);
    entry.workstation = select.text(11);
    entry.written_by = select.text(12);
    out.push_back(std::move(entry));
  }
  return out;
}

// The terminal filter (?1 and ?5, of MATCHES) and whose entries (?4, of IN_SCOPE).
void bind_filter(Statement& select, std::string_view terminal, ServiceJournal::Scope scope,
                 ServiceJournal::Match match) {
  select.bind(1, terminal);
  select.bind(4, scope == ServiceJournal::Scope::everyone ? 1 : 0);
  select.bind(5, match == ServiceJournal::Match::terminal ? 1 : 0);
}

}  // namespace

std::vector<JournalEntry> ServiceJournal::entries(std::string_view terminal, Scope scope,
                                                  Match match) const {
  std::lock_guard guard(_lock);
  Statement select(
      _db,
      (std::string(COLUMNS) + "WHERE " + MATCHES + " AND " + IN_SCOPE + " ORDER BY id").c_str());
  bind_filter(select, terminal, scope, match);
  return read_entries(select);
}

std::vector<JournalEntry> ServiceJournal::page(std::string_view terminal, std::int64_t before,
                                               std::size_t limit, Scope scope, Match match) const {
  std::lock_guard guard(_lock);
  // the newest first, along the key: a page costs what it finds, not what lies before it
  Statement select(_db, (std::string(COLUMNS) + "WHERE " + MATCHES + " AND " + IN_SCOPE +
                         " AND (?2 = 0 OR id < ?2) ORDER BY id DESC LIMIT ?3")
                            .c_str());
  bind_filter(select, terminal, scope, match);
  select.bind(2, before);
  select.bind(3, static_cast<std::int64_t>(limit));
  return read_entries(select);
}

std::size_t ServiceJournal::count(std::string_view terminal, Scope scope, Match match) const {
  std::lock_guard guard(_lock);
  Statement select(
      _db,
      (std::string("SELECT count(*) FROM journal WHERE ") + MATCHES + " AND " + IN_SCOPE).c_str());
  bind_filter(select, terminal, scope, match);
  select.step();
  return static_cast<std::size_t>(select.integer(0));
}

std::vector<JournalEntry> ServiceJournal::pending(std::size_t limit) const {
  std::lock_guard guard(_lock);
  Statement select(_db, (std::string(COLUMNS) + "WHERE shared = 0 ORDER BY id LIMIT ?1").c_str());
  select.bind(1, static_cast<std::int64_t>(limit));
  return read_entries(select);
}

std::size_t ServiceJournal::pending_count() const {
  std::lock_guard guard(_lock);
  Statement select(_db, "SELECT count(*) FROM journal WHERE shared = 0");
  select.step();
  return static_cast<std::size_t>(select.integer(0));
}

void ServiceJournal::mark_shared(const std::vector<std::string>& uids) {
  std::lock_guard guard(_lock);
  in_transaction(_db, [&] {
    Statement update(_db, "UPDATE journal SET shared = 1 WHERE uid = ?1 AND shared = 0");
    for (const auto& uid : uids) {
      update.bind(1, uid);
      update.step();
      update.reset();
    }
  });
}

void ServiceJournal::unmark_shared() {
  std::lock_guard guard(_lock);
  Statement update(_db, "UPDATE journal SET shared = 0 WHERE shared = 1");
  update.step();
}

void ServiceJournal::add_shared(const std::vector<JournalEntry>& entries) {
  std::lock_guard guard(_lock);
  in_transaction(_db, [&] {
    Statement insert(_db,
                     "INSERT INTO journal (time, uuid, cmdb_id, ip, operation, parameters, "
                     "outcome, message, uid, technician, workstation, shared, written_by) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 2, ?12) "
                     "ON CONFLICT (uid) DO UPDATE SET shared = max(shared, 1), "
                     "written_by = excluded.written_by");
    for (const auto& entry : entries) {
      bind_entry(insert, entry);
      insert.bind(12, entry.written_by);
      insert.step();
      insert.reset();
    }
  });
}

std::string ServiceJournal::sync_value(const std::string& name) const {
  std::lock_guard guard(_lock);
  Statement select(_db, "SELECT value FROM sync_state WHERE name = ?1");
  select.bind(1, name);
  return select.step() ? select.text(0) : std::string();
}

void ServiceJournal::set_sync_value(const std::string& name, const std::string& value) {
  std::lock_guard guard(_lock);
  Statement upsert(_db,
                   "INSERT INTO sync_state (name, value) VALUES (?1, ?2) "
                   "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
  upsert.bind(1, name);
  upsert.bind(2, value);
  upsert.step();
}

void ServiceJournal::queue_outgoing(const Outgoing& item) {
  std::lock_guard guard(_lock);
  // a replaced item goes to the end of the queue, with its new content
  in_transaction(_db, [&] {
    Statement remove(_db, "DELETE FROM outbox WHERE kind = ?1 AND key = ?2");
    remove.bind(1, item.kind);
    remove.bind(2, item.key);
    remove.step();
    Statement insert(_db, "INSERT INTO outbox (kind, key, content) VALUES (?1, ?2, ?3)");
    insert.bind(1, item.kind);
    insert.bind(2, item.key);
    insert.bind(3, item.content);
    insert.step();
  });
}

std::vector<ServiceJournal::Outgoing> ServiceJournal::outgoing(std::size_t limit) const {
  std::lock_guard guard(_lock);
  Statement select(_db, "SELECT kind, key, content FROM outbox ORDER BY seq LIMIT ?1");
  select.bind(1, static_cast<std::int64_t>(limit));
  std::vector<Outgoing> items;
  while (select.step())
    items.push_back({select.text(0), select.text(1), select.text(2)});
  return items;
}

std::size_t ServiceJournal::outgoing_count() const {
  std::lock_guard guard(_lock);
  Statement select(_db, "SELECT count(*) FROM outbox");
  select.step();
  return static_cast<std::size_t>(select.integer(0));
}

void ServiceJournal::sent_outgoing(const Outgoing& item) {
  std::lock_guard guard(_lock);
  Statement remove(_db, "DELETE FROM outbox WHERE kind = ?1 AND key = ?2 AND content = ?3");
  remove.bind(1, item.kind);
  remove.bind(2, item.key);
  remove.bind(3, item.content);
  remove.step();
}

JournalRecorder::JournalRecorder(const std::filesystem::path& path) {
  try {
    _journal = std::make_unique<ServiceJournal>(path);
  } catch (const JournalError& e) {
    report(std::string(e.what()) + "，操作不会被记录");
  }
}

void JournalRecorder::record(JournalEntry entry) noexcept {
  if (!_journal)
    return;
  std::function<void()> written;
  try {
    {
      std::lock_guard guard(_author_lock);
      if (entry.technician.empty())
        entry.technician = _technician;
      if (entry.workstation.empty())
        entry.workstation = _workstation;
      written = _written;
    }
    _journal->append(std::move(entry));
  } catch (const std::exception& e) {
    report(std::string("无法写入服务记录：") + e.what());
    return;
  }
  try {
    if (written)
      written();
  } catch (const std::exception& e) {
    report(std::string("服务记录的同步未被通知：") + e.what());
  }
}

void JournalRecorder::set_author(std::string technician, std::string workstation,
                                 std::function<void()> written) {
  std::lock_guard guard(_author_lock);
  _technician = std::move(technician);
  _workstation = std::move(workstation);
  _written = std::move(written);
}

void JournalRecorder::report(const std::string& what) noexcept {
  if (_reported.exchange(true))
    return;
  try {
    logger.error(what);
  } catch (...) {
    // the log is the report: nothing else to tell it to
  }
}

std::string journal_parameters(const std::vector<std::pair<std::string, std::string>>& parameters) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : parameters)
    object[name] = is_secret(name) ? std::string("******") : value;
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string health_parameters(const HealthFacts& facts) {
  return journal_parameters({{"read_at", facts.read_at},
                             {"home", home_text(facts.home)},
                             {"apps", apps_text(facts.apps)},
                             {"summary", health_summary(facts)}});
}

std::string screenshot_parameters(const Screenshot& shot, const std::string& file) {
  std::vector<std::pair<std::string, std::string>> parameters{
      {"width", std::to_string(shot.width)},
      {"height", std::to_string(shot.height)},
      {"bytes", std::to_string(shot.png.size())},
      {"sha256", sha256_hex(shot.png)}};
  if (!file.empty())
    parameters.emplace_back("file", file);
  return journal_parameters(parameters);
}

std::string diagnostics_parameters(const DiagnosticSummary& bundle) {
  std::string missing;
  for (const auto& item : bundle.missing)
    missing += (missing.empty() ? "" : "；") + item;
  return journal_parameters({{"file", path_utf8(bundle.file)},
                             {"bytes", std::to_string(bundle.bytes)},
                             {"missing", missing}});
}

std::string with_installed(const std::string& parameters,
                           const std::vector<InstalledApk>& installed) {
  if (installed.empty())
    return parameters;
  auto object = nlohmann::ordered_json::parse(parameters);
  auto& list = object["installed"] = nlohmann::ordered_json::array();
  for (const auto& apk : installed) {
    list.push_back(
        {{"package", apk.package}, {"versionCode", apk.version_code}, {"sha256", apk.sha256}});
    if (!apk.pushed)
      list.back()["kept"] = true;  // found at this version: nothing sent
  }
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

JournalEntry outcome_entry(const OperationTexts& texts, const std::string& uuid,
                           const std::string& cmdb_id, const std::string& ip,
                           std::string parameters, const OperationResult& result,
                           const char* failure) {
  const bool failed = result && !result->empty();
  return {
      0,
      "",
      uuid,
      cmdb_id,
      ip,
      texts.operation,
      std::move(parameters),
      failed ? failure : "成功",
      failed ? *result : (texts.success_text != nullptr ? texts.success_text : texts.success_log),
      "",
      "",
      "",
      ""};
}

std::string journal_csv(const std::vector<JournalEntry>& entries) {
  std::string out(CSV_BOM);
  // who and where at the end: the first eight columns stay where sheets expect them
  out += csv_record({"时间", "设备标识", "CMDB ID", "IP地址", "操作", "参数", "结果", "信息",
                     "技术员", "工作站", "写入账号"});
  for (const auto& entry : entries) {
    out += csv_record({entry.time, entry.uuid, entry.cmdb_id, entry.ip, entry.operation,
                       entry.parameters, entry.outcome, entry.message, entry.technician,
                       entry.workstation, entry.written_by});
  }
  return out;
}
