#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/fleet/roster.h"
#include "ui/terminal_table.h"

class QWidget;

// The roster of expected terminals: "导入名单" reads a file off the interface thread (a
// progress dialog), keeps it in the working directory (FILE_NAME, whole or not at all)
// and shows it in the table; the kept one is read again at start, in the background.
// Bad lines are logged with their line numbers, the first of them shown in the box; a
// file over the roster's bounds is refused with a box.
class RosterImport {
 public:
  static constexpr const char* FILE_NAME = "roster.csv";

  RosterImport(QWidget* window, TerminalTableModel* model);
  // The start's reading is asked to stop and waited for.
  ~RosterImport();
  RosterImport(const RosterImport&) = delete;
  RosterImport& operator=(const RosterImport&) = delete;

  // Reads the kept roster, if there is one, off the interface thread.
  void load_kept();
  // Imports the roster at `path`; false when nothing was imported. `share`, when given,
  // is handed the roster as it was imported (off the interface thread), before the
  // table shows it.
  bool import(const std::filesystem::path& path,
              const std::function<void(const Roster&)>& share = {});
  // The roster shown (none before one was imported or read at start).
  const std::shared_ptr<const Roster>& roster() const { return _roster; }

 private:
  void apply(const std::shared_ptr<const Roster>& roster, TerminalTableModel::PreparedRoster rows,
             const std::string& source);

  QWidget* _window;
  TerminalTableModel* _model;
  std::shared_ptr<const Roster> _roster;
  std::jthread _loader;  // reads the kept roster at start
};
