/*
 * Shows the service journal in a table that fills page by page, and writes the filtered entries
 * out as CSV. A change in the filter box or the check box runs reload(), which passes text, scope
 * and kind of match to the model's load(); that empties the rows, counts the matches and fetches
 * the first page, and the view gets later pages through fetchMore(). The export uses the same
 * three values but reads the journal itself. A JournalError is caught where the journal is read
 * and turned into text for the technician.
 */
#include "ui/journal_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>
#include <fstream>

#include "lib/fleet/parameter_words.h"
#include "lib/fleet/service_journal.h"
#include "lib/logger.h"
#include "ui/message_box.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// The order is tied to data(): its `cells` array follows it, and the column numbers 5 to 8 there
// mean parameters, outcome, technician and message. A column moved here must move there too.
const char* const HEADERS[] = {"时间", "标识", "CMDB ID", "地址", "操作",
                               "参数", "结果", "技术员",  "消息"};
constexpr int COLUMNS = 9;

std::string unavailable() {
  return std::string("服务记录无法打开：") + ServiceJournal::FILE_NAME;
}

std::string unreadable(const JournalError& error) {
  return std::string("服务记录无法读取：") + error.what();
}

}  // namespace

JournalModel::JournalModel(std::shared_ptr<JournalRecorder> journal)
    : _journal(std::move(journal)) {}

int JournalModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

int JournalModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : COLUMNS;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const JournalEntry& entry = _entries[static_cast<std::size_t>(index.row())];
  // Any outcome other than the exact text "成功" is red, an empty one included.
  if (role == Qt::ForegroundRole && index.column() == 6)
    return QColor(entry.outcome == "成功" ? "green" : "red");
  // the name a tool gave beside the login the server saw write it: a name cannot be
  // borrowed unseen
  const bool other_writer = !entry.written_by.empty() && entry.written_by != entry.technician;
  if (role == Qt::ToolTipRole && index.column() == 7 &&
      (!entry.workstation.empty() || !entry.written_by.empty())) {
    std::string tip = entry.workstation.empty() ? "" : "工作站：" + entry.workstation;
    // The line break goes in only when a workstation line stands before it.
    if (!entry.written_by.empty())
      tip += (tip.empty() ? "" : "\n") + std::string("服务器记录的写入账号：") + entry.written_by;
    return q(tip);
  }
  // the parameters and the message whole, wherever the column cuts them
  if (role == Qt::ToolTipRole && index.column() == 5 && !entry.parameters.empty())
    return q(parameters_in_words(entry.parameters));
  if (role == Qt::ToolTipRole && index.column() == 8 && !entry.message.empty())
    return q(entry.message);
  // An empty value leaves the remaining roles to the view's defaults.
  if (role != Qt::DisplayRole)
    return {};
  if (index.column() == 5)
    return q(parameters_in_words(entry.parameters));
  // With technician A and server login B the cell reads "A（账号B）"; when both are the same, the
  // plain name below is enough.
  if (index.column() == 7 && other_writer)
    return q(entry.technician + "（账号" + entry.written_by + "）");
  // Indexed by column, so the order must match HEADERS. Column 5 has returned above; its raw
  // parameters stay here to keep the later positions right.
  const std::string* cells[] = {&entry.time,    &entry.uuid,       &entry.cmdb_id,
                                &entry.ip,      &entry.operation,  &entry.parameters,
                                &entry.outcome, &entry.technician, &entry.message};
  return q(*cells[index.column()]);
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMNS)
    return {};
  return QString::fromUtf8(HEADERS[section]);
}

bool JournalModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !_complete;
}

void JournalModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || _complete || _journal == nullptr || _journal->journal() == nullptr)
    return;
  std::vector<JournalEntry> more;
  try {
    // The id of the last entry held tells the journal where to go on, and 0 asks for the first
    // page. A row number would shift when new entries arrive at the top.
    more = _journal->journal()->page(_filter, _entries.empty() ? 0 : _entries.back().id, PAGE,
                                     _scope, _match);
  } catch (const JournalError& e) {
    _failure = unreadable(e);
    // Stops the view from asking again and failing each time; rows already fetched stay.
    _complete = true;
    return;
  }
  // A short page is the last one. With exactly 400 matches, two full pages leave this false, and a
  // third, empty fetch sets it.
  _complete = more.size() < PAGE;
  if (more.empty())
    return;
  const int first = rowCount();
  // Qt wants the last row inclusive, and the call before the rows change: 50 entries after 200 are
  // rows 200 to 249.
  beginInsertRows({}, first, first + static_cast<int>(more.size()) - 1);
  for (auto& entry : more)
    _entries.push_back(std::move(entry));
  endInsertRows();
}

