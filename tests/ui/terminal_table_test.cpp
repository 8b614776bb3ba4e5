// The terminal table: its columns, sorting and the filter (Chinese included), a thousand
// arrivals at once, the roster's marks and the status cells; the roster's import and
// its reading at start.
#include "ui/terminal_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBrush>
#include <QSignalSpy>

#include "main_window_fixture.h"
#include "ui/terminal_view.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Column = TerminalTableModel::Column;

DiscoveryServiceInfo terminal(const std::string& uuid, const std::string& ip,
                              const std::string& cmdb, const std::string& school = "S0001",
                              const std::string& device = "hik") {
  return DiscoveryServiceInfo(
      DiscoveryServiceInfo::Fields{ip, 8800, school, cmdb, "3.2.1", device, uuid});
}

ServiceTableSnapshot table_of(const std::vector<DiscoveryServiceInfo>& records) {
  auto table = std::make_shared<ServiceTable>();
  for (const auto& record : records)
    table->put(record);
  return table;
}

// The cells of `column` in the order the filter shows them.
std::vector<std::string> column_of(const QAbstractItemModel& model, int column) {
  std::vector<std::string> cells;
  for (int row = 0; row < model.rowCount(); ++row)
    cells.push_back(model.index(row, column).data().toString().toStdString());
  return cells;
}

QString colour(const QAbstractItemModel& model, int row, int column) {
  const QVariant brush = model.index(row, column).data(Qt::ForegroundRole);
  return brush.isValid() ? brush.value<QBrush>().color().name() : QString();
}

