// Diagnostic bundles from terminal-sim: every file there and bounded, no secret in any of
// them, what a cut-off collection keeps, and a batch's bundles with the fleet's summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <sstream>

#include "lib/diagnostics/diagnostic_bundle.h"
#include "lib/discovery.h"
#include "lib/fleet/csv.h"
#include "lib/fleet/device_batch.h"
#include "lib/shell_device_operator.h"
#include "support/child_process.h"
#include "support/png_image.h"
#include "support/process_log.h"
#include "support/terminal_sim.h"

namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const OperatorTimeouts FAST{3000ms, 500ms, 500ms, 100ms};
// Searched for in whole bundles, so it has to be a text that nothing else there would contain.
const std::string PASS_CODE = "Geheim-8842";

// The files of a zip by name, as libzip reads them.
std::map<std::string, std::string> unzip(const std::filesystem::path& path) {
  // The map sorts by name in byte order, so the order of entries in the zip does not matter and
  // README.txt, with its capital, comes before the lower-case names.
  std::map<std::string, std::string> files;
  int code = 0;
  // ZIP_CHECKCONS adds consistency checks on opening, so a damaged archive gives null here instead
  // of odd contents later.
  zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr)
    throw std::runtime_error("not a zip: " + path.string());
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The size is the uncompressed one, so the buffer takes the whole file; std::string also holds
    // the zero bytes of screen.png.
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    files[stat.name] = content;
  }
  zip_close(archive);
  return files;
}

// Counts newlines, so a last line without one is left out: "a\nb" gives 1.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest() {
    process_log_path();
    // The directory has to exist before the recorder is given a path in it. It is also declared
    // before the recorder, so the fixture lets go of the recorder first.
    journal_dir = std::make_unique<TempDir>();
    journal = std::make_shared<JournalRecorder>(journal_dir->path() / ServiceJournal::FILE_NAME);
  }

  static std::unique_ptr<ChildProcess> start(int number, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {terminal_sim_path(),
                                     "--id-base",
                                     "00000000000d" + std::to_string(1000 + number),
                                     "--first-address",
                                     "10.77.0." + std::to_string(number),
                                     "--cmdb-prefix",
                                     "C-" + std::to_string(number) + "-",
                                     "--no-channel",
                                     "--no-goodbye",
                                     "--package",
                                     "zor.azevi.plavet:90"};
    argv.insert(argv.end(), options.begin(), options.end());
    auto process = std::make_unique<ChildProcess>(argv);
    if (!process->read_until("announced"))
      throw std::runtime_error("terminal-sim did not start");
    return process;
  }

  // An init with the pass code, recorded as the device window records it, and a failure.
  void init_with_pass_code(const std::string& ip, const std::string& uuid) {
    ShellDeviceOperator op(ip, FAST);
    ASSERT_EQ(op.init("C-2-1", "S1", PASS_CODE), std::nullopt);
    // The pass code goes in here in clear, beside the copy sent to the terminal by init, so the
    // journal and the terminal's log are both put to the test.
    journal->record(outcome_entry(
        operation_texts::init, uuid, "C-2-1", ip,
        journal_parameters({{"cmdb_id", "C-2-1"}, {"school_id", "S1"}, {"pass_code", PASS_CODE}}),
        std::nullopt));
    // Recorded after the init, this is the latest failure for the terminal and the one the batch
    // summary must quote.
    journal->record(outcome_entry(operation_texts::deploy, uuid, "C-2-1", ip, "{}",
                                  std::string("连接超时，请检查设备远程adb是否可用")));
    logger.info("设备[C-2-1/" + ip + "]：初始化成功");
    logger.info("设备[C-2-9/" + ip + "9]：另一台设备");
    // the table's line names the whole school
    ServiceTable table;
    table.put(DiscoveryServiceInfo(
        DiscoveryServiceInfo::Fields{ip, 8800, "S1", "C-2-1", "3.2.1", "hik", uuid}));
    // Both services end up in one logged text, so dropping whole log messages is not enough: the
    // bundle must keep this uuid's part and leave out 00000000000d9999.
    table.put(DiscoveryServiceInfo(DiscoveryServiceInfo::Fields{
        ip + "9", 8800, "S1", "C-2-9", "3.2.1", "hik", "00000000000d9999"}));
    logger.info(table.text());
  }

  std::unique_ptr<TempDir> journal_dir;
  std::shared_ptr<JournalRecorder> journal;
  TempDir work;
};

