// The interface's cost of a large roster and a large journal, for bench/fleet_bench.sh.
//   fleet-bench roster N    imports a roster of N terminals into the main window, then
//                           lets terminals on it come and go and types into the filter;
//                           the same events before the import, and the same keystrokes
//                           in Qt's stock filter over a table of the same N rows:
//                           "import SECONDS STALL_MS event MS MS_WITHOUT_ROSTER
//                            keystroke MS MS_QT_STOCK"
//   fleet-bench journal N   a journal of N entries: opening its window and typing into
//                           its filter, against the journal's own page and count
//                           queries: "journal OPEN_MS KEYSTROKE_MS QUERY_MS"
// STALL_MS is the longest gap between two ticks of a 1 ms timer on the interface thread;
// event and keystroke times are medians of the interface thread's time per step, the
// repaint included. Runs in its working directory, with a do-nothing adb tool there.
#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

#include "lib/discovery.h"
#include "lib/logger.h"
#include "stall_meter.h"
#include "support/fake_resolver.h"
#include "ui/journal_window.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoBoxes : public MessagePresenter {
 public:
  void show(Kind, const std::string&, const std::string&, QWidget*) override {}
  std::optional<std::string> ask(const std::string&, const std::string&, QWidget*) override {
    return std::nullopt;
  }
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One step on the interface thread and what it leaves to paint.
template <class Step>
double timed(Step step) {
  const auto start = Clock::now();
  step();
  QCoreApplication::processEvents();
  return ms_since(start);
}

const std::string TYPE = DiscoveryUserAgent::SERVICE_TYPE;

std::string description(int number) {
  char uuid[17];
  std::snprintf(uuid, sizeof uuid, "00000000%08x", number);
  return R"({"ip": "10.)" + std::to_string(number / 65536 % 256) + "." +
         std::to_string(number / 256 % 256) + "." + std::to_string(number % 256) +
         R"(", "port": 8800, "school_id": "S1", "cmdb_id": "C-)" + std::to_string(number) +
         R"(", "version": "3.2.1", "device": "hik", "uuid": ")" + uuid + R"("})";
}

// A terminal on the roster (its CMDB ID) arrives and leaves again, `rounds` times.
std::vector<double> come_and_go(DiscoveryUserAgent& agent, FakeResolver& resolver, int first,
                                int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const std::string name = "t" + std::to_string(first + i) + "." + TYPE;
    resolver.txt[name] = {"devov=" + description(first + i)};
    times.push_back(timed([&] {
      agent.on_service_state_change(resolver, TYPE, name, mdns::ServiceStateChange::Added);
    }));
    times.push_back(timed([&] {
      agent.on_service_state_change(resolver, TYPE, name, mdns::ServiceStateChange::Removed);
    }));
  }
  return times;
}

const char* const KEYS[] = {"C", "C-", "C-1", "C-12", "C-123", "C-12", "C-1", "C-", "C", ""};

