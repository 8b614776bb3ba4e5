#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PgConnection;
class ServiceJournal;

// Where the journal's sharing stands, as the status bar says it.
struct SyncStatus {
  enum class State { synced, pending, unreachable };
  State state = State::pending;
  std::size_t pending = 0;  // local entries the store does not have yet
  std::string reason;       // why the store could not be reached (unreachable)
  // "共享记录：已同步", "共享记录：N条待同步", "共享记录：无法连接（reason）" ("共享记录：N条
  // 待同步，无法连接（reason）" while anything waits)
  std::string text() const;
};

struct SyncTimings {
  std::chrono::milliseconds interval{std::chrono::seconds(15)};   // between rounds
  std::chrono::milliseconds retry{std::chrono::seconds(30)};      // after a failed one
  std::size_t batch = 2000;                                       // entries per statement
  std::chrono::milliseconds statement{std::chrono::seconds(30)};  // the bound on each one
};

// Shares the local journal with the store: each round sends the entries the store does
// not have yet (each is stored once however often it is sent: the store keeps an entry
// by its identifier) and fetches what the others wrote (every entry once, in the order
// the store committed them, none skipped while another tool's writing is still under
// way). Rounds run on a thread of their own, after `timings.interval`, at once after
// wake(); a store that is away, slow or goes away mid-round costs the thread its round,
// never the operations or the windows; local entries wait for the next round. The
// schema is made or brought up to date once per connection.
class JournalSync {
 public:
  using Report = std::function<void(const SyncStatus&)>;
  // What else is read from the store after each round, on the thread and its connection
  // (the terminals' last known facts); a failure there fails the round.
  using Reader = std::function<void(PgConnection&)>;

  // Starts the thread. `journal` outlives this object; `report` is called on the thread
  // after every round. With `writer_role`, the schema's migration makes the
  // technicians' role too (an administrator's login).
  JournalSync(ServiceJournal& journal, std::string conninfo, Report report,
              SyncTimings timings = {}, bool writer_role = false, Reader after_round = {});
  // Ends a round under way at once (its connection is cut) and waits for the thread.
  ~JournalSync();
  JournalSync(const JournalSync&) = delete;
  JournalSync& operator=(const JournalSync&) = delete;

  // An entry was written: a round soon.
  void wake();

  // One round on the calling thread, without the worker (tests, benchmarks).
  static SyncStatus round(ServiceJournal& journal, PgConnection& connection,
                          std::size_t batch = 500);

 private:
  void run(std::stop_token stop);

  ServiceJournal& _journal;
  std::string _conninfo;
  Report _report;
  Reader _after_round;
  SyncTimings _timings;
  bool _writer_role;
  std::mutex _lock;  // taken to change _woken and _ending, and to replace _connection
  std::condition_variable _changed;
  // atomic too: the wait reads them inside the condition variable's wait, where a
  // ThreadSanitizer without an interceptor for pthread_cond_clockwait loses track of
  // the lock
  std::atomic<bool> _woken{false};
  std::atomic<bool> _ending{false};  // the destructor waits for the thread
  std::shared_ptr<PgConnection> _connection;
  std::jthread _thread;  // last: it uses the members above
};
