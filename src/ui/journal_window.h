#pragma once

#include <QPointer>
#include <filesystem>
#include <memory>
#include <string>

class JournalRecorder;
class QLabel;
class QLineEdit;
class QTableWidget;
class QWidget;

// The "服务记录" window: the service journal's entries, newest first, filtered by a
// terminal's identifier, CMDB ID or address as the technician types, and exported as CSV.
class JournalWindow {
 public:
  JournalWindow(QWidget* parent, std::shared_ptr<JournalRecorder> journal);
  ~JournalWindow();
  JournalWindow(const JournalWindow&) = delete;
  JournalWindow& operator=(const JournalWindow&) = delete;

  // Shows the window with the journal as it is now.
  void open();
  // Reads the journal again with the filter's text.
  void reload();
  // Writes the shown entries to `path` as CSV; false (with an error box) when it cannot.
  bool export_csv(const std::filesystem::path& path);

  QWidget* window() const { return _window.data(); }
  QLineEdit* filter_box() const { return _filter; }
  QTableWidget* table() const { return _table; }

 private:
  std::shared_ptr<JournalRecorder> _journal;
  QPointer<QWidget> _window;
  QLineEdit* _filter = nullptr;
  QTableWidget* _table = nullptr;
  QLabel* _summary = nullptr;
};
