#include "ui/journal_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <fstream>

#include "lib/fleet/service_journal.h"
#include "lib/logger.h"
#include "ui/message_box.h"

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

std::vector<JournalEntry> read_entries(JournalRecorder* journal, const std::string& filter,
                                       std::string& failure) {
  if (journal == nullptr || journal->journal() == nullptr) {
    failure = std::string("服务记录无法打开：") + ServiceJournal::FILE_NAME;
    return {};
  }
  try {
    return journal->journal()->entries(filter);
  } catch (const JournalError& e) {
    failure = std::string("服务记录无法读取：") + e.what();
    return {};
  }
}

}  // namespace

JournalWindow::JournalWindow(QWidget* parent, std::shared_ptr<JournalRecorder> journal)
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
  QObject::connect(_filter, &QLineEdit::textChanged, [this] { reload(); });
  tools->addWidget(_filter, 1);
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
  _table = new QTableWidget(_window);
  _table->setAccessibleName(QStringLiteral("服务记录列表"));
  _table->setColumnCount(8);
  _table->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("标识"),
                                     QStringLiteral("CMDB ID"), QStringLiteral("地址"),
                                     QStringLiteral("操作"), QStringLiteral("参数"),
                                     QStringLiteral("结果"), QStringLiteral("消息")});
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _table->setSelectionBehavior(QAbstractItemView::SelectRows);
  _table->verticalHeader()->hide();
  _table->horizontalHeader()->setStretchLastSection(true);
  _table->setWordWrap(false);
  const int widths[] = {140, 130, 80, 90, 110, 200, 50};
  for (int column = 0; column < 7; ++column)
    _table->setColumnWidth(column, widths[column]);
  layout->addWidget(_table, 1);
  _summary = new QLabel(_window);
  layout->addWidget(_summary);
}

JournalWindow::~JournalWindow() {
  delete _window.data();
}

void JournalWindow::open() {
  reload();
  _window->show();
  _window->raise();
  _window->activateWindow();
}

void JournalWindow::reload() {
  std::string failure;
  auto entries = read_entries(_journal.get(), _filter->text().trimmed().toStdString(), failure);
  _table->setSortingEnabled(false);
  _table->setRowCount(static_cast<int>(entries.size()));
  // newest first: what was just done is what the technician looks for
  int row = 0;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++row) {
    const JournalEntry& entry = *it;
    const std::string cells[] = {entry.time,      entry.uuid,       entry.cmdb_id, entry.ip,
                                 entry.operation, entry.parameters, entry.outcome, entry.message};
    for (int column = 0; column < 8; ++column) {
      auto* item = new QTableWidgetItem(q(cells[column]));
      if (column == 6)
        item->setForeground(QColor(entry.outcome == "成功" ? "green" : "red"));
      _table->setItem(row, column, item);
    }
  }
  _summary->setText(failure.empty() ? QStringLiteral("共%1条记录").arg(entries.size())
                                    : q(failure));
}

bool JournalWindow::export_csv(const std::filesystem::path& path) {
  std::string failure;
  const auto entries =
      read_entries(_journal.get(), _filter->text().trimmed().toStdString(), failure);
  if (!failure.empty()) {
    show_error(_window, "导出失败", failure);
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << journal_csv(entries);
  out.close();
  if (!out) {
    show_error(_window, "导出失败", "无法写入文件：" + path.string());
    return false;
  }
  logger.info("已导出服务记录：" + path.string());
  return true;
}
