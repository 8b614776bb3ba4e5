// The journal shared through a real PostgreSQL server (Debian's, started for the test,
// TLS with a CA of the run): the schema made and migrated, two workstations' entries
// each stored once everywhere, a server that goes away mid-sync, refused logins and
// certificates, and what a technician's role may not do.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "lib/fleet/service_journal.h"
#include "lib/shared/journal_sync.h"
#include "lib/shared/outgoing.h"
#include "lib/shared/pg_connection.h"
#include "lib/shared/school_lists.h"
#include "lib/shared/shared_schema.h"
#include "lib/shared/shared_settings.h"
#include "lib/shared/terminal_facts_store.h"
#include "support/postgres_server.h"
#include "support/tcp_relay.h"

namespace {

using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

JournalEntry entry(const std::string& ip, int number, const std::string& technician) {
  JournalEntry made;
  made.uuid = "t-" + ip;
  made.cmdb_id = "C-" + std::to_string(number);
  made.ip = ip;
  made.operation = "部署";
  made.parameters = "{\"n\":" + std::to_string(number) + "}";
  made.outcome = "成功";
  made.message = "已成功部署软件，'引号' \"双引号\" \\ ;";
  made.technician = technician;
  made.workstation = "ws-" + technician;
  return made;
}

std::set<std::string> uids(const std::vector<JournalEntry>& entries) {
  std::set<std::string> all;
  for (const auto& e : entries)
    all.insert(e.uid);
  return all;
}

class SharedStoreTest : public ::testing::Test {
 protected:
  PostgresServer server;
  TempDir work;
};

TEST_F(SharedStoreTest, TheSchemaIsMadeOnceEvenByToolsStartingTogether) {
  std::vector<std::thread> tools;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    tools.emplace_back([&] {
      try {
        PgConnection connection(server.conninfo());
        migrate_shared_store(connection, true);
      } catch (const PgError&) {
        ++failures;
      }
    });
  }
  for (auto& tool : tools)
    tool.join();
  EXPECT_EQ(failures, 0);
  PgConnection admin(server.conninfo());
  const auto versions = admin.exec("SELECT version FROM campus_schema_version ORDER BY version");
  ASSERT_EQ(versions.rows(), shared_schema_version());
  EXPECT_EQ(versions.text(0, 0), "1");
  // a second start finds it up to date and changes nothing
  migrate_shared_store(admin);
  EXPECT_EQ(admin.exec("SELECT count(*) FROM campus_schema_version").text(0, 0),
            std::to_string(shared_schema_version()));
}

// Two workstations write 1 000 entries each while their syncs run; after a last round
// every entry is on the server exactly once and in both journals.
TEST_F(SharedStoreTest, TwoWorkstationsEndWithEveryEntryOnceEverywhere) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  server.add_technician("alice", "alice-secret-1");
  server.add_technician("bob", "bob-secret-2");
  ServiceJournal a(work.path() / "a.sqlite3"), b(work.path() / "b.sqlite3");
  SyncTimings fast;
  fast.interval = std::chrono::milliseconds(20);
  fast.batch = 100;
  {
    JournalSync sync_a(a, server.conninfo("alice"), {}, fast);
    JournalSync sync_b(b, server.conninfo("bob"), {}, fast);
    std::thread writer_a([&] {
      for (int i = 0; i < 1000; ++i) {
        a.append(entry("10.0.0.1", i, "alice"));
        sync_a.wake();
      }
    });
    for (int i = 0; i < 1000; ++i)
      b.append(entry("10.0.0.2", i, "bob"));
    writer_a.join();
  }
  // a last round each, then once more for what the other sent meanwhile
  for (int pass = 0; pass < 2; ++pass) {
    PgConnection alice(server.conninfo("alice")), bob(server.conninfo("bob"));
    EXPECT_EQ(JournalSync::round(a, alice, 100).state, SyncStatus::State::synced);
    EXPECT_EQ(JournalSync::round(b, bob, 100).state, SyncStatus::State::synced);
  }
  PgConnection admin(server.conninfo());
  EXPECT_EQ(admin.exec("SELECT count(*), count(DISTINCT uid) FROM journal_entries").text(0, 0),
            "2000");
  EXPECT_EQ(admin.exec("SELECT count(DISTINCT uid) FROM journal_entries").text(0, 0), "2000");
  EXPECT_EQ(
      admin.exec("SELECT count(*) FROM journal_entries WHERE written_by = 'alice'").text(0, 0),
      "1000");
  const auto in_a = a.entries(), in_b = b.entries();
  EXPECT_EQ(in_a.size(), 2000u);
  EXPECT_EQ(in_b.size(), 2000u);
  EXPECT_EQ(uids(in_a), uids(in_b));
  EXPECT_EQ(a.pending_count(), 0u);
  // what came from the other is as it was written
  const auto from_bob = a.entries("10.0.0.2");
  ASSERT_EQ(from_bob.size(), 1000u);
  EXPECT_EQ(from_bob[0].message, entry("", 0, "").message);
  EXPECT_EQ(from_bob[0].technician, "bob");
  EXPECT_EQ(from_bob[0].workstation, "ws-bob");
  // a's own view leaves bob's out
  EXPECT_EQ(a.count({}, ServiceJournal::Scope::own), 1000u);
  EXPECT_EQ(a.count("10.0.0.2", ServiceJournal::Scope::own), 0u);
}

