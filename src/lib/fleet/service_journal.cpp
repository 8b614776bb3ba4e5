#include "service_journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "csv.h"
#include "lib/ascii_text.h"
#include "lib/local_time.h"
#include "lib/logger.h"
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
  char* error = nullptr;
  if (sqlite3_exec(_db, SCHEMA, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string reason = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(_db);
    _db = nullptr;
    throw JournalError("无法打开服务记录[" + path_utf8(path) + "]：" + reason);
  }
}

ServiceJournal::~ServiceJournal() {
  sqlite3_close(_db);
}

std::int64_t ServiceJournal::append(JournalEntry entry) {
  entry.time = local_time_text(std::time(nullptr));
  std::lock_guard guard(_lock);
  Statement insert(_db,
                   "INSERT INTO journal (time, uuid, cmdb_id, ip, operation, parameters, "
                   "outcome, message) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  int index = 1;
  for (const std::string* field :
       {&entry.time, &entry.uuid, &entry.cmdb_id, &entry.ip, &entry.operation, &entry.parameters,
        &entry.outcome, &entry.message}) {
    insert.bind(index++, *field);
  }
  insert.step();
  return sqlite3_last_insert_rowid(_db);
}

namespace {

// instr() rather than LIKE: the text is matched as it is, "%" and "_" included
constexpr const char* MATCHES =
    "(?1 = '' OR instr(uuid, ?1) > 0 OR instr(cmdb_id, ?1) > 0 OR instr(ip, ?1) > 0)";
constexpr const char* COLUMNS =
    "SELECT id, time, uuid, cmdb_id, ip, operation, parameters, outcome, message FROM journal ";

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
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::vector<JournalEntry> ServiceJournal::entries(std::string_view terminal) const {
  std::lock_guard guard(_lock);
  Statement select(_db, (std::string(COLUMNS) + "WHERE " + MATCHES + " ORDER BY id").c_str());
  select.bind(1, terminal);
  return read_entries(select);
}

std::vector<JournalEntry> ServiceJournal::page(std::string_view terminal, std::int64_t before,
                                               std::size_t limit) const {
  std::lock_guard guard(_lock);
  // the newest first, along the key: a page costs what it finds, not what lies before it
  Statement select(_db, (std::string(COLUMNS) + "WHERE " + MATCHES +
                         " AND (?2 = 0 OR id < ?2) ORDER BY id DESC LIMIT ?3")
                            .c_str());
  select.bind(1, terminal);
  select.bind(2, before);
  select.bind(3, static_cast<std::int64_t>(limit));
  return read_entries(select);
}

std::size_t ServiceJournal::count(std::string_view terminal) const {
  std::lock_guard guard(_lock);
  Statement select(_db, (std::string("SELECT count(*) FROM journal WHERE ") + MATCHES).c_str());
  select.bind(1, terminal);
  select.step();
  return static_cast<std::size_t>(select.integer(0));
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
  try {
    _journal->append(std::move(entry));
  } catch (const std::exception& e) {
    report(std::string("无法写入服务记录：") + e.what());
  }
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
  for (const auto& apk : installed)
    list.push_back(
        {{"package", apk.package}, {"versionCode", apk.version_code}, {"sha256", apk.sha256}});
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
      failed ? *result : (texts.success_text != nullptr ? texts.success_text : texts.success_log)};
}

std::string journal_csv(const std::vector<JournalEntry>& entries) {
  std::string out(CSV_BOM);
  out += csv_record({"时间", "设备标识", "CMDB ID", "IP地址", "操作", "参数", "结果", "信息"});
  for (const auto& entry : entries) {
    out += csv_record({entry.time, entry.uuid, entry.cmdb_id, entry.ip, entry.operation,
                       entry.parameters, entry.outcome, entry.message});
  }
  return out;
}
