#include "ui/fleet/shared_record.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <filesystem>

#include "lib/logger.h"
#include "lib/scan/address_ranges.h"
#include "lib/shared/journal_sync.h"
#include "lib/shared/outgoing.h"
#include "lib/shared/pg_connection.h"
#include "lib/shared/terminal_facts_store.h"
#include "lib/whole_file.h"
#include "ui/fleet/roster_import.h"
#include "ui/message_box.h"
#include "ui/progress_dialog.h"
#include "ui/range_scan.h"
#include "ui/terminal_table.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// The shared record's state at the window's foot: a long reason (libpq's) is cut short
// there and read whole in the tooltip and by a screen reader.
void show_shared_status(QLabel* label, const QString& text) {
  constexpr int widest = 600;
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, widest));
  label->setToolTip(text);
  label->setAccessibleDescription(text);
}

}  // namespace

SharedRecordLink::SharedRecordLink(QWidget* window, QLabel* status, QPushButton* roster_button,
                                   std::shared_ptr<JournalRecorder> journal,
                                   TerminalTableModel* model, RangeScan* scan,
                                   RosterImport* rosters)
    : _window(window),
      _status(status),
      _roster_button(roster_button),
      _journal(std::move(journal)),
      _model(model),
      _scan(scan),
      _rosters(rosters) {}

SharedRecordLink::~SharedRecordLink() {
  if (!_sync)
    return;
  // entries recorded from now on wait in the journal for the next start
  _journal->set_author(_sync_author.first, _sync_author.second);
  _sync.reset();  // a round under way is cut, its thread joined
}

void SharedRecordLink::start() {
  const auto show = [label = _status](const std::string& text) {
    show_shared_status(label, q(text));
    label->show();
  };
  std::optional<SharedSettings> settings;
  try {
    settings = SharedSettings::load(std::filesystem::current_path());
  } catch (const SharedSettingsError& e) {
    logger.error(std::string("共享记录的设置无法使用：") + e.what());
    show(std::string("共享记录：无法连接（") + e.what() + "）");
    return;
  }
  if (!settings)
    return;  // everything stays local
  ServiceJournal* journal = _journal->journal();
  if (journal == nullptr) {
    show("共享记录：无法连接（服务记录无法打开）");
    return;
  }
  show("共享记录：连接中…");
  logger.info("共享记录：技术员 " + settings->technician + "，工作站 " + settings->workstation);
  // the label outlives no report: reports after the window went are dropped
  QPointer<QLabel> label = _status;
  const auto report = [label](const SyncStatus& status) {
    QMetaObject::invokeMethod(
        qApp,
        [label, text = q(status.text())] {
          if (label)
            show_shared_status(label, text);
        },
        Qt::QueuedConnection);
  };
  // the terminals' last known facts, anybody's, for the rows without a check of our own
  // (those written since the last round only, taken in by the table in pieces)
  QPointer<TerminalTableModel> model = _model;
  const auto read_facts =
      [model, reader = std::make_shared<SharedFactsReader>()](PgConnection& connection) {
        auto facts = reader->changed(connection);
        if (facts.empty())
          return;
        QMetaObject::invokeMethod(
            qApp,
            [model, facts = std::move(facts)]() mutable {
              if (model)
                model->merge_shared_facts(std::move(facts));
            },
            Qt::QueuedConnection);
      };
  _sync = std::make_shared<JournalSync>(*journal, settings->conninfo, report, SyncTimings{},
                                        settings->writer_role, read_facts);
  _sync_author = {settings->technician, settings->workstation};
  _settings = settings;
  _roster_button->show();
  _scan->on_kept = [this](const AddressRanges& ranges) {
    queue_school_lists(SchoolListKind::ranges, range_texts_by_school(ranges.ranges));
  };
  _scan->load_shared = [this]() -> std::optional<std::string> {
    const auto list = choose_list(SchoolListKind::ranges);
    if (!list)
      return std::nullopt;
    return list->content;
  };
  _journal->set_author(settings->technician, settings->workstation,
                       [sync = std::weak_ptr<JournalSync>(_sync)] {
                         if (auto alive = sync.lock())
                           alive->wake();
                       });
}

