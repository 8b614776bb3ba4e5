#include "ui/terminal_view.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMouseEvent>

TerminalFilter::TerminalFilter(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(TerminalTableModel::sort_role);
  setSortLocaleAware(true);
}

void TerminalFilter::set_text(const QString& text) {
  const QString folded = text.toCaseFolded();
  if (folded == _folded)
    return;
  _folded = folded;
  invalidateRowsFilter();
}

void TerminalFilter::set_outdated_only(bool only) {
  if (only == _outdated_only)
    return;
  _outdated_only = only;
  invalidateRowsFilter();
}

bool TerminalFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(sortRole());
  const QVariant b = right.data(sortRole());
  if (left.column() == TerminalTableModel::last_seen)
    return a.toDateTime() < b.toDateTime();
  // addresses are digits and dots: no collation needed
  if (left.column() == TerminalTableModel::address)
    return a.toString() < b.toString();
  // sizes and times by their numbers; a row without them first
  if (left.column() == TerminalTableModel::storage || left.column() == TerminalTableModel::uptime)
    return a.toLongLong() < b.toLongLong();
  return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
}

void TerminalFilter::set_mark(std::optional<TerminalTableModel::Mark> mark) {
  if (mark == _mark)
    return;
  _mark = mark;
  invalidateRowsFilter();
}

bool TerminalFilter::filterAcceptsRow(int source_row, const QModelIndex&) const {
  if (_folded.isEmpty() && !_outdated_only && !_mark)
    return true;
  const auto* model = dynamic_cast<const TerminalTableModel*>(sourceModel());
  if (model == nullptr || (_outdated_only && !model->outdated(source_row)) ||
      (_mark && !model->has(source_row, *_mark)))
    return false;
  return _folded.isEmpty() || model->search_text(source_row).contains(_folded);
}

TerminalView::TerminalView(QWidget* parent, std::function<void(const QModelIndex&)> on_open)
    : QTableView(parent), _on_open(std::move(on_open)) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(true);
  setAlternatingRowColors(true);
  setWordWrap(false);
  verticalHeader()->hide();
  // rows as tall as a line of text: as many terminals in sight as the window allows
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
  QTableView::mouseDoubleClickEvent(event);
  const QModelIndex at = indexAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && at.isValid())
    _on_open(at);
}