TEST_F(DiagnosticsTest, ABundleHoldsEveryFileAndNoSecret) {
  auto terminal = start(2);
  const std::string uuid = "00000000000d1002";
  init_with_pass_code("10.77.0.2", uuid);
  DiagnosticContext context =
      diagnostic_context(uuid, "C-2-1", "10.77.0.2", journal->journal(), process_log_path());
  context.folder = work / "diagnostics";
  ShellDeviceOperator op("10.77.0.2", FAST);
  DiagnosticLimits limits;
  // The terminal's log has to be longer than this, since exactly 2000 lines are expected below.
  limits.logcat_lines = 2000;
  ASSERT_EQ(op.export_diagnostics(context, limits), std::nullopt);
  const auto bundle = op.diagnostics();
  ASSERT_TRUE(bundle);
  EXPECT_THAT(bundle->file.filename().string(), StartsWith("C-2-1_"));
  EXPECT_EQ(bundle->bytes, std::filesystem::file_size(bundle->file));
  EXPECT_TRUE(bundle->missing.empty());
  EXPECT_EQ(bundle->battery, "85%，充电中");
  EXPECT_EQ(files_in(work / "diagnostics").size(), 1u) << "nothing left aside";

  const auto files = unzip(bundle->file);
  std::vector<std::string> names;
  for (const auto& [name, content] : files)
    names.push_back(name);
  // A complete collection has no errors.txt; that file is expected only in the test of cut
  // collections.
  EXPECT_THAT(names, ElementsAre("README.txt", "battery.txt", "df.txt", "getprop.txt", "health.txt",
                                 "journal.csv", "logcat.txt", "meminfo.txt", "packages.txt",
                                 "screen.png", "tool-log.txt"));
  // The README must name each other file, followed by a full-width colon; it need not list itself.
  for (const auto& name : names) {
    if (name != "README.txt") {
      EXPECT_THAT(files.at("README.txt"), HasSubstr(name + "：")) << name;
    }
  }
  EXPECT_EQ(lines(files.at("logcat.txt")), 2000u);
  EXPECT_THAT(files.at("logcat.txt"), HasSubstr("QovanInit: received cmdb_id=C-2-1_******"));
  EXPECT_THAT(files.at("packages.txt"), HasSubstr("zor.azevi.plavet 3.2.1(90)"));
  EXPECT_THAT(files.at("health.txt"), HasSubstr("桌面："));
  // The serial is SIM followed by the last eight digits of the id, 000d1002.
  EXPECT_THAT(files.at("getprop.txt"), HasSubstr("[ro.serialno]: [SIM000d1002]"));
  EXPECT_THAT(files.at("df.txt"), HasSubstr("/data"));
  EXPECT_THAT(files.at("journal.csv"), HasSubstr("初始化"));
  EXPECT_THAT(files.at("journal.csv"), HasSubstr("连接超时"));
  EXPECT_THAT(files.at("tool-log.txt"), HasSubstr("设备[C-2-1/10.77.0.2]：初始化成功"));
  EXPECT_THAT(files.at("tool-log.txt"), Not(HasSubstr("另一台设备")));
  EXPECT_THAT(files.at("tool-log.txt"), HasSubstr("{'" + uuid + "': {"));
  EXPECT_THAT(files.at("tool-log.txt"), Not(HasSubstr("00000000000d9999")));
  // Decoding the picture shows that its binary content came through the collection and the zip
  // whole.
  const auto screen = decode_png(files.at("screen.png"));
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 1920u);
  for (const auto& [name, content] : files)
    EXPECT_THAT(content, Not(HasSubstr(PASS_CODE))) << name;
  // The raw archive is searched as well, which covers entry names and whatever is stored
  // uncompressed; compressed text shows only in the unpacked files above.
  EXPECT_THAT(read_file(bundle->file), Not(HasSubstr(PASS_CODE)));
}

