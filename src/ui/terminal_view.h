#pragma once

#include <QSortFilterProxyModel>
#include <QTableView>
#include <functional>
#include <optional>

#include "ui/terminal_table.h"

// The filter above the table: a row stays when any of its columns holds the typed text,
// without regard to case. Headers sort (addresses by their numbers, times by time).
class TerminalFilter : public QSortFilterProxyModel {
 public:
  explicit TerminalFilter(QObject* parent);
  // Keeps the rows whose columns hold `text` (all rows for an empty text).
  void set_text(const QString& text);
  // Keeps only the rows marked "需更新" (with the text, if any).
  void set_outdated_only(bool only);
  bool outdated_only() const { return _outdated_only; }
  // Keeps only the rows with `mark` (with the other filters), or every row.
  void set_mark(std::optional<TerminalTableModel::Mark> mark);
  std::optional<TerminalTableModel::Mark> mark() const { return _mark; }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  // Addresses and times by their own order, texts as the user's language sorts them.
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QString _folded;
  bool _outdated_only = false;
  std::optional<TerminalTableModel::Mark> _mark;
};

// The table view: a double click opens a terminal only with the primary mouse button.
class TerminalView : public QTableView {
 public:
  TerminalView(QWidget* parent, std::function<void(const QModelIndex&)> on_open);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::function<void(const QModelIndex&)> _on_open;
};