void SharedRecordLink::queue(const ServiceJournal::Outgoing& item) {
  ServiceJournal* journal = _journal->journal();
  if (!_sync || journal == nullptr)
    return;
  try {
    journal->queue_outgoing(item);
  } catch (const JournalError& e) {
    logger.error(std::string("无法记下待同步的内容：") + e.what());
    return;
  }
  _sync->wake();
}

void SharedRecordLink::queue_school_lists(
    SchoolListKind kind, const std::vector<std::pair<std::string, std::string>>& by_school) {
  for (const auto& [school, text] : by_school) {
    SchoolList list;
    list.school = school;
    list.content = text;
    list.technician = _settings->technician;
    list.workstation = _settings->workstation;
    queue(school_list_outgoing(kind, list));
  }
}

void SharedRecordLink::share_roster(const Roster& roster) {
  if (_settings)
    queue_school_lists(SchoolListKind::roster, roster_texts_by_school(roster));
}

void SharedRecordLink::share_facts(const std::string& uuid, const HealthFacts& facts) {
  if (!_settings)
    return;
  const auto record = _model->record(_model->row_of(uuid));
  SharedTerminalFacts shared;
  shared.uuid = uuid;
  if (record) {
    shared.cmdb_id = record->cmdb_id();
    shared.ip = record->ip();
    shared.school = record->school_id();
  }
  shared.apps = apps_text(facts.apps);
  shared.home = home_text(facts.home);
  shared.read_at = facts.read_at;
  shared.technician = _settings->technician;
  shared.workstation = _settings->workstation;
  queue(facts_outgoing(shared));
}

std::optional<SchoolList> SharedRecordLink::choose_list(SchoolListKind kind) {
  const std::string title = kind == SchoolListKind::roster ? "共享名单" : "共享网段";
  if (!_settings)
    return std::nullopt;
  // the store is read off the interface thread: a server away takes its connect_timeout
  const auto read = [&](const QString& what, const std::function<void(PgConnection&)>& work) {
    std::string failure;
    ProgressDialog dialog(_window, q(title), what);
    // a server that takes the connection and says nothing, or a table locked elsewhere:
    // the technician may give up at once (every statement is bounded as well)
    dialog.allow_cancel_after(std::chrono::milliseconds(0));
    dialog.run([&] {
      try {
        PgConnection connection(_settings->conninfo, dialog.stop_token());
        work(connection);
      } catch (const PgError& e) {
        failure = e.what();
      }
    });
    if (!failure.empty() && !dialog.stop_token().stop_requested()) {
      logger.error(title + "：无法读取共享记录：" + failure);
      show_error(_window, title, "无法读取共享记录：" + failure);
    }
    return failure.empty();
  };
  std::vector<SchoolList> lists;
  if (!read(QStringLiteral("正在读取共享记录中的学校…"),
            [&](PgConnection& connection) { lists = school_lists(connection, kind); }))
    return std::nullopt;
  if (lists.empty()) {
    show_info(_window, title,
              kind == SchoolListKind::roster ? "共享记录中还没有学校的名单"
                                             : "共享记录中还没有学校的网段");
    return std::nullopt;
  }
  std::vector<std::string> items;
  for (const auto& list : lists)
    items.push_back(list.school + "（" + list.technician + "，" + list.updated + "）");
  const auto chosen = ask_choice(_window, title, "选择学校：", items);
  if (!chosen)
    return std::nullopt;
  std::optional<SchoolList> list;
  const std::string school = lists[*chosen].school;
  if (!read(QStringLiteral("正在读取%1…").arg(q(school)),
            [&](PgConnection& connection) { list = get_school_list(connection, kind, school); }))
    return std::nullopt;
  if (!list) {
    show_error(_window, title, "共享记录中已没有" + school + "的内容");
    return std::nullopt;
  }
  logger.info("已从共享记录读取" + school + "的" +
              (kind == SchoolListKind::roster ? "名单" : "网段") + "（" + list->technician + "，" +
              list->updated + "）");
  return list;
}

void SharedRecordLink::load_shared_roster() {
  const auto list = choose_list(SchoolListKind::roster);
  if (!list)
    return;
  // through a file, as an import is: checked, kept as the roster and shown the same way
  const std::filesystem::path file = ".shared-roster.csv";
  std::string failure;
  if (!write_whole_file(file, list->content, failure)) {
    logger.error("无法保存共享名单：" + failure);
    show_error(_window, "共享名单", "无法保存名单到工作目录");
    return;
  }
  _rosters->import(file);
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}