TEST(TerminalTableTest, ColumnsSortAndFilterAsTheTechnicianTypes) {
  TerminalTableModel model;
  TerminalFilter filter(nullptr);
  filter.setSourceModel(&model);
  model.update(table_of({terminal("a1", "10.77.0.10", "C-10", "第一中学", "hik"),
                         terminal("a2", "10.77.0.9", "C-9", "实验小学", "dahua"),
                         terminal("a3", "10.77.1.2", "C-102", "第一中学", "ys")}));
  std::vector<std::string> headers;
  for (int column = 0; column < model.columnCount(); ++column)
    headers.push_back(
        model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
  EXPECT_THAT(headers, ElementsAre("学校", "CMDB ID", "地址", "硬件", "应用版本", "桌面", "标识",
                                   "HTTP状态", "MQ状态", "最后发现", "发现方式", "名单", "存储",
                                   "运行时长", "检查时间"));
  filter.sort(Column::address, Qt::AscendingOrder);
  EXPECT_THAT(column_of(filter, Column::address),
              ElementsAre("10.77.0.9", "10.77.0.10", "10.77.1.2"))
      << "addresses sort by their numbers";
  filter.sort(Column::school, Qt::DescendingOrder);
  EXPECT_EQ(column_of(filter, Column::school).back(), "实验小学");

  const struct {
    const char* typed;
    std::vector<std::string> uuids;
  } cases[] = {
      {"一中", {"a1", "a3"}},  // Chinese, part of a cell
      {"HIK", {"a1"}},         // any case
      {"0.9", {"a2"}},         // the address column
      {"C-10", {"a1", "a3"}},  // C-10 and C-102
      {"a2", {"a2"}},          // the identifier
      {"nowhere", {}},        {"", {"a1", "a2", "a3"}},
  };
  filter.sort(Column::identifier, Qt::AscendingOrder);
  for (const auto& [typed, uuids] : cases) {
    SCOPED_TRACE(typed);
    filter.set_text(QString::fromUtf8(typed));
    EXPECT_EQ(column_of(filter, Column::identifier), uuids);
  }
}

HealthFacts facts(std::int64_t code, const std::string& home, std::uint64_t free_bytes,
                  std::chrono::seconds uptime) {
  HealthFacts read;
  read.read_at = "2026-12-17 09:30:00";
  read.apps["zor.azevi.cls"] = {code, "2." + std::to_string(code)};
  read.apps["zor.azevi.aaa"] = {7, ""};  // not in the catalogue: never outdated
  read.home = HomeActivity{home};
  read.data_free = free_bytes;
  read.uptime = uptime;
  return read;
}

TEST(TerminalTableTest, HealthFactsFillTheirColumnsAndOutdatedRowsAreMarked) {
  TerminalTableModel model;
  TerminalFilter filter(nullptr);
  filter.setSourceModel(&model);
  const auto all = table_of({terminal("a1", "10.77.0.1", "C-1"), terminal("a2", "10.77.0.2", "C-2"),
                             terminal("a3", "10.77.0.3", "C-3")});
  model.update(all);
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  model.set_health("a1", facts(100, "ved.adado.diravidi/net.kestrum.launcher.HomeActivity",
                               21 * GiB, std::chrono::hours(76)));
  model.set_health("a2",
                   facts(120, "com.android.launcher3/.Launcher", GiB / 2, std::chrono::minutes(7)));
  const int a1 = model.row_of("a1"), a2 = model.row_of("a2"), a3 = model.row_of("a3");
  EXPECT_EQ(model.index(a1, Column::version).data().toString(),
            "zor.azevi.aaa 7，zor.azevi.cls 2.100(100)");
  EXPECT_EQ(model.index(a3, Column::version).data().toString(), "3.2.1") << "announced";
  EXPECT_EQ(model.index(a1, Column::home).data().toString(), "QovanLauncher");
  EXPECT_EQ(colour(model, a1, Column::home), "#008000");
  EXPECT_EQ(model.index(a2, Column::home).data().toString(), "com.android.launcher3/.Launcher");
  EXPECT_EQ(colour(model, a2, Column::home), "#ff0000");
  EXPECT_EQ(model.index(a1, Column::storage).data().toString(), "21.0 GB");
  EXPECT_EQ(model.index(a2, Column::storage).data().toString(), "512 MB");
  EXPECT_EQ(model.index(a1, Column::uptime).data().toString(), "3天4小时");
  EXPECT_EQ(model.index(a1, Column::checked).data().toString(), "2026-12-17 09:30:00");
  EXPECT_EQ(model.index(a3, Column::home).data().toString(), "");
  EXPECT_FALSE(model.outdated(a1)) << "nothing is outdated before the catalogue is known";

  // the catalogue knows version 120: a1's 100 is older, a2's 120 is not
  PackageVersions newest;
  newest["zor.azevi.cls"] = {120, "2.120"};
  model.set_newest(newest);
  EXPECT_TRUE(model.outdated(a1));
  EXPECT_FALSE(model.outdated(a2));
  EXPECT_FALSE(model.outdated(a3));
  EXPECT_EQ(model.index(a1, Column::version).data().toString(),
            "需更新 zor.azevi.cls 2.100(100)，zor.azevi.aaa 7")
      << "the outdated apps first";
  EXPECT_EQ(colour(model, a1, Column::version), "#ff0000");
  EXPECT_THAT(
      model.index(a1, Column::version).data(Qt::ToolTipRole).toString().toStdString(),
      HasSubstr("zor.azevi.cls：已安装2.100（versionCode 100），最新2.120（versionCode 120）"));

  filter.sort(Column::address, Qt::AscendingOrder);
  const struct {
    bool only;
    const char* typed;
    std::vector<std::string> uuids;
  } cases[] = {
      {true, "", {"a1"}},        {true, "C-1", {"a1"}},           {true, "C-2", {}},
      {false, "需更新", {"a1"}}, {false, "", {"a1", "a2", "a3"}},
  };
  for (const auto& [only, typed, uuids] : cases) {
    SCOPED_TRACE(std::string(typed) + (only ? " (only outdated)" : ""));
    filter.set_outdated_only(only);
    filter.set_text(QString::fromUtf8(typed));
    EXPECT_EQ(column_of(filter, Column::identifier), uuids);
  }
  filter.sort(Column::storage, Qt::AscendingOrder);
  EXPECT_THAT(column_of(filter, Column::identifier), ElementsAre("a3", "a2", "a1"))
      << "free space sorts by its bytes";
  filter.sort(Column::uptime, Qt::DescendingOrder);
  EXPECT_THAT(column_of(filter, Column::identifier), ElementsAre("a1", "a2", "a3"));

  // the facts stay with the terminal while it is away and show again when it returns
  model.update(table_of({terminal("a2", "10.77.0.2", "C-2"), terminal("a3", "10.77.0.3", "C-3")}));
  model.update(all);
  EXPECT_TRUE(model.outdated(model.row_of("a1")));
  EXPECT_EQ(model.index(model.row_of("a1"), Column::home).data().toString(), "QovanLauncher");
  // a deploy of the new version: what it installed replaces the version read, the mark
  // goes; a terminal never checked gets no facts from a deploy
  model.set_installed("a1", {{"zor.azevi.cls", 120, "", "2.120"}});
  EXPECT_FALSE(model.outdated(model.row_of("a1")));
  EXPECT_EQ(model.index(model.row_of("a1"), Column::version).data().toString(),
            "zor.azevi.aaa 7，zor.azevi.cls 2.120(120)");
  model.set_installed("a3", {{"zor.azevi.cls", 120, "", "2.120"}});
  EXPECT_EQ(model.index(model.row_of("a3"), Column::version).data().toString(), "3.2.1");
  EXPECT_EQ(model.index(model.row_of("a3"), Column::checked).data().toString(), "");
}

// The last known facts from the shared store fill the rows this tool has not checked
// itself: by identifier, else by CMDB ID (a roster's terminal not seen today too), greyed
// and saying whose reading it was; this tool's own check wins.
TEST(TerminalTableTest, SharedFactsFillOnlyTheRowsWithoutACheckOfOurOwn) {
  TerminalTableModel model;
  Roster roster = parse_roster("CMDB ID,学校,教室\nC-1,一中,101\nC-9,一中,109\n");
  model.set_roster(&roster);
  model.update(table_of({terminal("a1", "10.77.0.2", "C-1"), terminal("a2", "10.77.0.3", "C-2")}));
  const auto fact = [](const std::string& uuid, const std::string& cmdb, const std::string& apps,
                       const std::string& read_at) {
    SharedTerminalFacts f;
    f.uuid = uuid;
    f.cmdb_id = cmdb;
    f.apps = apps;
    f.home = "QovanLauncher";
    f.read_at = read_at;
    f.technician = "严老师";
    f.workstation = "ws-yan";
    return f;
  };
  model.set_health("a2", facts(120, "com.android.launcher3/.Launcher", 1, std::chrono::hours(1)));
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  const std::vector<SharedTerminalFacts> store = {
      fact("a1", "C-1", "zor.azevi.cls 2.100(100)", "2026-12-15 10:00:00"),
      fact("a2", "C-2", "zor.azevi.cls 2.90(90)", "2026-12-14 10:00:00"),
      // the roster's missing terminal, under an identifier of old and a reading of old
      fact("old", "C-9", "zor.azevi.cls 2.80(80)", "2026-12-01 08:00:00"),
      fact("new", "C-9", "", "2026-12-10 08:00:00"),
  };
  model.merge_shared_facts(store);
  EXPECT_EQ(changes.size(), 1);
  const int a1 = model.row_of("a1"), a2 = model.row_of("a2");
  const int missing = 3 - a1 - a2;
  EXPECT_EQ(model.index(a1, Column::version).data().toString(), "zor.azevi.cls 2.100(100)");
  EXPECT_EQ(model.index(a1, Column::home).data().toString(), "QovanLauncher");
  EXPECT_EQ(model.index(a1, Column::checked).data().toString(), "2026-12-15 10:00:00（严老师）");
  EXPECT_EQ(colour(model, a1, Column::version), "#808080");
  EXPECT_THAT(model.index(a1, Column::checked).data(Qt::ToolTipRole).toString().toStdString(),
              HasSubstr("共享记录：严老师（工作站 ws-yan）于2026-12-15 10:00:00读取"));
  EXPECT_EQ(model.index(a2, Column::version).data().toString(),
            "zor.azevi.aaa 7，zor.azevi.cls 2.120(120)")
      << "our own check, not the store's older one";
  EXPECT_EQ(model.index(missing, Column::version).data().toString(), "无校园APP")
      << "the later of two readings under one CMDB ID";
  EXPECT_EQ(model.index(missing, Column::checked).data().toString(),
            "2026-12-10 08:00:00（严老师）");

  model.merge_shared_facts(store);
  EXPECT_EQ(changes.size(), 1) << "the same facts again repaint nothing";
  // a check of our own replaces another's reading; a new roster keeps the facts shown
  model.set_health("a1", facts(130, "com.android.launcher3/.Launcher", 1, std::chrono::hours(1)));
  EXPECT_EQ(model.index(model.row_of("a1"), Column::checked).data().toString(),
            "2026-12-17 09:30:00");
  model.set_roster(&roster);
  EXPECT_EQ(
      model.index(3 - model.row_of("a1") - model.row_of("a2"), Column::home).data().toString(),
      "QovanLauncher");
}

// A district's facts (50 000) are taken in pieces, one per turn of the event loop: the
// call returns after the first, the rest follow, and only the rows they change repaint.
TEST(TerminalTableTest, ADistrictsFactsAreTakenInBoundedPieces) {
  TerminalTableModel model;
  std::vector<DiscoveryServiceInfo> records;
  for (int i = 0; i < 400; ++i)
    records.push_back(terminal("t" + std::to_string(i),
                               "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                               "C" + std::to_string(i)));
  model.update(table_of(records));
  std::vector<SharedTerminalFacts> district;
  for (int i = 0; i < 50000; ++i) {
    SharedTerminalFacts f;
    f.uuid = "t" + std::to_string((i * 7919) % 50000);  // the school's own among the rest
    f.cmdb_id = "C" + f.uuid.substr(1);
    f.apps = "zor.azevi.cls 2." + f.uuid.substr(1);
    f.read_at = "2026-12-15 10:00:00";
    f.technician = "严老师";
    district.push_back(f);
  }
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  model.merge_shared_facts(district);
  EXPECT_EQ(model.shared_facts_waiting(), 50000u - TerminalTableModel::SHARED_PIECE)
      << "taken in pieces, not at once";
  ASSERT_TRUE(process_until([&] { return model.shared_facts_waiting() == 0; }));
  for (const int i : {0, 137, 399}) {
    EXPECT_EQ(model.index(model.row_of("t" + std::to_string(i)), Column::version)
                  .data()
                  .toString()
                  .toStdString(),
              "zor.azevi.cls 2." + std::to_string(i));
  }
  const auto after_first = changes.count();
  EXPECT_LE(after_first, 25) << "a signal a piece at most";
  // the next round brings one terminal's new reading: only its row repaints
  SharedTerminalFacts again = district[0];
  again.apps = "zor.azevi.cls 3.0";
  model.merge_shared_facts({again});
  ASSERT_EQ(changes.count(), after_first + 1);
  const auto range = changes.last();
  EXPECT_EQ(range[0].toModelIndex().row(), range[1].toModelIndex().row());
}

TEST(TerminalTableTest, AThousandArrivalsAreOneInsertionAndRowsKeepTheirPlace) {
  TerminalTableModel model;
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  std::vector<DiscoveryServiceInfo> records;
  for (int i = 0; i < 1000; ++i)
    records.push_back(terminal("t" + std::to_string(i),
                               "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                               "C" + std::to_string(i)));
  model.update(table_of(records));
  EXPECT_EQ(model.rowCount(), 1000);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_FALSE(model.index(0, Column::last_seen).data().toString().isEmpty());

  // one leaves, one announces a new version: one removal, one changed row, nothing else
  const auto kept = model.record(model.row_of("t10"));
  records.erase(records.begin() + 500);
  records[10] = DiscoveryServiceInfo(
      DiscoveryServiceInfo::Fields{"10.1.0.10", 8800, "S0001", "C10", "3.3.0", "hik", "t10"});
  model.update(table_of(records));
  EXPECT_EQ(model.rowCount(), 999);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(model.row_of("t500"), -1);
  EXPECT_EQ(model.row_of("t10"), 10);
  EXPECT_EQ(model.index(10, Column::version).data().toString(), "3.3.0");
  EXPECT_NE(model.record(10), kept);
  EXPECT_EQ(model.row_of("t999"), 998);
  // every record is new in this snapshot, but only t10's differs in what it says
  EXPECT_GE(changed.count(), 1);
}

TEST(TerminalTableTest, RosterMarksAndStatusCells) {
  TerminalTableModel model;
  Roster roster = parse_roster("CMDB ID,学校,教室,备注\nC-1,一中,101,讲台\nC-2,一中,102,\n");
  ASSERT_THAT(roster.problems, IsEmpty());
  model.set_roster(&roster);
  model.update(table_of({terminal("a1", "10.77.0.2", "C-1"), terminal("a3", "10.77.0.4", "C-3")}));
  ASSERT_EQ(model.rowCount(), 3);
  const int on_roster = model.row_of("a1");
  const int stranger = model.row_of("a3");
  int missing = 3 - on_roster - stranger;
  EXPECT_EQ(model.index(on_roster, Column::roster).data().toString(), "101（讲台）");
  EXPECT_EQ(model.index(stranger, Column::roster).data().toString(), "不在名单");
  EXPECT_EQ(model.index(missing, Column::roster).data().toString(), "未发现");
  EXPECT_EQ(model.index(missing, Column::school).data().toString(), "一中");
  EXPECT_EQ(model.index(missing, Column::cmdb_id).data().toString(), "C-2");
  EXPECT_EQ(colour(model, missing, Column::cmdb_id), "#808080") << "greyed";
  EXPECT_EQ(model.record(missing), nullptr);
  EXPECT_EQ(model.index(missing, TerminalTableModel::uuid_role)
                .data(TerminalTableModel::uuid_role)
                .toString(),
            "");

  // C-2 turns up: its row is the announced one now; without a roster no marks at all
  model.update(table_of({terminal("a1", "10.77.0.2", "C-1"), terminal("a3", "10.77.0.4", "C-3"),
                         terminal("a2", "10.77.0.3", "C-2")}));
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.row_of("a2"), missing) << "the expected row is the announced one now";
  EXPECT_EQ(model.index(model.row_of("a2"), Column::roster).data().toString(), "102");
  model.set_roster(nullptr);
  model.update(table_of({terminal("a1", "10.77.0.2", "C-1")}));
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, Column::roster).data().toString(), "");

  const struct {
    StatusCell cell;
    const char* text;
    const char* colour;
  } cells[] = {
      {{StatusCell::State::unknown, "", ""}, "", ""},
      {{StatusCell::State::waiting, "", ""}, "等待中", "#808080"},
      {{StatusCell::State::answered, "0", "HTTP OK"}, "0", "#008000"},
      {{StatusCell::State::answered, "1", "RabbitMQ未连接"}, "1", "#ff0000"},
      {{StatusCell::State::no_answer, "", ""}, "无应答", "#ff0000"},
  };
  for (const auto& [cell, text, expected_colour] : cells) {
    SCOPED_TRACE(text);
    model.set_status("a1", {cell, cell});
    EXPECT_EQ(model.index(0, Column::http).data().toString(), text);
    EXPECT_EQ(model.index(0, Column::mq).data().toString(), text);
    EXPECT_EQ(colour(model, 0, Column::mq), expected_colour);
    EXPECT_EQ(model.index(0, Column::http).data(Qt::ToolTipRole).toString().toStdString(),
              cell.reason);
  }
  model.set_status("nobody", {});  // not listed: nothing happens
}

// With a roster, terminals on it arrive and leave in their own rows (a changed row, never
// an insertion or a removal among the roster's rows); two terminals with one CMDB ID
// share it in turn, and a terminal that changes its CMDB ID moves.
TEST(TerminalTableTest, RosterTerminalsComeAndGoInTheirOwnRows) {
  TerminalTableModel model;
  TerminalFilter filter(nullptr);
  filter.setSourceModel(&model);
  std::string text = "cmdb,school,room\n";
  for (int i = 0; i < 2000; ++i)
    text += "C-" + std::to_string(i) + ",S1," + std::to_string(100 + i) + "\n";
  const Roster roster = parse_roster(text);
  ASSERT_EQ(roster.entries.size(), 2000u);
  model.set_roster(&roster);
  ASSERT_EQ(model.rowCount(), 2000);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.update(table_of({terminal("a7", "10.0.0.7", "C-7"), terminal("x1", "10.0.1.1", "X-1")}));
  EXPECT_EQ(model.rowCount(), 2001) << "only the stranger adds a row";
  EXPECT_EQ(model.row_of("a7"), 7);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 1);
  // a second terminal with C-7, then the first one leaves: the second takes the row
  model.update(table_of({terminal("a7", "10.0.0.7", "C-7"), terminal("x1", "10.0.1.1", "X-1"),
                         terminal("b7", "10.0.0.8", "C-7")}));
  EXPECT_EQ(model.rowCount(), 2002);
  EXPECT_EQ(model.index(model.row_of("b7"), Column::roster).data().toString(), "107");
  model.update(table_of({terminal("x1", "10.0.1.1", "X-1"), terminal("b7", "10.0.0.8", "C-7")}));
  EXPECT_EQ(model.rowCount(), 2001);
  EXPECT_EQ(model.row_of("b7"), 7);
  EXPECT_EQ(model.row_of("a7"), -1);
  EXPECT_EQ(model.row_of("x1"), 2000);
  // b7 leaves: its row is expected and missing again, no row goes
  removed.clear();
  model.update(table_of({terminal("x1", "10.0.1.1", "X-1")}));
  EXPECT_EQ(model.rowCount(), 2001);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(model.index(7, Column::roster).data().toString(), "未发现");
  EXPECT_EQ(model.record(7), nullptr);
  // the stranger becomes C-9: it takes C-9's row and its own goes
  model.update(table_of({terminal("x1", "10.0.1.1", "C-9")}));
  EXPECT_EQ(model.rowCount(), 2000);
  EXPECT_EQ(model.row_of("x1"), 9);
  // the filter finds rows by any column, the roster's among them
  filter.set_text(QStringLiteral("10.0.1.1"));
  EXPECT_THAT(column_of(filter, Column::identifier), ElementsAre("x1"));
  filter.set_text(QStringLiteral("c-1999"));
  EXPECT_THAT(column_of(filter, Column::roster), ElementsAre("未发现"));
  filter.set_text(QStringLiteral("未发现"));
  EXPECT_EQ(filter.rowCount(), 1999);
}

// A roster entry that names an address is the row of the terminal found there as long as
// nothing says otherwise: a terminal only ADB answered for (no CMDB ID yet) takes it, and
// so does its full record when the entry names no CMDB ID or the same one; a record with
// another CMDB ID is somebody else's.
TEST(TerminalTableTest, RosterEntriesMatchByCmdbIdFirstThenByAddress) {
  TerminalTableModel model;
  const Roster roster = parse_roster(
      "地址,学校,教室,CMDB ID\n10.78.0.2,一中,201,\n10.78.0.3,一中,202,C-3\n,一中,203,C-4\n");
  ASSERT_THAT(roster.problems, IsEmpty());
  model.set_roster(&roster);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(0, Column::address).data().toString(), "10.78.0.2")
      << "an expected terminal shows where it should be";
  EXPECT_EQ(colour(model, 0, Column::address), "#808080");
  const auto adb_only = [](const std::string& ip) {
    return terminal(DiscoveryUserAgent::adb_key(ip), ip, "", "一中");
  };
  const auto room = [&](const std::string& uuid) {
    return model.index(model.row_of(uuid), Column::roster).data().toString().toStdString();
  };

  model.update(table_of({adb_only("10.78.0.2"), adb_only("10.78.0.3"), adb_only("10.78.0.9")}));
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.row_of("adb:10.78.0.2"), 0);
  EXPECT_EQ(model.row_of("adb:10.78.0.3"), 1) << "no CMDB ID known: the address counts";
  EXPECT_EQ(room("adb:10.78.0.9"), "不在名单");

  // the full records arrive: .2 names a CMDB ID the entry does not contradict, .3 another
  // one than the entry's; C-4 turns up elsewhere
  model.update(table_of({terminal("u2", "10.78.0.2", "C-9", "一中"),
                         terminal("u3", "10.78.0.3", "C-5", "一中"), adb_only("10.78.0.9"),
                         terminal("u4", "10.77.0.44", "C-4", "一中")}));
  EXPECT_EQ(model.row_of("u2"), 0);
  EXPECT_EQ(room("u2"), "201");
  EXPECT_EQ(room("u3"), "不在名单");
  EXPECT_EQ(model.index(1, Column::roster).data().toString(), "未发现");
  EXPECT_EQ(model.row_of("u4"), 2) << "by CMDB ID, wherever it is";
  EXPECT_EQ(model.rowCount(), 5);

  // ADB alone answers at .3 again: the row is its own; then C-3 turns up at another
  // address and takes the row by its CMDB ID, the other keeps the entry's mark
  model.update(table_of({terminal("u2", "10.78.0.2", "C-9", "一中"), adb_only("10.78.0.3")}));
  EXPECT_EQ(model.row_of("adb:10.78.0.3"), 1);
  model.update(table_of({terminal("u2", "10.78.0.2", "C-9", "一中"),
                         terminal("c3", "10.77.0.33", "C-3", "一中"), adb_only("10.78.0.3")}));
  EXPECT_EQ(model.row_of("c3"), 1);
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(room("adb:10.78.0.3"), "202") << "the entry's, though another terminal holds it";
  EXPECT_NE(model.row_of("adb:10.78.0.3"), 1);
  // C-3 leaves: the terminal at its address takes the row over
  model.update(table_of({terminal("u2", "10.78.0.2", "C-9", "一中"), adb_only("10.78.0.3")}));
  EXPECT_EQ(model.row_of("adb:10.78.0.3"), 1);
  EXPECT_EQ(model.rowCount(), 3);

  // a roster imported while terminals are listed places them by the same rule
  model.set_roster(&roster);
  EXPECT_EQ(model.row_of("u2"), 0);
  EXPECT_EQ(model.row_of("adb:10.78.0.3"), 1);
}

