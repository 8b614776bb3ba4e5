// shared-sync-bench CONNINFO ENTRIES CSV
//
// ENTRIES entries queued in a fresh local journal (in the working directory) are sent to
// the shared store by the sync worker, while a stand-in for the interface thread records
// an entry every 10 ms through the recorder, as the windows do, and meets a 1 ms tick.
// Writes the queued entries to CSV (the store's columns, for psql's COPY of the same
// rows) and prints "SECONDS LONGEST_STALL_MS SENT": the time from the worker's start to
// the end of its first round (every queued entry on the server, the connection and the
// schema check included), the interface's longest time away from its tick (the record
// calls included), and the server's count of entries afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "lib/fleet/csv.h"
#include "lib/fleet/service_journal.h"
#include "lib/shared/journal_sync.h"
#include "lib/shared/pg_connection.h"
#include "lib/shared/shared_schema.h"

namespace {

using Clock = std::chrono::steady_clock;

JournalEntry made(int number) {
  JournalEntry entry;
  entry.uuid = "4ea10000000" + std::to_string(10000 + number % 500);
  entry.cmdb_id = "C-" + std::to_string(number % 500);
  entry.ip = "10.20." + std::to_string(number % 500 / 250) + "." + std::to_string(number % 250);
  entry.operation = number % 3 == 0 ? "部署" : "重启设备";
  entry.parameters = R"({"project":"plavet","versionCode":"90"})";
  entry.outcome = number % 7 == 0 ? "失败" : "成功";
  entry.message = number % 7 == 0 ? "部署失败：adb install 超时" : "已成功部署软件";
  entry.technician = "bench";
  entry.workstation = "ws-bench";
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: shared-sync-bench CONNINFO ENTRIES CSV\n");
    return 2;
  }
  const std::string conninfo = argv[1];
  const int count = std::stoi(argv[2]);
  std::filesystem::remove("bench.sqlite3");
  JournalRecorder recorder("bench.sqlite3");
  ServiceJournal& journal = *recorder.journal();
  for (int i = 0; i < count; ++i)
    journal.append(made(i));
  {
    std::ofstream csv(argv[3], std::ios::binary);
    for (const auto& e : journal.pending(static_cast<std::size_t>(count))) {
      csv << csv_record({e.uid, e.time, e.uuid, e.cmdb_id, e.ip, e.operation, e.parameters,
                         e.outcome, e.message, e.technician, e.workstation});
    }
  }
  {
    PgConnection admin(conninfo);
    migrate_shared_store(admin);
  }

  std::promise<void> first_round;
  std::once_flag once;
  const auto start = Clock::now();
  auto sync = std::make_shared<JournalSync>(journal, conninfo, [&](const SyncStatus&) {
    std::call_once(once, [&] { first_round.set_value(); });
  });
  recorder.set_author("bench", "ws-bench", [sync] { sync->wake(); });
  auto done = first_round.get_future();
  Clock::duration longest{};
  auto last = Clock::now();
  auto next_record = last;
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    std::this_thread::sleep_until(last + std::chrono::milliseconds(1));
    if (Clock::now() >= next_record) {
      recorder.record(made(count));
      next_record += std::chrono::milliseconds(10);
    }
    const auto now = Clock::now();
    longest = std::max(longest, now - last);
    last = now;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  recorder.set_author("bench", "ws-bench");
  sync.reset();
  PgConnection admin(conninfo);
  const auto sent = admin.exec("SELECT count(*) FROM journal_entries").text(0, 0);
  std::printf("%.3f %.1f %s\n", seconds, std::chrono::duration<double, std::milli>(longest).count(),
              sent.c_str());
  return 0;
}
