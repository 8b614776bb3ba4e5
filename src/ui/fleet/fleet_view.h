#pragma once

#include <QPointer>
#include <QString>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/terminal_table.h"
#include "ui/terminal_view.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

// A fleet action as both tables offer it: its button's text, and what it does with the
// table it was pressed beside (its selection and the rows it shows).
struct FleetAction {
  QString text;
  std::function<void(TerminalView* table, TerminalFilter* filter)> run;
  QString tip;
};

// The window "设备总览": the terminal table at a school's size. Above it the counts a
// technician reads first (found, on the roster but not found, not on the roster, 需更新,
// failing status), each a filter at one click; the filter box and the fleet actions;
// below it the scan's progress. It shows the rows of the main window's own model (a view
// of its own over them, nothing copied), and a double click, a selection and every
// action act as they do in the main window. Resizable and maximisable; its size,
// position and column widths, and whether it opens at start, are kept in the working
// directory (SETTINGS_FILE) between runs.
class FleetView {
 public:
  static constexpr const char* SETTINGS_FILE = "windows.ini";

  // A window of `owner`'s (the main window's: it steps back with it, and the program ends
  // with it).
  FleetView(QWidget* owner, TerminalTableModel* model, std::vector<FleetAction> actions,
            std::function<void(const std::string& uuid)> open_terminal);
  // Its geometry kept.
  ~FleetView();
  FleetView(const FleetView&) = delete;
  FleetView& operator=(const FleetView&) = delete;

  // Shows the window (raised), where it was last.
  void open();
  // Whether the technician chose to have it open at start.
  static bool opens_at_start();
  // Keeps the window's size, position and column widths.
  void keep_geometry() const;

  QWidget* window() const { return _window.data(); }
  TerminalView* table() const { return _table; }
  TerminalFilter* filter() const { return _filter; }
  QLineEdit* filter_box() const { return _filter_box; }
  // The count buttons, in the order of TerminalTableModel::Mark.
  QPushButton* count_button(TerminalTableModel::Mark mark) const {
    return _counts[static_cast<std::size_t>(mark)];
  }
  QCheckBox* at_start_box() const { return _at_start; }
  QLabel* progress_label() const { return _progress; }
  // The counts made anew from the model now (a timer does it after each change).
  void show_counts();

 private:
  QPointer<QWidget> _window;
  TerminalTableModel* _model;
  TerminalFilter* _filter = nullptr;
  TerminalView* _table = nullptr;
  QLineEdit* _filter_box = nullptr;
  std::array<QPushButton*, TerminalTableModel::mark_count> _counts{};
  QCheckBox* _at_start = nullptr;
  QLabel* _progress = nullptr;
  QTimer* _recount = nullptr;
};