// The store replaced (a new server, or one restored from an older backup): the tool
// sends its own entries again and reads the new store from its start, whatever its
// cursor said of the old one.
TEST_F(SharedStoreTest, AReplacedStoreGetsEverythingAgain) {
  ServiceJournal mine(work.path() / "mine.sqlite3"), theirs(work.path() / "theirs.sqlite3");
  for (int i = 0; i < 5; ++i)
    mine.append(entry("10.0.0.6", i, "gus"));
  PgConnection admin(server.conninfo());
  migrate_shared_store(admin);
  ASSERT_EQ(JournalSync::round(mine, admin).state, SyncStatus::State::synced);
  // the old server had seen many more transactions than the new one will have
  mine.set_sync_value("journal_cursor", "999999999 0");
  admin.run_script("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
  migrate_shared_store(admin);
  theirs.append(entry("10.0.0.7", 1, "hal"));
  theirs.append(entry("10.0.0.7", 2, "hal"));
  ASSERT_EQ(JournalSync::round(theirs, admin).state, SyncStatus::State::synced);

  ASSERT_EQ(JournalSync::round(mine, admin).state, SyncStatus::State::synced);
  EXPECT_EQ(admin.exec("SELECT count(*) FROM journal_entries").text(0, 0), "7");
  EXPECT_EQ(mine.entries().size(), 7u);
  EXPECT_EQ(mine.count({}, ServiceJournal::Scope::own), 5u);
  EXPECT_EQ(mine.pending_count(), 0u);
}

// A text the store's json cannot hold as it is (a NUL byte, bytes that are not UTF-8)
// goes with U+FFFD in their place instead of holding up its batch and all after it.
TEST_F(SharedStoreTest, AnOddTextDoesNotHoldUpTheSync) {
  ServiceJournal journal(work.path() / "j.sqlite3");
  auto odd = entry("10.0.0.5", 1, "eve");
  odd.message = std::string("a\0b \xff\xfe 终端\n\t\x01\"\\", 18);
  journal.append(odd);
  journal.append(entry("10.0.0.5", 2, "eve"));
  PgConnection admin(server.conninfo());
  migrate_shared_store(admin);
  EXPECT_EQ(JournalSync::round(journal, admin).state, SyncStatus::State::synced);
  const auto stored = admin.exec("SELECT message FROM journal_entries ORDER BY cmdb_id");
  ASSERT_EQ(stored.rows(), 2);
  EXPECT_EQ(stored.text(0, 0), "a\uFFFDb \uFFFD\uFFFD 终端\n\t\x01\"\\");
}

// The server stopped in the middle of the sync and started again: a failed round says
// why and keeps the entries; the next one stores each once.
TEST_F(SharedStoreTest, AServerThatGoesAwayLosesAndDoublesNothing) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  ServiceJournal journal(work.path() / "j.sqlite3");
  for (int i = 0; i < 3000; ++i)
    journal.append(entry("10.0.0.3", i, "carol"));
  std::vector<SyncStatus> statuses;
  std::mutex lock;
  SyncTimings timings;
  timings.interval = std::chrono::milliseconds(20);
  timings.retry = std::chrono::milliseconds(200);
  timings.batch = 50;
  {
    JournalSync sync(
        journal, server.conninfo(),
        [&](const SyncStatus& status) {
          std::lock_guard guard(lock);
          statuses.push_back(status);
        },
        timings);
    while (journal.pending_count() == 3000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    const auto unreachable = [&] {
      std::lock_guard guard(lock);
      return !statuses.empty() && statuses.back().state == SyncStatus::State::unreachable;
    };
    for (int i = 0; i < 500 && !unreachable(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(unreachable());
    {
      std::lock_guard guard(lock);
      EXPECT_THAT(statuses.back().text(),
                  AllOf(StartsWith("共享记录："), HasSubstr("条待同步，无法连接（")));
    }
    // local work goes on while the server is away
    journal.append(entry("10.0.0.3", 3000, "carol"));
    server.start();
    for (int i = 0; i < 1000 && journal.pending_count() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(journal.pending_count(), 0u);
  PgConnection admin(server.conninfo());
  EXPECT_EQ(admin.exec("SELECT count(*) FROM journal_entries").text(0, 0), "3001");
  EXPECT_EQ(journal.entries().size(), 3001u) << "nothing doubled locally either";
}

// A transaction left open elsewhere on the server (an administrator's session) holds the
// commit-safe point back: what colleagues committed after it began is fetched all the same,
// once, and the cursor passes it when that transaction ends.
TEST_F(SharedStoreTest, ALongTransactionElsewhereHoldsNothingBack) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  ServiceJournal mine(work.path() / "mine.sqlite3"), theirs(work.path() / "theirs.sqlite3");
  PgConnection mine_connection(server.conninfo()), theirs_connection(server.conninfo());
  auto open_session = std::make_unique<PgConnection>(server.conninfo());
  open_session->exec("BEGIN");
  open_session->exec("SELECT pg_current_xact_id()");  // a transaction with an identifier
  for (int i = 0; i < 3; ++i)
    theirs.append(entry("10.0.0.9", i, "dave"));
  EXPECT_EQ(JournalSync::round(theirs, theirs_connection).state, SyncStatus::State::synced);
  const auto status = JournalSync::round(mine, mine_connection, 2);
  EXPECT_EQ(mine.entries().size(), 3u) << "committed, so fetched";
  EXPECT_EQ(status.text(), "共享记录：已同步");
  JournalSync::round(mine, mine_connection, 2);
  EXPECT_EQ(mine.entries().size(), 3u) << "read again, kept once";
  open_session->exec("COMMIT");
  open_session.reset();
  theirs.append(entry("10.0.0.9", 3, "dave"));
  JournalSync::round(theirs, theirs_connection);
  JournalSync::round(mine, mine_connection, 2);
  EXPECT_EQ(mine.entries().size(), 4u);
  EXPECT_EQ(uids(mine.entries()), uids(theirs.entries()));
  EXPECT_NE(mine.sync_value("journal_cursor"), "") << "the cursor passed them";
}

// A server that falls silent mid-session (no answer, no reset): each exchange is bounded,
// so the foot says 无法连接 with what waits, and the round is tried again once it answers.
TEST_F(SharedStoreTest, AServerThatFallsSilentIsNoticedAndTriedAgain) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  TcpRelay relay("10.77.0.1", 5433, "10.77.0.1", 5432);
  std::string conninfo = server.conninfo();
  conninfo.replace(conninfo.find("port=5432"), 9, "port=5433");
  {
    std::ofstream out(server.pgpass(), std::ios::app);
    out << "10.77.0.1:5433:campus:campus_admin:"
        << read_file(server.pgpass()).substr(read_file(server.pgpass()).rfind(':') + 1);
  }
  ServiceJournal journal(work.path() / "j.sqlite3");
  std::mutex lock;
  std::vector<SyncStatus> statuses;
  SyncTimings timings;
  timings.interval = std::chrono::milliseconds(50);
  timings.retry = std::chrono::milliseconds(300);
  timings.statement = std::chrono::seconds(2);
  const auto last = [&] {
    std::lock_guard guard(lock);
    return statuses.empty() ? SyncStatus{} : statuses.back();
  };
  const auto wait_for = [&](SyncStatus::State state, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (last().state != state && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return last().state == state;
  };
  JournalSync sync(
      journal, conninfo,
      [&](const SyncStatus& status) {
        std::lock_guard guard(lock);
        statuses.push_back(status);
      },
      timings);
  ASSERT_TRUE(wait_for(SyncStatus::State::synced, std::chrono::seconds(10)));
  relay.freeze();
  const auto frozen = std::chrono::steady_clock::now();
  journal.append(entry("10.0.0.7", 1, "erin"));
  journal.append(entry("10.0.0.7", 2, "erin"));
  sync.wake();
  ASSERT_TRUE(wait_for(SyncStatus::State::unreachable, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - frozen, std::chrono::seconds(6))
      << "the statement's bound, not TCP's minutes";
  EXPECT_THAT(last().text(), StartsWith("共享记录：2条待同步，无法连接（"));
  relay.thaw();
  ASSERT_TRUE(wait_for(SyncStatus::State::synced, std::chrono::seconds(15)));
  EXPECT_EQ(journal.pending_count(), 0u);
}

// A wrong password or a server of another CA: the status says so, local work goes on.
TEST_F(SharedStoreTest, RefusedLoginsAndCertificatesAreSaid) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  server.add_technician("dave", "right-password");
  server.add_password("erin", "no-such-login");
  TempDir other_ca;
  ASSERT_EQ(
      std::system(("sh '" + (env_path("CAMPUS_SOURCE_DIR") / "tests/peers/make_certs.sh").string() +
                   "' '" + other_ca.path().string() + "' other")
                      .c_str()),
      0);
  struct Case {
    const char* what;
    std::string conninfo;
    const char* reason;
  };
  const std::string base = "host=10.77.0.1 port=5432 dbname=campus connect_timeout=5 ";
  const Case cases[] = {
      {"no such login", base + "user=erin sslmode=verify-full sslrootcert=" + server.ca().string(),
       "password authentication failed"},
      {"another CA",
       base + "user=dave sslmode=verify-full sslrootcert=" +
           (other_ca.path() / "other-ca.crt").string(),
       "certificate verify failed"},
  };
  for (const auto& c : cases) {
    ServiceJournal journal(work.path() / (std::string(c.what) + ".sqlite3"));
    journal.append(entry("10.0.0.4", 1, "dave"));
    SyncStatus seen;
    std::atomic<bool> told{false};
    {
      JournalSync sync(journal, c.conninfo, [&](const SyncStatus& status) {
        if (!told) {
          seen = status;
          told = true;
        }
      });
      for (int i = 0; i < 500 && !told; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(told) << c.what;
    EXPECT_EQ(seen.state, SyncStatus::State::unreachable) << c.what;
    EXPECT_THAT(seen.reason, HasSubstr(c.reason)) << c.what;
    EXPECT_EQ(seen.pending, 1u) << c.what;
    journal.append(entry("10.0.0.4", 2, "dave"));
    EXPECT_EQ(journal.pending_count(), 2u) << c.what;
  }
}

// A technician's role reads and adds; it neither changes nor deletes an entry, nor
// writes one in another's name.
TEST_F(SharedStoreTest, ATechnicianCannotAlterEntries) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  server.add_technician("frank", "frank-password");
  ServiceJournal journal(work.path() / "f.sqlite3");
  journal.append(entry("10.0.0.5", 1, "frank"));
  PgConnection frank(server.conninfo("frank"));
  EXPECT_EQ(JournalSync::round(journal, frank).state, SyncStatus::State::synced);
  for (const char* statement :
       {"UPDATE journal_entries SET outcome = '失败'", "DELETE FROM journal_entries",
        "TRUNCATE journal_entries",
        "INSERT INTO journal_entries (uid, time, uuid, cmdb_id, ip, operation, parameters,"
        " outcome, message, technician, workstation, written_by) VALUES"
        " ('0123456789abcdef0123456789abcdef', '', '', '', '', '', '', '', '', '', '', 'alice')",
        "DROP TABLE journal_entries"}) {
    try {
      frank.exec(statement);
      ADD_FAILURE() << "allowed: " << statement;
    } catch (const PgError& e) {
      // refused for want of a right, or of owning the table
      EXPECT_THAT(e.what(), AnyOf(HasSubstr("permission denied"), HasSubstr("must be owner")))
          << statement;
    }
  }
  EXPECT_EQ(frank.exec("SELECT outcome, written_by FROM journal_entries").text(0, 1), "frank");
}

// A district's setup as the administrator's guide gives it, by an administrator who is not the
// server's superuser: without CREATEROLE the first start says what to grant and makes nothing; with
// it the tables and the role are made, and the administrator's technicians write.
TEST_F(SharedStoreTest, TheDistrictSetupWorksAsReadmeGivesIt) {
  const auto district = [&](const std::string& user) {
    std::string conninfo = server.conninfo(user);
    conninfo.replace(conninfo.find("dbname=campus"), 13, "dbname=district");
    return conninfo;
  };
  {
    std::ofstream out(server.pgpass(), std::ios::app);
    out << "10.77.0.1:5432:district:district_admin:admin-pw-1\n"
        << "10.77.0.1:5432:district:wei:wei-pw-2\n";
  }
  PgConnection super(server.conninfo());
  // step 1 as it read before: no CREATEROLE
  super.run_script("CREATE ROLE district_admin LOGIN PASSWORD 'admin-pw-1'");
  super.run_script("CREATE DATABASE district OWNER district_admin");
  {
    PgConnection admin(district("district_admin"));
    try {
      migrate_shared_store(admin, true);
      ADD_FAILURE() << "no role can be made";
    } catch (const PgError& e) {
      EXPECT_THAT(e.what(), HasSubstr("ALTER ROLE district_admin CREATEROLE"));
    }
    EXPECT_EQ(admin.exec("SELECT to_regclass('journal_entries') IS NULL").text(0, 0), "t")
        << "nothing made half-way";
  }
  // step 1 as the administrator's guide gives it
  super.exec("ALTER ROLE district_admin CREATEROLE");
  PgConnection admin(district("district_admin"));
  migrate_shared_store(admin, true);
  // step 3, by the administrator
  admin.run_script("CREATE ROLE wei LOGIN PASSWORD 'wei-pw-2' IN ROLE campus_writer");
  ServiceJournal journal(work.path() / "wei.sqlite3");
  journal.append(entry("10.0.0.5", 1, "魏老师"));
  PgConnection wei(district("wei"));
  EXPECT_EQ(JournalSync::round(journal, wei).state, SyncStatus::State::synced);
  EXPECT_EQ(admin.exec("SELECT written_by FROM journal_entries").text(0, 0), "wei");
  // a colleague reads the server's word on who wrote it
  ServiceJournal colleague(work.path() / "colleague.sqlite3");
  JournalSync::round(colleague, admin);
  ASSERT_EQ(colleague.entries().size(), 1u);
  EXPECT_EQ(colleague.entries()[0].technician, "魏老师");
  EXPECT_EQ(colleague.entries()[0].written_by, "wei");
}

// What the windows record goes out at once (not at the next round) under the name of
// the technician and workstation set; an entry naming its own author keeps it.
TEST_F(SharedStoreTest, ARecordedEntryIsSentAtOnceUnderItsAuthorsName) {
  JournalRecorder recorder(work.path() / "j.sqlite3");
  ASSERT_NE(recorder.journal(), nullptr);
  std::atomic<int> rounds{0};
  SyncTimings slow;
  slow.interval = std::chrono::hours(1);
  // an administrator's first start makes the schema and the technicians' role
  auto sync = std::make_shared<JournalSync>(
      *recorder.journal(), server.conninfo(), [&](const SyncStatus&) { ++rounds; }, slow, true);
  for (int i = 0; i < 500 && rounds == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(rounds, 1) << "the first round at the start";
  recorder.set_author("周老师", "ws-7", [&] { sync->wake(); });
  auto unnamed = entry("10.0.0.9", 1, "");
  unnamed.workstation.clear();
  recorder.record(unnamed);
  recorder.record(entry("10.0.0.9", 2, "imported"));
  PgConnection admin(server.conninfo());
  const auto stored = [&] {
    return admin.exec("SELECT technician, workstation FROM journal_entries ORDER BY cmdb_id");
  };
  for (int i = 0; i < 250 && stored().rows() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto rows = stored();
  ASSERT_EQ(rows.rows(), 2) << "sent without waiting for the hour";
  EXPECT_EQ(rows.text(0, 0), "周老师");
  EXPECT_EQ(rows.text(0, 1), "ws-7");
  EXPECT_EQ(rows.text(1, 0), "imported");
  EXPECT_EQ(rows.text(1, 1), "ws-imported");
  EXPECT_EQ(admin.exec("SELECT count(*) FROM pg_roles WHERE rolname = 'campus_writer'").text(0, 0),
            "1");
  recorder.set_author("周老师", "ws-7");
}

// A server that takes the connection and never answers: the round is given up at the
// setting's connect_timeout with a reason, and the program's end does not wait for it.
TEST(SharedStoreSilence, AServerThatNeverAnswersIsGivenUpAndEndsNoWait) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in its queue, unanswered
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silent =
      "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " sslmode=disable";
  TempDir work;
  ServiceJournal journal(work.path() / "j.sqlite3");
  journal.append(entry("10.0.0.4", 1, "dora"));

  std::promise<SyncStatus> first;
  auto reported = first.get_future();
  std::once_flag once;
  const auto start = std::chrono::steady_clock::now();
  {
    JournalSync sync(journal, silent + " connect_timeout=1", [&](const SyncStatus& status) {
      std::call_once(once, [&] { first.set_value(status); });
    });
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  const auto status = reported.get();
  EXPECT_EQ(status.text(), "共享记录：1条待同步，无法连接（连接超时）");
  EXPECT_EQ(status.pending, 1u);

  // the program ends while the connection is still being made
  auto sync = std::make_unique<JournalSync>(journal, silent + " connect_timeout=60",
                                            [](const SyncStatus&) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto ending = std::chrono::steady_clock::now();
  sync.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1));
  EXPECT_EQ(journal.pending_count(), 1u);
  ::close(listener);
}

// Rosters and ranges per school: the newest replaces the one there, the server names
// who wrote it whatever a statement says; a terminal's facts are replaced by later
// readings only, in whatever order they arrive.
TEST_F(SharedStoreTest, SchoolListsAndFactsKeepTheNewestAndTheirWriter) {
  {
    PgConnection admin(server.conninfo());
    migrate_shared_store(admin, true);
  }
  server.add_technician("ida", "ida-secret-3");
  server.add_technician("jon", "jon-secret-4");
  PgConnection ida(server.conninfo("ida")), jon(server.conninfo("jon"));
  const auto list = [](const char* school, const char* content, const char* technician,
                       const char* workstation) {
    SchoolList made;
    made.school = school;
    made.content = content;
    made.technician = technician;
    made.workstation = workstation;
    return made;
  };
  put_school_list(ida, SchoolListKind::roster,
                  list("第一中学", "CMDB ID,学校,教室\nA1-1,第一中学,A101\n", "伊老师", "ws-ida"));
  put_school_list(ida, SchoolListKind::roster,
                  list("第二中学", "CMDB ID,学校,教室\n", "伊老师", "ws-ida"));
  put_school_list(ida, SchoolListKind::ranges,
                  list("第一中学", "10.78.0.0/24 第一中学\n", "伊老师", "ws-ida"));
  put_school_list(jon, SchoolListKind::roster,
                  list("第一中学", "CMDB ID,学校,教室\nA1-2,第一中学,A102\n", "琼老师", "ws-jon"));
  const auto roster = get_school_list(ida, SchoolListKind::roster, "第一中学");
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->content, "CMDB ID,学校,教室\nA1-2,第一中学,A102\n") << "the newest";
  EXPECT_EQ(roster->technician, "琼老师");
  EXPECT_EQ(roster->written_by, "jon");
  EXPECT_FALSE(roster->updated.empty());
  EXPECT_FALSE(get_school_list(ida, SchoolListKind::ranges, "第二中学"));
  const auto schools = school_lists(jon, SchoolListKind::roster);
  ASSERT_EQ(schools.size(), 2u);
  EXPECT_EQ(schools[0].school, "第一中学");
  EXPECT_TRUE(schools[0].content.empty()) << "the listing carries no contents";
  ASSERT_EQ(school_lists(jon, SchoolListKind::ranges).size(), 1u);
  // naming another writer does not stick
  jon.exec("UPDATE school_lists SET written_by = 'ida' WHERE school = '第二中学'");
  EXPECT_EQ(get_school_list(ida, SchoolListKind::roster, "第二中学")->written_by, "jon");

  const auto facts = [](const char* uuid, const char* school, const char* apps,
                        const char* read_at) {
    SharedTerminalFacts f;
    f.uuid = uuid;
    f.cmdb_id = std::string("C-") + uuid;
    f.ip = "10.77.0.10";
    f.school = school;
    f.apps = apps;
    f.home = "net.kestrum.launcher/.Home";
    f.read_at = read_at;
    f.technician = "t";
    f.workstation = "w";
    return f;
  };
  put_terminal_facts(ida, {facts("t1", "S1", "plavet 100", "2026-12-18 10:00:00")});
  // an older reading arriving later, and two readings of one terminal in one batch
  put_terminal_facts(jon, {facts("t1", "S1", "plavet 90", "2026-12-18 09:00:00"),
                           facts("t2", "S2", "plavet 90", "2026-12-18 09:00:00"),
                           facts("t2", "S2", "plavet 100", "2026-12-18 09:30:00")});
  auto all = get_terminal_facts(ida);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].apps, "plavet 100");
  EXPECT_EQ(all[0].written_by, "ida") << "the older reading changed nothing";
  EXPECT_EQ(all[1].apps, "plavet 100");
  EXPECT_EQ(all[1].read_at, "2026-12-18 09:30:00");
  put_terminal_facts(jon, {facts("t1", "S1", "plavet 110", "2026-12-18 11:00:00")});
  const auto s1 = get_terminal_facts(ida, "S1");
  ASSERT_EQ(s1.size(), 1u);
  EXPECT_EQ(s1[0].apps, "plavet 110");
  EXPECT_EQ(s1[0].written_by, "jon");
  // the journal's rule stands: a writer changes no entry
  EXPECT_THROW(jon.exec("DELETE FROM terminal_facts"), PgError);
}

// Rosters, ranges and facts queued in the journal go out with the next round, the newest
// of each; an item that cannot be read is dropped, not left to hold up the others.
// Each round reads only the facts written since the last: all at first, then only those
// that changed, and everything again from a replaced store.
TEST_F(SharedStoreTest, FactsAreReadAsTheyChange) {
  PgConnection admin(server.conninfo());
  migrate_shared_store(admin, true);
  const auto reading = [](const std::string& uuid, const std::string& read_at) {
    SharedTerminalFacts f;
    f.uuid = uuid;
    f.cmdb_id = "C-" + uuid;
    f.apps = "zor.azevi.cls 2.100(100)";
    f.read_at = read_at;
    f.technician = "严老师";
    return f;
  };
  std::vector<SharedTerminalFacts> many;
  for (int i = 0; i < 300; ++i)
    many.push_back(reading("u" + std::to_string(i), "2026-12-15 10:00:00"));
  put_terminal_facts(admin, many);
  SharedFactsReader reader;
  EXPECT_EQ(reader.changed(admin).size(), 300u);
  EXPECT_TRUE(reader.changed(admin).empty()) << "nothing changed";
  put_terminal_facts(
      admin, {reading("u7", "2026-12-16 09:00:00"), reading("u300", "2026-12-16 09:00:00")});
  put_terminal_facts(admin, {reading("u8", "2026-12-01 09:00:00")});  // older: not taken
  const auto changed = reader.changed(admin);
  ASSERT_EQ(changed.size(), 2u);
  std::set<std::string> which;
  for (const auto& f : changed) {
    which.insert(f.uuid);
    EXPECT_EQ(f.read_at, "2026-12-16 09:00:00");
  }
  EXPECT_EQ(which, (std::set<std::string>{"u7", "u300"}));
  admin.exec("UPDATE campus_store SET id = 'another'");
  EXPECT_EQ(reader.changed(admin).size(), 301u) << "a replaced store is read from its start";
}

TEST_F(SharedStoreTest, QueuedListsAndFactsGoOutWithTheNextRound) {
  ServiceJournal journal(work.path() / "j.sqlite3");
  SchoolList roster;
  roster.school = "第一中学";
  roster.technician = "柯老师";
  roster.workstation = "ws-ke";
  roster.content = "CMDB ID,学校,教室\nA1-1,第一中学,A101\n";
  journal.queue_outgoing(school_list_outgoing(SchoolListKind::roster, roster));
  roster.content += "A1-2,第一中学,A102\n";
  journal.queue_outgoing(school_list_outgoing(SchoolListKind::roster, roster));
  roster.content = "10.78.0.0/24 第一中学\n";
  journal.queue_outgoing(school_list_outgoing(SchoolListKind::ranges, roster));
  SharedTerminalFacts facts;
  facts.uuid = "t9";
  facts.cmdb_id = "A1-9";
  facts.school = "S1";
  facts.apps = "plavet 90";
  facts.read_at = "2026-12-18 08:00:00";
  journal.queue_outgoing(facts_outgoing(facts));
  facts.apps = "plavet 100";
  facts.read_at = "2026-12-18 09:00:00";
  journal.queue_outgoing(facts_outgoing(facts));
  journal.queue_outgoing({"roster", "第二中学", "not json"});
  journal.queue_outgoing({"later-kind", "x", "{}"});
  EXPECT_EQ(journal.outgoing_count(), 5u);

  PgConnection admin(server.conninfo());
  migrate_shared_store(admin);
  const auto status = JournalSync::round(journal, admin);
  EXPECT_EQ(status.text(), "共享记录：已同步");
  EXPECT_EQ(journal.outgoing_count(), 0u);
  const auto stored = get_school_list(admin, SchoolListKind::roster, "第一中学");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->content, "CMDB ID,学校,教室\nA1-1,第一中学,A101\nA1-2,第一中学,A102\n");
  EXPECT_EQ(stored->technician, "柯老师");
  EXPECT_EQ(get_school_list(admin, SchoolListKind::ranges, "第一中学")->content,
            "10.78.0.0/24 第一中学\n");
  EXPECT_FALSE(get_school_list(admin, SchoolListKind::roster, "第二中学"));
  const auto known = get_terminal_facts(admin);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].apps, "plavet 100");
}