void JournalModel::load(const std::string& filter, ServiceJournal::Scope scope,
                        ServiceJournal::Match match) {
  // The old rows go before the journal is read, so a failure below leaves an empty table and not
  // rows of the previous filter.
  beginResetModel();
  _filter = filter;
  _scope = scope;
  _match = match;
  _entries.clear();
  _failure.clear();
  _total = 0;
  _complete = false;
  endResetModel();
  if (_journal == nullptr || _journal->journal() == nullptr) {
    _failure = unavailable();
    _complete = true;
    return;
  }
  try {
    _total = _journal->journal()->count(_filter, _scope, _match);
  } catch (const JournalError& e) {
    _failure = unreadable(e);
    _complete = true;
    return;
  }
  // Fetches at once, without waiting for the view to ask; _complete must be false by now or this
  // would do nothing.
  fetchMore({});
}

JournalWindow::JournalWindow(QWidget* parent, std::shared_ptr<JournalRecorder> journal, bool shared)
    : _journal(std::move(journal)) {
  _window = new QWidget(parent, Qt::Window);
  _window->setWindowTitle(QStringLiteral("服务记录"));
  _window->resize(1000, 560);
  auto* layout = new QVBoxLayout(_window);
  auto* tools = new QHBoxLayout();
  _filter = new QLineEdit(_window);
  _filter->setPlaceholderText(QStringLiteral("按设备筛选：标识、CMDB ID或地址"));
  _filter->setAccessibleName(QStringLiteral("按设备筛选"));
  _filter->setClearButtonEnabled(true);
  // Typing ends the exact match that show_terminal() set, and must do so before reload() uses it.
  QObject::connect(_filter, &QLineEdit::textChanged, [this] {
    _match = ServiceJournal::Match::containing;
    reload();
  });
  tools->addWidget(_filter, 1);
  _everyone = new QCheckBox(QStringLiteral("全部技术员"), _window);
  _everyone->setToolTip(QStringLiteral("显示共享记录中所有技术员的记录，而不仅是本机的"));
  _everyone->setAccessibleDescription(_everyone->toolTip());
  _everyone->setVisible(shared);
  QObject::connect(_everyone, &QCheckBox::toggled, [this] { reload(); });
  tools->addWidget(_everyone);
  auto* export_button = new QPushButton(QStringLiteral("导出CSV"), _window);
  QObject::connect(export_button, &QPushButton::clicked, [this] {
    const QString path = QFileDialog::getSaveFileName(_window, QStringLiteral("导出服务记录"),
                                                      QStringLiteral("服务记录.csv"),
                                                      QStringLiteral("CSV文件 (*.csv)"));
    if (!path.isEmpty())
      export_csv(path.toStdString());
  });
  tools->addWidget(export_button);
  auto* close_button = new QPushButton(QStringLiteral("关闭"), _window);
  QObject::connect(close_button, &QPushButton::clicked, [this] { _window->close(); });
  tools->addWidget(close_button);
  layout->addLayout(tools);
  _model = new JournalModel(_journal);
  // The window owns the model, as it does the widgets, so deleting the window frees them together.
  _model->setParent(_window);
  _table = new QTableView(_window);
  _table->setAccessibleName(QStringLiteral("服务记录列表"));
  // Must come before the column widths and the selectionModel() connection below: the columns come
  // from the model, and setModel() gives the view a new selection model.
  _table->setModel(_model);
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _table->setSelectionBehavior(QAbstractItemView::SelectRows);
  _table->verticalHeader()->hide();
  // rows of one line: the view need not measure every row's text
  _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  _table->verticalHeader()->setDefaultSectionSize(_table->fontMetrics().height() + 6);
  _table->horizontalHeader()->setStretchLastSection(true);
  _table->setWordWrap(false);
  // Eight widths for nine columns: the last, the message, stretches over what is left.
  const int widths[] = {140, 130, 80, 90, 110, 200, 50, 70};
  for (int column = 0; column < 8; ++column)
    _table->setColumnWidth(column, widths[column]);
  layout->addWidget(_table, 1);
  _summary = new QLabel(_window);
  layout->addWidget(_summary);
  // the selected entry whole: its message and parameters however long
  _details = new QPlainTextEdit(_window);
  _details->setReadOnly(true);
  _details->setAccessibleName(QStringLiteral("记录详情"));
  _details->setPlaceholderText(QStringLiteral("选择一条记录以查看其完整信息"));
  _details->setMaximumHeight(_details->fontMetrics().lineSpacing() * 7 + 12);
  layout->addWidget(_details);
  QObject::connect(_table->selectionModel(), &QItemSelectionModel::currentRowChanged,
                   [this](const QModelIndex& current) { show_details(current.row()); });
  // A reset clears the current row without currentRowChanged, so the details of an entry no longer
  // listed would stay.
  QObject::connect(_model, &QAbstractItemModel::modelReset, _details,
                   [this] { _details->clear(); });
}

