/*
 * Builds the table and the CSV saving that job windows share. ask_csv_path() finds the path and
 * hands it to a callback, which can pass it on to save_csv() with the finished text.
 */
#include "ui/job_window_parts.h"

#include <QFileDialog>
#include <QHeaderView>
#include <fstream>

#include "lib/logger.h"
#include "ui/message_box.h"

QTableWidget* make_job_table(QWidget* parent, int rows, const QString& name,
                             const QStringList& headers, std::initializer_list<int> widths) {
  auto* table = new QTableWidget(rows, static_cast<int>(headers.size()), parent);
  table->setAccessibleName(name);
  table->setHorizontalHeaderLabels(headers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The height follows the font: 16 pixels of text give rows 24 high.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
  table->horizontalHeader()->setStretchLastSection(true);
  table->setWordWrap(false);
  int column = 0;
  // `widths` may be shorter than `headers`: the columns after it get no width here.
  for (const int width : widths)
    table->setColumnWidth(column++, width);
  return table;
}

bool save_csv(QWidget* parent, const std::filesystem::path& path, const std::string& text,
              const std::string& what) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer first, so the check below also catches a write that fails late, as
  // on a full disk.
  out.close();
  if (!out) {
    show_error(parent, "导出失败", "无法写入文件：" + path.string());
    return false;
  }
  logger.info("已导出" + what + "：" + path.string());
  return true;
}

void ask_csv_path(QWidget* parent, const QString& title, const QString& suggested,
                  const std::function<void(const std::filesystem::path&)>& save) {
  const QString path =
      QFileDialog::getSaveFileName(parent, title, suggested, QStringLiteral("CSV文件 (*.csv)"));
  if (!path.isEmpty())
    save(path.toStdString());
}