int bench_roster(int count) {
  DiscoveryUserAgent agent{DiscoveryUserAgent::WithoutBrowser{}};
  FakeResolver resolver;
  auto agent_ptr = std::shared_ptr<DiscoveryUserAgent>(&agent, [](DiscoveryUserAgent*) {});
  // a hundred terminals on the network, the rest of the roster expected
  for (int i = 0; i < 100; ++i) {
    const std::string name = "base" + std::to_string(i) + "." + TYPE;
    resolver.txt[name] = {"devov=" + description(count / 2 + i)};
    agent.on_service_state_change(resolver, TYPE, name, mdns::ServiceStateChange::Added);
  }
  MainWindow main(agent_ptr, nullptr, MainWindow::Loop::none);
  QCoreApplication::processEvents();
  const double event_without = median(come_and_go(agent, resolver, 1000, 20));

  {
    std::ofstream roster("bench-roster.csv", std::ios::binary);
    roster << "CMDB ID,学校,教室,备注\n";
    for (int i = 0; i < count; ++i)
      roster << "C-" << i << ",第一中学," << (100 + i % 900) << ",东楼\n";
  }
  StallMeter meter;
  meter.start();
  const auto start = Clock::now();
  main.import_roster("bench-roster.csv");
  QCoreApplication::processEvents();
  const double import_s = ms_since(start) / 1000;
  const double import_stall = meter.stop_ms();
  const double event_with = median(come_and_go(agent, resolver, 1000, 20));

  std::vector<double> keystrokes;
  for (const char* key : KEYS)
    keystrokes.push_back(timed([&] { main.filter_box()->setText(QString::fromUtf8(key)); }));

  // Qt's stock filter over a table of the same rows, the peer
  QStandardItemModel stock(count, 10);
  for (int i = 0; i < count; ++i) {
    const QString cells[] = {QStringLiteral("第一中学"),
                             QStringLiteral("C-%1").arg(i),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             QStringLiteral("%1（东楼）").arg(100 + i % 900)};
    for (int column = 0; column < 10; ++column)
      stock.setItem(i, column, new QStandardItem(cells[column]));
  }
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&stock);
  proxy.setFilterKeyColumn(-1);
  proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
  QTableView view;
  view.setModel(&proxy);
  view.setSortingEnabled(true);
  view.sortByColumn(2, Qt::AscendingOrder);
  view.resize(900, 400);
  view.show();
  QCoreApplication::processEvents();
  std::vector<double> stock_keys;
  for (const char* key : KEYS)
    stock_keys.push_back(timed([&] { proxy.setFilterFixedString(QString::fromUtf8(key)); }));

  std::printf("import %.3f %.1f event %.2f %.2f keystroke %.1f %.1f\n", import_s, import_stall,
              event_with, event_without, median(keystrokes), median(stock_keys));
  std::fflush(stdout);
  return 0;
}

// A journal of `count` entries, written in one transaction (the tool writes one at a
// time, as operations end).
bool fill_journal(int count) {
  { ServiceJournal made(ServiceJournal::FILE_NAME); }
  sqlite3* db = nullptr;
  if (sqlite3_open(ServiceJournal::FILE_NAME, &db) != SQLITE_OK)
    return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO journal (time, uuid, cmdb_id, ip, operation, parameters, "
                     "outcome, message) VALUES ('2026-12-16 10:00:00', ?, ?, ?, '部署', "
                     "'{\"project\":\"plavet\",\"channel\":\"kestrum\",\"platform\":\"hik\"}', "
                     "'成功', '已成功部署软件，请在设备上进一步查看')",
                     -1, &insert, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string uuid = "00000000" + std::to_string(10000000 + i % 400);
    const std::string cmdb = "C-" + std::to_string(i % 400);
    const std::string ip = "10.20." + std::to_string(i % 400 / 250) + "." + std::to_string(i % 250);
    sqlite3_bind_text(insert, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, cmdb.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, ip.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const bool done = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

int bench_journal(int count) {
  if (!fill_journal(count)) {
    std::cerr << "fleet-bench: the journal could not be written\n";
    return 1;
  }
  auto agent = std::make_shared<DiscoveryUserAgent>(DiscoveryUserAgent::WithoutBrowser{});
  MainWindow main(agent, nullptr, MainWindow::Loop::none);
  ServiceJournal* journal = main.journal()->journal();
  if (journal == nullptr) {
    std::cerr << "fleet-bench: no journal\n";
    return 1;
  }
  const double open_ms = timed([&] { main.open_journal(); });
  std::vector<double> keystrokes;
  for (const char* key : {"1", "10", "10.", "10.2", "10.20", "10.20.1", "10.20.1.", "10.20.1.9"})
    keystrokes.push_back(
        timed([&] { main.journal_window()->filter_box()->setText(QString::fromUtf8(key)); }));
  std::vector<double> queries;
  for (const char* key : {"1", "10", "10.", "10.2", "10.20", "10.20.1", "10.20.1.", "10.20.1.9"}) {
    const auto start = Clock::now();
    journal->count(key);
    journal->page(key, 0, JournalModel::PAGE);
    queries.push_back(ms_since(start));
  }
  std::printf("journal %.1f %.1f %.1f\n", open_ms, median(keystrokes), median(queries));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Logger::instance();
  QApplication application(argc, argv);
  set_message_presenter(std::make_unique<NoBoxes>());
  if (mode == "roster" && argc == 3)
    return bench_roster(std::stoi(argv[2]));
  if (mode == "journal" && argc == 3)
    return bench_journal(std::stoi(argv[2]));
  std::cerr << "usage: fleet-bench roster N | journal N\n";
  return 2;
}