TEST_F(DiagnosticsTest, TooMuchIsCutAndACutOffCollectionKeepsWhatItHad) {
  {
    // a log larger than a file may be, and a screen without end
    auto terminal = start(2, {"--endless-screencap"});
    // Without a CMDB ID the bundle is named after the address, and a null journal is accepted.
    DiagnosticContext context = diagnostic_context("00000000000d1002", "", "10.77.0.2", nullptr);
    context.folder = work / "diagnostics";
    // Only the first time-out differs from FAST, 20 s against 3 s, so that the endless screen can
    // reach its 48 MiB bound rather than run out of time.
    ShellDeviceOperator op("10.77.0.2", OperatorTimeouts{20000ms, 500ms, 500ms, 100ms});
    DiagnosticLimits limits;
    limits.max_file = 256 * 1024;
    // An oversized file does not fail the export: the log is kept cut, the screen is left out and
    // its reason goes to errors.txt.
    ASSERT_EQ(op.export_diagnostics(context, limits), std::nullopt);
    const auto bundle = op.diagnostics();
    ASSERT_TRUE(bundle);
    EXPECT_THAT(bundle->file.filename().string(), StartsWith("10.77.0.2_"));
    const auto files = unzip(bundle->file);
    // The limit is 262144 bytes; the extra 200 leave room for the notice appended after the cut.
    EXPECT_LE(files.at("logcat.txt").size(), limits.max_file + 200);
    // 256 KiB is less than one whole MiB, hence the 0 in the notice.
    EXPECT_THAT(files.at("logcat.txt"), HasSubstr("（输出超过0 MiB，其后部分未收集）"));
    EXPECT_EQ(files.count("screen.png"), 0u);
    EXPECT_THAT(files.at("errors.txt"), HasSubstr("screen.png：终端命令的输出超过48 MiB"));
  }
  {
    // the connection goes half-way
    auto terminal = start(3, {"--adb-drop-after", "12"});
    DiagnosticContext context =
        diagnostic_context("00000000000d1003", "C-3-1", "10.77.0.3", nullptr);
    context.folder = work / "diagnostics";
    ShellDeviceOperator op("10.77.0.3", FAST);
    const auto result = op.export_diagnostics(context, {});
    // A value here is the failure's message. It also names the incomplete bundle, which
    // diagnostics() still hands out.
    ASSERT_TRUE(result);
    EXPECT_THAT(*result, HasSubstr("；已保存不完整的诊断包："));
    ASSERT_TRUE(op.diagnostics());
    const auto files = unzip(op.diagnostics()->file);
    // The health report is collected before the connection drops and the log is not reached, so
    // one is kept and the other absent.
    EXPECT_EQ(files.count("health.txt"), 1u);
    EXPECT_EQ(files.count("logcat.txt"), 0u);
    EXPECT_THAT(files.at("errors.txt"), HasSubstr("收集中断："));
  }
}

TEST_F(DiagnosticsTest, ABatchWritesABundlePerTerminalAndTheFleetsSummary) {
  auto first = start(2);
  auto second = start(3);
  // Only the first terminal gets a recorded init and failure, so the second one's journal holds
  // nothing but its export.
  init_with_pass_code("10.77.0.2", "00000000000d1002");
  std::vector<BatchTerminal> terminals = {{"00000000000d1002", "10.77.0.2", "C-2-1", ""},
                                          {"00000000000d1003", "10.77.0.3", "C-3-1", ""},
                                          {"00000000000d1004", "10.77.0.4", "C-4-1", ""}};
  BatchSettings settings;
  settings.operation = BatchOperation::export_diagnostics;
  settings.timeouts = FAST;
  settings.diagnostics_folder = work / "diagnostics";
  DeviceBatch batch(terminals, settings, work / "unused", HttpSettings::from_environment(), journal,
                    [](const std::string&) { return true; });
  // The rows are final only after the run has ended.
  batch.run().wait();
  const auto rows = batch.run().rows();
  EXPECT_EQ(rows[0].step, BatchStep::done);
  EXPECT_EQ(rows[1].step, BatchStep::done);
  EXPECT_EQ(rows[2].step, BatchStep::failed) << "no terminal there";
  EXPECT_THAT(rows[0].message,
              StartsWith("已保存到" + (work / "diagnostics").string() + "/C-2-1_"));
  ASSERT_TRUE(batch.summary_file());
  const std::string summary = read_file(*batch.summary_file());
  std::vector<std::string> records;
  std::istringstream in(summary);
  for (std::string line; std::getline(in, line);)
    records.push_back(line);
  // One header and three terminals; the failed one gets its record too.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_THAT(records[0], HasSubstr("CMDB ID,地址,结果,诊断包,Android版本"));
  EXPECT_THAT(records[1], HasSubstr("C-2-1,10.77.0.2,完成,"));
  EXPECT_THAT(records[1], HasSubstr("85%，充电中"));
  EXPECT_THAT(records[1], HasSubstr("部署：连接超时")) << "the last failure in its journal";
  EXPECT_THAT(records[3], HasSubstr("C-4-1,10.77.0.4,失败,"));
  EXPECT_THAT(summary, Not(HasSubstr(PASS_CODE)));
  for (const auto& entry : journal->journal()->entries("00000000000d1003")) {
    EXPECT_EQ(entry.operation, "导出诊断包");
    EXPECT_THAT(nlohmann::json::parse(entry.parameters)["file"].get<std::string>(),
                HasSubstr("C-3-1_"));
  }
  // Index 0 is the first terminal, the one whose init carried the pass code.
  for (const auto& [name, content] : unzip(batch.diagnostics(0)->file))
    EXPECT_THAT(content, Not(HasSubstr(PASS_CODE))) << name;
}

}  // namespace
