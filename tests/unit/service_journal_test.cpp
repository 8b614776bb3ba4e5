// The service journal in a real SQLite file: entries kept in order and found by terminal,
// the pass code never stored, a journal that cannot be opened, appends from several
// threads, and the CSV for people.
#include "lib/fleet/service_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "lib/fleet/csv.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The time, the parameters, the technician and the workstation stay unset here. A test that needs
// them sets them itself; the time is otherwise filled in by the time the entry is read back.
JournalEntry entry(const std::string& uuid, const std::string& cmdb, const std::string& ip,
                   const std::string& operation) {
  JournalEntry e;
  e.uuid = uuid;
  e.cmdb_id = cmdb;
  e.ip = ip;
  e.operation = operation;
  e.outcome = "成功";
  e.message = "已成功部署软件，请在设备上进一步查看";
  return e;
}

// Reduces entries to their operations, so that one comparison covers which entries came back and
// in what order.
std::vector<std::string> operations(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.operation);
  return out;
}

TEST(ServiceJournal, KeepsEntriesAcrossOpeningsAndFindsThemByTerminal) {
  TempDir dir;
  const auto path = dir / ServiceJournal::FILE_NAME;
  {
    ServiceJournal journal(path);
    // append returns the new entry's identifier, which starts at 1 in a fresh file. The inner
    // block closes the journal, so what is read below comes from the file and not from memory.
    EXPECT_EQ(journal.append(entry("00000000000a0001", "CMDB-1", "10.0.0.11", "部署")), 1);
    journal.append(entry("00000000000a0002", "CMDB-2", "10.0.0.12", "重启设备"));
    journal.append(entry("00000000000a0001", "CMDB-1", "10.0.0.11", "清除APP数据"));
    // The percent sign is a wildcard in SQL's LIKE. If the filter passed it on unescaped,
    // searching for "%" would find all four entries instead of this one.
    journal.append(entry("00000000000a0003", "CMDB-1%", "10.0.0.1", "初始化"));
  }
  ServiceJournal journal(path);
  const auto all = journal.entries();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(std::regex_match(all[0].time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << all[0].time;
  EXPECT_EQ(all[0].message, "已成功部署软件，请在设备上进一步查看");
  struct Case {
    std::string terminal;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {"00000000000a0001", {"部署", "清除APP数据"}},
      {"CMDB-2", {"重启设备"}},
      {"10.0.0.1", {"部署", "重启设备", "清除APP数据", "初始化"}},  // part of an address
      {"%", {"初始化"}},                                            // taken as it is
      {"nothing", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(operations(journal.entries(c.terminal)), c.operations) << c.terminal;
}

// A terminal's own entries are those with exactly its identifier, CMDB ID or address:
// adb:10.77.0.13 is not adb:10.77.0.130, C-1 not C-10. Entries, pages and counts alike.
TEST(ServiceJournal, ATerminalsOwnEntriesAreMatchedExactly) {
  TempDir dir;
  ServiceJournal journal(dir / ServiceJournal::FILE_NAME);
  journal.append(entry("adb:10.77.0.13", "", "10.77.0.13", "健康检查"));
  journal.append(entry("adb:10.77.0.130", "", "10.77.0.130", "部署"));
  journal.append(entry("00000000000a0001", "C-1", "10.77.0.2", "重启设备"));
  journal.append(entry("00000000000a0010", "C-10", "10.77.0.21", "初始化"));
  constexpr auto everyone = ServiceJournal::Scope::everyone;
  constexpr auto exact = ServiceJournal::Match::terminal;
  struct Case {
    std::string terminal;
    std::vector<std::string> own;
    // How many entries hold the text anywhere. "00000000000a001" is the beginning of
    // 00000000000a0010 only, so it counts 1 there although no terminal has it as its own
    // identifier.
    std::size_t containing;
  };
  const Case cases[] = {
      {"adb:10.77.0.13", {"健康检查"}, 2},
      {"10.77.0.13", {"健康检查"}, 2},
      {"C-1", {"重启设备"}, 2},
      {"00000000000a001", {}, 1},
      {"10.77.0.2", {"重启设备"}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(operations(journal.entries(c.terminal, everyone, exact)), c.own) << c.terminal;
    // A page runs from newest to oldest while entries() runs the other way, so the expected list
    // is reversed.
    EXPECT_EQ(operations(journal.page(c.terminal, 0, 10, everyone, exact)),
              std::vector<std::string>(c.own.rbegin(), c.own.rend()))
        << c.terminal;
    EXPECT_EQ(journal.count(c.terminal, everyone, exact), c.own.size()) << c.terminal;
    EXPECT_EQ(journal.count(c.terminal), c.containing) << "the free text stays a substring";
  }
  // An empty terminal means no filter even when matching exactly; it does not look for entries
  // with an empty field.
  EXPECT_EQ(journal.count("", everyone, exact), 4u);
}

// The window reads a page at a time, newest first, along the identifiers: pages join
// without a gap or an entry twice, with or without a filter.
TEST(ServiceJournal, PagesTheNewestFirst) {
  TempDir dir;
  ServiceJournal journal(dir / ServiceJournal::FILE_NAME);
  // Entry i belongs to terminal t(i % 5) and has address 10.0.0.i, so t0 owns 5, 10, 15, 20 and
  // 25.
  for (int i = 1; i <= 25; ++i)
    journal.append(
        entry("t" + std::to_string(i % 5), "C", "10.0.0." + std::to_string(i), std::to_string(i)));
  EXPECT_EQ(journal.count(), 25u);
  EXPECT_EQ(journal.count("t0"), 5u);
  EXPECT_EQ(journal.count("nobody"), 0u);
  struct Case {
    std::string terminal;
    std::size_t limit;
    std::vector<std::string> pages;  // each page's operations, joined by blanks
  };
  const Case cases[] = {
      {"", 10, {"25 24 23 22 21 20 19 18 17 16", "15 14 13 12 11 10 9 8 7 6", "5 4 3 2 1", ""}},
      {"t0", 2, {"25 20", "15 10", "5", ""}},
      {"10.0.0.1", 4, {"19 18 17 16", "15 14 13 12", "11 10 1", ""}},
      {"nobody", 5, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    // Zero asks for the newest page. After that it is the identifier of the last entry seen, and
    // the next page holds only smaller ones: after "25 20" for t0 the next page starts at 15.
    std::int64_t before = 0;
    for (const auto& expected : c.pages) {
      const auto page = journal.page(c.terminal, before, c.limit);
      std::string joined;
      for (const auto& e : page)
        joined += (joined.empty() ? "" : " ") + e.operation;
      EXPECT_EQ(joined, expected);
      // An empty page has no last entry, and back() on an empty vector is undefined.
      if (page.empty())
        break;
      before = page.back().id;
    }
  }
}

TEST(ServiceJournal, ThePassCodeIsNeverStored) {
  TempDir dir;
  const auto path = dir / ServiceJournal::FILE_NAME;
  const std::string secret = "Zq8-secret-77";
  {
    ServiceJournal journal(path);
    auto e = entry("00000000000a0001", "CMDB-1", "10.0.0.11", "初始化");
    // journal_parameters does the masking, before append sees the text. Member names are matched
    // whatever their case, as "Password" shows, and the order of the members is kept.
    e.parameters = journal_parameters({{"cmdb_id", "CMDB-1"},
                                       {"school_id", "4401"},
                                       {"pass_code", secret},
                                       {"Password", secret}});
    journal.append(e);
  }
  EXPECT_EQ(ServiceJournal(path).entries()[0].parameters,
            R"({"cmdb_id":"CMDB-1","school_id":"4401","pass_code":"******","Password":"******"})");
  std::string bytes;
  // The whole directory is read, not just the journal, because SQLite may keep data in side files
  // next to the database.
  for (const auto& file : std::filesystem::directory_iterator(dir.path()))
    bytes += read_file(file.path());
  EXPECT_THAT(bytes, Not(HasSubstr(secret)));
}

TEST(ServiceJournal, WhatWasInstalledIsAddedToTheParameters) {
  const std::string parameters = journal_parameters({{"project", "plavet"}});
  // With nothing installed the text comes back unchanged, without an empty "installed" list.
  EXPECT_EQ(with_installed(parameters, {}), parameters);
  // The second version code needs more than 32 bits: 3 * 4294967296 + 7 = 12884901895. It has to
  // come out in full, as a number.
  EXPECT_EQ(
      with_installed(parameters, {{"a.b", 12, "ab12"}, {"c.d", (std::int64_t{3} << 32) | 7, "cd"}}),
      R"({"project":"plavet","installed":[{"package":"a.b","versionCode":12,"sha256":"ab12"},)"
      R"({"package":"c.d","versionCode":12884901895,"sha256":"cd"}]})");
}

TEST(ServiceJournal, AJournalThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  // SQLite reads a database's header only at first use, so merely opening this file would not show
  // that it is no database. The constructor has to get far enough to notice.
  write_file(dir / "not-a-journal", std::string(4096, 'x'));
  std::filesystem::create_directories(dir / "a-folder");
  for (const auto& path : {dir / "missing-folder" / ServiceJournal::FILE_NAME,
                           dir / "not-a-journal", dir / "a-folder"}) {
    try {
      ServiceJournal journal(path);
      ADD_FAILURE() << path << " opened";
    } catch (const JournalError& e) {
      // The message names the path, so that whoever reads it knows which file was meant.
      EXPECT_THAT(e.what(), StartsWith("无法打开服务记录[" + path.string() + "]：")) << path;
    }
  }
}

TEST(ServiceJournal, AppendsFromSeveralThreadsAllArrive) {
  TempDir dir;
  ServiceJournal journal(dir / ServiceJournal::FILE_NAME);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The journal is shared by reference, while t is copied because the loop changes it as the
    // threads run.
    threads.emplace_back([&journal, t] {
      for (int i = 0; i < 25; ++i)
        journal.append(entry("t" + std::to_string(t), "CMDB", "10.0.0.1", std::to_string(i)));
    });
  }
  // Joining comes before counting, and before the journal goes out of scope while threads still
  // use it. Destroying a thread that was not joined would end the process.
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(journal.entries().size(), 100u);
  EXPECT_EQ(journal.entries("t3").size(), 25u);
}

// The outbox keeps the newest item of each kind and key, in the order they were last
// queued, across a reopening; an item sent while a newer one replaced it leaves the newer.
TEST(ServiceJournal, TheOutboxKeepsTheNewestOfEach) {
  TempDir dir;
  {
    ServiceJournal journal(dir.path() / "j.sqlite3");
    journal.queue_outgoing({"roster", "A", "1"});
    journal.queue_outgoing({"facts", "t1", "x"});
    // Same kind and key as the first item: it replaces "1" and moves to the end, so the facts
    // queued in between now come first.
    journal.queue_outgoing({"roster", "A", "2"});
  }
  ServiceJournal journal(dir.path() / "j.sqlite3");
  using Item = ServiceJournal::Outgoing;
  EXPECT_EQ(journal.outgoing(10), (std::vector<Item>{{"facts", "t1", "x"}, {"roster", "A", "2"}}));
  const auto first = journal.outgoing(1);
  ASSERT_EQ(first.size(), 1u);
  journal.queue_outgoing({"facts", "t1", "y"});  // while "x" is being sent
  // Removal compares the content as well as kind and key. The finished item carries "x" but the
  // queue now holds "y", so nothing is removed and the newer facts still get sent.
  journal.sent_outgoing(first[0]);
  EXPECT_EQ(journal.outgoing(10), (std::vector<Item>{{"roster", "A", "2"}, {"facts", "t1", "y"}}));
  journal.sent_outgoing({"roster", "A", "2"});
  EXPECT_EQ(journal.outgoing_count(), 1u);
}

TEST(ServiceJournal, CsvForPeople) {
  auto e = entry("00000000000a0001", "CMDB-1", "10.0.0.11", "部署");
  // A fixed time makes the whole output comparable.
  e.time = "2026-12-15 10:23:45";
  e.parameters = R"({"project":"plavet"})";
  e.message = "部署失败：[a, b\n第二行";
  e.technician = "王工";
  e.workstation = "ws-3";
  // Fields with a quote, a comma or a line break are quoted and their inner quotes doubled. The
  // line feed inside the message stays as it is, while rows end in "\r\n". The last column is
  // empty because the entry has no value for it.
  EXPECT_EQ(
      journal_csv({e}),
      std::string(CSV_BOM) +
          "时间,设备标识,CMDB ID,IP地址,操作,参数,结果,信息,技术员,工作站,写入账号\r\n"
          "2026-12-15 10:23:45,00000000000a0001,CMDB-1,10.0.0.11,部署,"
          "\"{\"\"project\"\":\"\"plavet\"\"}\",成功,\"部署失败：[a, b\n第二行\",王工,ws-3,\r\n");
}

}  // namespace