void JournalWindow::show_details(int row) {
  // The row is -1 when no row is current; entry() then gives nullptr and the pane is emptied.
  const JournalEntry* entry = _model->entry(row);
  if (entry == nullptr) {
    _details->clear();
    return;
  }
  std::string who = entry->technician;
  if (!entry->workstation.empty())
    who += "（工作站 " + entry->workstation + "）";
  if (!entry->written_by.empty())
    who += "，服务器记录的写入账号：" + entry->written_by;
  std::string text =
      entry->time + "  " + entry->operation + "  " + entry->outcome + "\n设备：标识 " +
      entry->uuid + "，CMDB ID " + (entry->cmdb_id.empty() ? "无" : entry->cmdb_id) + "，地址 " +
      entry->ip + "\n信息：" + entry->message + "\n参数：" + parameters_in_words(entry->parameters);
  if (!who.empty())
    text += "\n技术员：" + who;
  _details->setPlainText(q(text));
}

JournalWindow::~JournalWindow() {
  // The parent may have deleted the window already; the QPointer is null then, and deleting null
  // does nothing.
  delete _window.data();
}

void JournalWindow::open() {
  reload();
  _window->show();
  _window->raise();
  _window->activateWindow();
}

// Asks isHidden(), not isVisible(): open() reloads before the window is shown, when the box is not
// yet visible even with a shared store.
ServiceJournal::Scope JournalWindow::scope() const {
  // without a shared store every entry is this workstation's own
  return !_everyone->isHidden() && !_everyone->isChecked() ? ServiceJournal::Scope::own
                                                           : ServiceJournal::Scope::everyone;
}

std::string JournalWindow::filter_text() const {
  return _filter->text().trimmed().toStdString();
}

void JournalWindow::show_terminal(const std::string& uuid) {
  {
    // Without the blockers, setText() would set the match back to containing and reload, and the
    // check box could reload once more. They end with this block, so later typing works as usual.
    const QSignalBlocker quiet_filter(_filter), quiet_box(_everyone);
    _filter->setText(q(uuid));
    _everyone->setChecked(true);
  }
  _match = ServiceJournal::Match::terminal;
  open();
}

void JournalWindow::reload() {
  _model->load(filter_text(), scope(), _match);
  // The total counts all matches, not the rows fetched so far: with 1000 matches it says 1000
  // while the table holds 200.
  _summary->setText(_model->failure().empty() ? QStringLiteral("共%1条记录").arg(_model->total())
                                              : q(_model->failure()));
}

bool JournalWindow::export_csv(const std::filesystem::path& path) {
  if (_journal == nullptr || _journal->journal() == nullptr) {
    show_error(_window, "导出失败", unavailable());
    return false;
  }
  std::vector<JournalEntry> entries;
  try {
    // Read from the journal, not from the model, which may hold just the first pages.
    entries = _journal->journal()->entries(filter_text(), scope(), _match);
  } catch (const JournalError& e) {
    show_error(_window, "导出失败", unreadable(e));
    return false;
  }
  // Binary mode keeps the line ends as journal_csv() made them; an existing file is overwritten.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << journal_csv(entries);
  // The stream is checked after closing, since buffered text may fail to reach the disk only then.
  out.close();
  if (!out) {
    show_error(_window, "导出失败", "无法写入文件：" + path.string());
    return false;
  }
  logger.info("已导出服务记录：" + path.string());
  return true;
}