TEST(SharedSettings, APasswordInTheSettingIsRefused) {
  TempDir dir;
  unsetenv("CAMPUS_SHARED_STORE");
  EXPECT_FALSE(SharedSettings::load(dir.path()));
  {
    std::ofstream out(dir.path() / "shared.conf");
    out << "# the district's record\nstore = host=db.example dbname=campus user=alice\n"
        << "technician = 李老师\nca = /etc/campus/ca.crt\n";
  }
  const auto settings = SharedSettings::load(dir.path());
  ASSERT_TRUE(settings);
  EXPECT_THAT(settings->conninfo, HasSubstr("sslmode='verify-full'"));
  EXPECT_THAT(settings->conninfo, HasSubstr("sslrootcert='/etc/campus/ca.crt'"));
  EXPECT_THAT(settings->conninfo, HasSubstr("connect_timeout='10'"));
  EXPECT_EQ(settings->technician, "李老师");
  EXPECT_FALSE(settings->writer_role);
  for (const auto& [value, made] :
       {std::pair<const char*, bool>{"yes", true}, {"YES", true}, {"no", false}}) {
    setenv("CAMPUS_SHARED_WRITER_ROLE", value, 1);
    const auto with_role = SharedSettings::load(dir.path());
    ASSERT_TRUE(with_role);
    EXPECT_EQ(with_role->writer_role, made) << value;
  }
  setenv("CAMPUS_SHARED_WRITER_ROLE", "maybe", 1);
  EXPECT_THROW(SharedSettings::load(dir.path()), SharedSettingsError);
  unsetenv("CAMPUS_SHARED_WRITER_ROLE");
  {
    std::ofstream out(dir.path() / "shared.conf");
    out << "store = host=db.example dbname=campus user=alice password=hunter2\n";
  }
  for (const char* store : {"host=db.example dbname=campus user=alice password=hunter2",
                            "postgresql://alice:hunter2@db.example/campus"}) {
    std::ofstream(dir.path() / "shared.conf") << "store = " << store << "\n";
    try {
      SharedSettings::load(dir.path());
      ADD_FAILURE() << "a password was taken: " << store;
    } catch (const SharedSettingsError& e) {
      EXPECT_THAT(e.what(), HasSubstr("~/.pgpass"));
      EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
    }
  }
  // an address is read as libpq reads it, and what it sets is kept
  std::ofstream(dir.path() / "shared.conf")
      << "store = postgresql://alice@db.example:5433/campus?connect_timeout=3\n";
  const auto from_address = SharedSettings::load(dir.path());
  ASSERT_TRUE(from_address);
  EXPECT_THAT(
      from_address->conninfo,
      AllOf(HasSubstr("host='db.example'"), HasSubstr("port='5433'"), HasSubstr("dbname='campus'"),
            HasSubstr("user='alice'"), HasSubstr("connect_timeout='3'"),
            Not(HasSubstr("connect_timeout='10'")), HasSubstr("sslmode='verify-full'")));
  setenv("CAMPUS_SHARED_STORE", "service=district sslmode=require", 1);
  const auto from_environment = SharedSettings::load(dir.path());
  unsetenv("CAMPUS_SHARED_STORE");
  ASSERT_TRUE(from_environment);
  EXPECT_THAT(from_environment->conninfo,
              AllOf(HasSubstr("service='district'"), HasSubstr("sslmode='require'")));
  EXPECT_THAT(from_environment->conninfo, Not(HasSubstr("verify-full")));
}

}  // namespace
