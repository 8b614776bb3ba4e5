#include "ui/fleet/roster_import.h"

#include <QWidget>

#include "lib/logger.h"
#include "lib/whole_file.h"
#include "ui/message_box.h"
#include "ui/progress_dialog.h"

namespace {

// Every problem of a roster in the log, each with its line.
void log_problems(const Roster& roster, const std::string& source) {
  for (const auto& problem : roster.problems)
    logger.warning("名单[" + source + "]" + problem.text);
}

// The problems of a roster as the box shows them: the first few, and how many more the
// log holds.
std::string problem_lines(const Roster& roster) {
  constexpr std::size_t SHOWN = 10;
  std::string lines;
  for (std::size_t i = 0; i < roster.problems.size() && i < SHOWN; ++i)
    lines += "\n" + roster.problems[i].text;
  if (roster.problems.size() > SHOWN)
    lines += "\n另有" + std::to_string(roster.problems.size() - SHOWN) + "行问题，见log.txt";
  return lines;
}

}  // namespace

RosterImport::RosterImport(QWidget* window, TerminalTableModel* model)
    : _window(window), _model(model) {}

RosterImport::~RosterImport() {
  _loader = {};  // asked to stop and joined
}

void RosterImport::load_kept() {
  if (!std::filesystem::exists(FILE_NAME))
    return;
  // read and laid out off the interface thread: the window is up and lists terminals
  // meanwhile
  _loader = std::jthread([this](std::stop_token stop) {
    auto roster = std::make_shared<Roster>(read_roster_file(FILE_NAME, stop).roster);
    if (stop.stop_requested())
      return;
    auto rows = std::make_shared<TerminalTableModel::PreparedRoster>(
        TerminalTableModel::prepare_roster(roster));
    QMetaObject::invokeMethod(
        _window, [this, roster, rows] { apply(roster, std::move(*rows), FILE_NAME); },
        Qt::QueuedConnection);
  });
}

void RosterImport::apply(const std::shared_ptr<const Roster>& roster,
                         TerminalTableModel::PreparedRoster rows, const std::string& source) {
  log_problems(*roster, source);
  if (roster->too_large || roster->entries.empty())
    return;
  _roster = roster;
  _model->set_roster(std::move(rows));
}

bool RosterImport::import(const std::filesystem::path& path,
                          const std::function<void(const Roster&)>& share) {
  // read, checked, laid out and kept off the interface thread: a large file takes a while
  RosterFile file;
  std::shared_ptr<Roster> imported;
  TerminalTableModel::PreparedRoster rows;
  std::string kept_failure;
  {
    ProgressDialog dialog(_window, QStringLiteral("导入名单"), QStringLiteral("正在读取名单…"));
    dialog.run([&] {
      file = read_roster_file(path, dialog.stop_token());
      if (file.unreadable || file.roster.too_large || file.roster.entries.empty())
        return;
      dialog.report(QStringLiteral("正在保存名单…"));
      // kept beside the journal, whole or not at all
      std::string failure;
      if (!write_whole_file(FILE_NAME, file.text, failure)) {
        kept_failure = std::string("无法保存名单到工作目录：") + FILE_NAME;
        return;
      }
      dialog.report(QStringLiteral("正在显示名单…"));
      imported = std::make_shared<Roster>(std::move(file.roster));
      rows = TerminalTableModel::prepare_roster(imported);
      if (share)
        share(*imported);
    });
  }
  Roster& roster = imported ? *imported : file.roster;
  if (file.unreadable || roster.too_large) {
    const std::string why = roster.problems.empty() ? "" : roster.problems.front().text;
    logger.error("导入名单失败[" + path.string() + "]：" + why);
    show_error(_window, "导入名单失败", why);
    return false;
  }
  if (roster.entries.empty() || !kept_failure.empty()) {
    log_problems(roster, path.string());
    show_error(
        _window, "导入名单失败",
        roster.entries.empty() ? "名单中没有可导入的设备" + problem_lines(roster) : kept_failure);
    return false;
  }
  const std::size_t count = roster.entries.size();
  const std::string problems = problem_lines(roster);
  apply(imported, std::move(rows), path.string());
  // what the technician reads first: how many are not on the network today
  const std::size_t missing =
      _model->mark_counts()[static_cast<std::size_t>(TerminalTableModel::Mark::missing)];
  const std::string imported_text = "已导入名单：" + std::to_string(count) + "台设备，其中" +
                                    std::to_string(missing) + "台未在网络上发现";
  logger.info(imported_text);
  if (problems.empty()) {
    show_info(_window, "导入名单", imported_text);
  } else {
    show_warning(_window, "导入名单", imported_text + "；以下行未导入：" + problems);
  }
  return true;
}
