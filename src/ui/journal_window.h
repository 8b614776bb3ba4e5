#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/fleet/service_journal.h"

class JournalRecorder;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QWidget;

// The journal's entries as the window shows them: newest first, a page at a time (the
// view asks for more as the technician scrolls), filtered by a terminal in SQL, so that
// opening and typing cost a page, not the journal.
class JournalModel : public QAbstractTableModel {
 public:
  static constexpr std::size_t PAGE = 200;

  explicit JournalModel(std::shared_ptr<JournalRecorder> journal);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The first page of the entries `filter` matches as `match` says, of this workstation
  // or of every technician.
  void load(const std::string& filter,
            ServiceJournal::Scope scope = ServiceJournal::Scope::everyone,
            ServiceJournal::Match match = ServiceJournal::Match::containing);
  const std::string& filter() const { return _filter; }
  // How many entries the filter keeps in all, and what went wrong reading them (empty:
  // nothing).
  std::size_t total() const { return _total; }
  const std::string& failure() const { return _failure; }
  // The entry of a row shown (nullptr for none).
  const JournalEntry* entry(int row) const {
    return row >= 0 && row < static_cast<int>(_entries.size())
               ? &_entries[static_cast<std::size_t>(row)]
               : nullptr;
  }

 private:
  std::shared_ptr<JournalRecorder> _journal;
  std::string _filter;
  ServiceJournal::Scope _scope = ServiceJournal::Scope::everyone;
  ServiceJournal::Match _match = ServiceJournal::Match::containing;
  std::vector<JournalEntry> _entries;
  std::size_t _total = 0;
  bool _complete = true;
  std::string _failure;
};

// The "服务记录" window: the service journal's entries, newest first, filtered by a
// terminal's identifier, CMDB ID or address as the technician types, and exported as CSV.
// With a shared store, "全部技术员" shows the whole district's record instead of this
// workstation's own entries.
class JournalWindow {
 public:
  JournalWindow(QWidget* parent, std::shared_ptr<JournalRecorder> journal, bool shared = false);
  ~JournalWindow();
  JournalWindow(const JournalWindow&) = delete;
  JournalWindow& operator=(const JournalWindow&) = delete;

  // Shows the window with the journal as it is now.
  void open();
  // Shows the window with the entries of the terminal `uuid` only (exactly its own),
  // every technician's; what the technician then types filters as text again.
  void show_terminal(const std::string& uuid);
  // Reads the journal again with the filter's text.
  void reload();
  // Writes every entry the filter keeps to `path` as CSV; false (with an error box) when
  // it cannot.
  bool export_csv(const std::filesystem::path& path);

  QWidget* window() const { return _window.data(); }
  QLineEdit* filter_box() const { return _filter; }
  // "全部技术员" (hidden without a shared store)
  QCheckBox* everyone_box() const { return _everyone; }
  QTableView* table() const { return _table; }
  JournalModel* model() const { return _model; }
  // The selected entry whole (its message and parameters in words, who and where).
  QPlainTextEdit* details() const { return _details; }

 private:
  ServiceJournal::Scope scope() const;
  void show_details(int row);
  std::string filter_text() const;

  std::shared_ptr<JournalRecorder> _journal;
  QPointer<QWidget> _window;
  QLineEdit* _filter = nullptr;
  QCheckBox* _everyone = nullptr;
  QTableView* _table = nullptr;
  JournalModel* _model = nullptr;
  QLabel* _summary = nullptr;
  QPlainTextEdit* _details = nullptr;
  // the filter holds a terminal's identifier that show_terminal() put there
  ServiceJournal::Match _match = ServiceJournal::Match::containing;
};