using RosterImportTest = MainWindowFixture;

TEST_F(RosterImportTest, ImportKeepsTheRosterAndReportsEveryBadLine) {
  fake_adb("");
  write_file("school.csv",
             "\xEF\xBB\xBF学校;CMDB ID;教室\n一中;C-1;101\n一中;;102\n一中;C-3\n一中;C-1;103\n");
  write_file("empty.csv", "CMDB ID,学校,教室\n,一中,101\n");
  {
    const auto main = open();
    // nothing to import: the file is missing, or no line gives a terminal
    EXPECT_FALSE(main->import_roster("nowhere.csv"));
    EXPECT_FALSE(main->import_roster("empty.csv"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "导入名单失败");
    EXPECT_THAT(boxes[0].text, HasSubstr("nowhere.csv"));
    EXPECT_THAT(boxes[1].text, HasSubstr("第2行"));
    EXPECT_FALSE(std::filesystem::exists("roster.csv"));
    boxes.clear();

    const LogMark mark;
    EXPECT_TRUE(main->import_roster("school.csv"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, MessagePresenter::Kind::warning);
    EXPECT_THAT(boxes[0].text, HasSubstr("已导入名单：1台设备，其中1台未在网络上发现"))
        << "both said: how many, and how many are not here";
    for (const char* line : {"第3行", "第4行", "第5行"}) {
      EXPECT_THAT(boxes[0].text, HasSubstr(line));
      EXPECT_THAT(mark.lines(), ::testing::Contains(HasSubstr(line)));
    }
    EXPECT_EQ(read_file("roster.csv"), read_file("school.csv")) << "kept as it came";
    EXPECT_EQ(main->terminal_model()->rowCount(), 1);
  }
  // the next start reads it again (in the background), bad lines logged again
  boxes.clear();
  const LogMark mark;
  const auto main = open();
  ASSERT_TRUE(process_until([&] { return main->roster() != nullptr; }));
  EXPECT_EQ(main->roster()->entries.size(), 1u);
  EXPECT_EQ(main->terminal_model()->index(0, Column::roster).data().toString(), "未发现");
  EXPECT_THAT(boxes, IsEmpty());
  EXPECT_THAT(mark.lines(), ::testing::Contains(HasSubstr("WARNING - 名单[roster.csv]第3行")));
}

// A file past the bounds is refused with a box that says why; a file with many bad lines
// shows the first of them and leaves the rest to the log, so the box stays on the screen.
TEST_F(RosterImportTest, LargeFilesAreRefusedAndLongReportsCut) {
  fake_adb("");
  std::string many = "CMDB ID,学校,教室\nC-1,一中,101\n";
  for (int i = 0; i < 2000; ++i)
    many += ",一中,101\n";
  write_file("many-bad.csv", many);
  write_file("huge.csv", "CMDB ID,学校,教室\n" + std::string(MAX_ROSTER_BYTES, 'x'));
  const auto main = open();
  const LogMark mark;
  EXPECT_TRUE(main->import_roster("many-bad.csv"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_THAT(boxes[0].text, HasSubstr("第12行：缺少CMDB ID"));
  EXPECT_THAT(boxes[0].text, ::testing::Not(HasSubstr("第13行")));
  EXPECT_THAT(boxes[0].text, HasSubstr("另有1990行问题，见log.txt"));
  EXPECT_THAT(mark.lines(), ::testing::Contains(HasSubstr("第2002行：缺少CMDB ID")));
  EXPECT_FALSE(main->import_roster("huge.csv"));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].title, "导入名单失败");
  EXPECT_THAT(boxes[1].text, HasSubstr("名单文件过大（21 MiB），最多20 MiB"));
  EXPECT_EQ(main->roster()->entries.size(), 1u) << "the roster before stays";
  EXPECT_EQ(read_file("roster.csv"), many);
}

}  // namespace
