#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/device_operator_abstract.h"
#include "lib/health/health_facts.h"
#include "lib/operation_texts.h"

struct sqlite3;

// One entry of the service journal: an operation run on a terminal and how it ended.
struct JournalEntry {
  std::int64_t id = 0;  // given by the journal, in the order of appending
  std::string time;     // local time "2026-12-15 10:23:45"; the journal fills it in
  std::string uuid;     // the terminal's identifier
  std::string cmdb_id;
  std::string ip;
  std::string operation;   // the operation's button text: "部署", "初始化", ...
  std::string parameters;  // a JSON object (journal_parameters), secrets masked
  std::string outcome;     // "成功", "失败", or "已停止" (a batch stopped while it ran)
  std::string message;     // the box's text
  // a 32-digit hexadecimal identifier of its own, unique among every tool's entries (the
  // journal makes it); who recorded it and on which workstation (the shared store's
  // setting names them; empty without one)
  std::string uid;
  std::string technician;
  std::string workstation;
  // the store's own account of who wrote it (the login), for entries read from it: the
  // technician's name is what a tool said, this the server's word
  std::string written_by;
};

class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service journal: every operation on a terminal, kept in an SQLite database in the
// working directory (journal.sqlite3), so the technician can look back at what was done
// to which terminal. Any thread.
class ServiceJournal {
 public:
  static constexpr const char* FILE_NAME = "journal.sqlite3";

  // Opens the journal at `path`, making it when it is not there. Throws JournalError
  // (with SQLite's reason) when it cannot be opened or is not a journal.
  explicit ServiceJournal(const std::filesystem::path& path);
  ~ServiceJournal();
  ServiceJournal(const ServiceJournal&) = delete;
  ServiceJournal& operator=(const ServiceJournal&) = delete;

  // Which entries are read: this workstation's own, or the whole shared record (its own
  // and those the sync fetched from the other technicians).
  enum class Scope { own, everyone };

  // How a filter's text is matched: held anywhere in the identifier, CMDB ID or address
  // (what the technician types), or one terminal's own entries, whose identifier, CMDB ID
  // or address is exactly the text (adb:10.77.0.13 is not adb:10.77.0.130).
  enum class Match { containing, terminal };

  // Appends `entry` with the current local time; its id. Throws JournalError.
  std::int64_t append(JournalEntry entry);
  // The entries in the order they were appended; with `terminal`, only those it matches.
  // Throws JournalError.
  std::vector<JournalEntry> entries(std::string_view terminal = {}, Scope scope = Scope::everyone,
                                    Match match = Match::containing) const;
  // A page of them, newest first: at most `limit` entries appended before the entry
  // `before` (0: from the newest). Throws JournalError.
  std::vector<JournalEntry> page(std::string_view terminal, std::int64_t before, std::size_t limit,
                                 Scope scope = Scope::everyone,
                                 Match match = Match::containing) const;
  // How many entries the filter keeps. Throws JournalError.
  std::size_t count(std::string_view terminal = {}, Scope scope = Scope::everyone,
                    Match match = Match::containing) const;

  // For the shared store's sync (throw JournalError):
  // the oldest entries the store does not have yet, at most `limit`;
  std::vector<JournalEntry> pending(std::size_t limit) const;
  std::size_t pending_count() const;
  // the store has these (by uid);
  void mark_shared(const std::vector<std::string>& uids);
  // the store is another one: every entry written here is to be sent again;
  void unmark_shared();
  // entries read from the store: each kept once (an entry already here, by uid, is only
  // marked as shared), as the store has it;
  void add_shared(const std::vector<JournalEntry>& entries);
  // the sync's own notes (where its reading of the store stands), "" when not set.
  std::string sync_value(const std::string& name) const;
  void set_sync_value(const std::string& name, const std::string& value);

  // What waits to go to the shared store besides the entries: a school's roster or
  // ranges, a terminal's facts; the newest of each kind and key, kept until sent.
  struct Outgoing {
    std::string kind;     // "roster", "ranges", "facts"
    std::string key;      // the school, or the terminal's identifier
    std::string content;  // what the sync sends (a JSON object)
    friend bool operator==(const Outgoing&, const Outgoing&) = default;
  };
  // Queues `item`, replacing one of the same kind and key. Throws JournalError.
  void queue_outgoing(const Outgoing& item);
  // The oldest queued, at most `limit`. Throws JournalError.
  std::vector<Outgoing> outgoing(std::size_t limit) const;
  std::size_t outgoing_count() const;
  // `item` went out: removed, unless a newer one replaced it meanwhile. Throws
  // JournalError.
  void sent_outgoing(const Outgoing& item);

 private:
  sqlite3* _db = nullptr;
  mutable std::mutex _lock;
};

// The journal as the windows use it: opened once; recording never stops an operation.
// The first failure (the journal cannot be opened, or an entry cannot be written) is
// logged as an error, the later ones are not. Any thread.
class JournalRecorder {
 public:
  explicit JournalRecorder(const std::filesystem::path& path);
  // Records `entry` under the author set (unless it names its own), then tells the
  // listener.
  void record(JournalEntry entry) noexcept;
  // The journal, or nullptr when it could not be opened.
  ServiceJournal* journal() const { return _journal.get(); }

  // Who records from now on, and whom to tell after each entry written (the shared
  // store's sync: an entry to send). `written` is called on the recording thread.
  void set_author(std::string technician, std::string workstation,
                  std::function<void()> written = {});

 private:
  void report(const std::string& what) noexcept;

  std::unique_ptr<ServiceJournal> _journal;
  std::atomic<bool> _reported{false};
  std::mutex _author_lock;  // guards the three below
  std::string _technician;
  std::string _workstation;
  std::function<void()> _written;
};

// An operation's parameters as the journal keeps them: a one-line JSON object of the
// names and values in order, where the value of a secret (a name holding "pass" or
// "password", in any case) is "******".
std::string journal_parameters(const std::vector<std::pair<std::string, std::string>>& parameters);

// The journal's parameters of a health check: when, HOME, the apps, and the whole summary.
std::string health_parameters(const HealthFacts& facts);

// The journal's parameters of a screenshot: its size, bytes and SHA-256, and the file it
// was saved in (if any).
std::string screenshot_parameters(const Screenshot& shot, const std::string& file = "");

// The journal's parameters of a diagnostic bundle: its file, size and what it lacks.
std::string diagnostics_parameters(const DiagnosticSummary& bundle);

// `parameters` (a JSON object of journal_parameters) with what the operation installed
// added as "installed": [{"package", "versionCode", "sha256"}, ...]; as it was when
// nothing was installed.
std::string with_installed(const std::string& parameters,
                           const std::vector<InstalledApk>& installed);

// The entry of one operation's outcome on a terminal: "成功" with the operation's success
// text when `result` is nothing or empty, else `failure` with the result's text.
JournalEntry outcome_entry(const OperationTexts& texts, const std::string& uuid,
                           const std::string& cmdb_id, const std::string& ip,
                           std::string parameters, const OperationResult& result,
                           const char* failure = "失败");

// The entries as CSV for people (with the byte order mark and a header line).
std::string journal_csv(const std::vector<JournalEntry>& entries);
